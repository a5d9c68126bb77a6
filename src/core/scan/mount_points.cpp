/*
 * Keeps a sorted list of mount paths and tells from the text of a path alone whether it lies on
 * one of them. lstat(), entries() and list() ask covers() first and the disk last, so a covered
 * path is never touched. Between the two comes the question whether the place answers, put to the
 * gate, the door or both. The list is constant and held by a shared pointer, so copies can share
 * it.
 */
#include "scan/mount_points.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "platform/door.hpp"
#include "platform/mounts.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace brimvale {

MountPoints::MountPoints(const std::vector<std::string>& paths, std::shared_ptr<platform::MountGate> gate)
    : gate_(std::move(gate)) {
    // Standardised, sorted and free of duplicates: the binary searches below depend on this order
    // and on comparing paths in the same form.
    std::vector<std::string> sorted;
    sorted.reserve(paths.size());
    for (const std::string& p : paths) sorted.push_back(Paths::standardize(p));
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    paths_ = std::make_shared<const std::vector<std::string>>(std::move(sorted));
}

MountPoints MountPoints::below(const std::string& folder, std::shared_ptr<platform::MountGate> gate) {
    return MountPoints(gate ? gate->mountPointsBelow(folder) : platform::mountPointsBelow(folder),
                       std::move(gate));
}

bool MountPoints::answers(const std::string& path) const {
    // The scan's door asks the same gate, behind its watchdog.
    if (!gate_ || platform::Door::asks(*gate_)) return platform::Door::answers(path);
    return gate_->answers(path) && platform::Door::answers(path);
}

bool MountPoints::exists(const std::string& path) const {
    // The order matters: stat runs only once the path is known to answer.
    return answers(path) && platform::Door::stat(path).has_value();
}

std::optional<struct stat> MountPoints::lstat(const std::string& path) const {
    if (covers(path)) return std::nullopt;
    // The door's look at the path itself asks the mounts on its way first.
    if (gate_ && !platform::Door::asks(*gate_) &&
        gate_->silentMount(path, nullptr, platform::MountGate::Last::asItself))
        return std::nullopt;
    return platform::Door::lstat(path);
}

std::vector<platform::Door::Entry> MountPoints::entries(const std::string& folder, bool sorted) const {
    // A covered or silent folder gives the same empty result as a folder with nothing in it, so
    // callers cannot tell them apart.
    if (covers(folder) || !answers(folder)) return {};
    std::vector<platform::Door::Entry> found =
        platform::Door::entries(folder, namesIn(folder)).value_or(std::vector<platform::Door::Entry>{});
    if (sorted)
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return found;
}

bool MountPoints::answersAt(const std::string& folder, dev_t device) const {
    return !gate_ || gate_->answersAt(folder, device);
}

std::vector<std::string> MountPoints::silent() const {
    return gate_ ? gate_->silent() : std::vector<std::string>{};
}

// Adds the mounts the gate knows below `root` to those already held; the constructor sorts the
// joined list and drops duplicates. Without a gate, or with nothing below `root`, the result is a
// plain copy.
MountPoints MountPoints::forWalkOf(const std::string& root) const {
    if (!gate_) return *this;
    std::vector<std::string> paths = gate_->mountPointsBelow(root);
    if (paths.empty()) return *this;
    if (paths_) paths.insert(paths.end(), paths_->begin(), paths_->end());
    return MountPoints(paths, gate_);
}

bool MountPoints::covers(std::string_view path) const {
    if (empty()) return false;
    const std::string p = Paths::standardize(path);
    // The path itself and each folder above it.
    for (std::size_t end = p.size(); end != std::string::npos && end > 0; end = p.rfind('/', end - 1))
        if (std::binary_search(paths_->begin(), paths_->end(), std::string_view(p).substr(0, end)))
            return true;
    return p.starts_with('/') && std::binary_search(paths_->begin(), paths_->end(), std::string_view("/"));
}

bool MountPoints::within(std::string_view folder) const {
    if (empty()) return false;
    std::string prefix = Paths::standardize(folder);
    // The added slash keeps "/ab" from counting as inside "/a".
    if (prefix != "/") prefix += '/';
    // Paths that share a prefix stand together in sorted order, so the first one not below the
    // prefix settles the answer.
    auto at = std::lower_bound(paths_->begin(), paths_->end(), prefix);
    return at != paths_->end() && at->starts_with(prefix);
}

std::vector<std::string> MountPoints::list(const std::string& folder, bool sorted) const {
    if (covers(folder) || !answers(folder)) return {};
    std::vector<std::string> names =
        sorted ? platform::Door::listSorted(folder) : platform::Door::list(folder);
    const std::vector<std::string> mounted = namesIn(folder);
    if (!mounted.empty())
        std::erase_if(names, [&](const std::string& name) {
            return std::find(mounted.begin(), mounted.end(), name) != mounted.end();
        });
    return names;
}

std::vector<std::string> MountPoints::namesIn(std::string_view folder) const {
    std::vector<std::string> names;
    if (empty()) return names;
    std::string prefix = Paths::standardize(folder);
    if (prefix != "/") prefix += '/';
    for (auto at = std::lower_bound(paths_->begin(), paths_->end(), prefix);
         at != paths_->end() && at->starts_with(prefix); ++at) {
        // For folder "/a" and mounts "/a/b", "/a/b/c" and "/a/d" the rests are "b", "b/c" and "d",
        // and only "b" and "d" are kept. The rest is empty when the root is asked about and is
        // itself in the list.
        const std::string_view rest = std::string_view(*at).substr(prefix.size());
        if (!rest.empty() && rest.find('/') == std::string_view::npos) names.emplace_back(rest);
    }
    return names;
}

}  // namespace brimvale
