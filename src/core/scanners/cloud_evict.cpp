#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "platform/door.hpp"
#include "platform/home.hpp"
#include "platform/tool_support.hpp"
#include "scanners/cloud_scanner.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace brimvale::Cloud {

namespace {

// One downloaded file or package: kept when the provider says it has not reached the cloud yet,
// else handed to the provider (an unknown upload state is the provider's to judge).
void evictUnit(const std::string& path, const Probe& probe, EvictResult& result) {
    if (probe.isUploaded(path) == std::optional<bool>(false)) {
        ++result.kept;
        return;
    }
    if (std::optional<std::string> failure = probe.evict(path))
        result.errors.push_back(std::string(Paths::lastComponent(path)) + ": " + *failure);
    else
        ++result.removed;
}

}  // namespace

bool allows(std::string_view path, std::string_view home) {
    // Roots built from an empty or relative home would admit paths anywhere.
    if (home.size() < 2 || home.front() != '/') return false;
    if (path.find("/../") != std::string_view::npos || path.ends_with("/..")) return false;
    // The system reads a path only up to a NUL, so such a text could name a root or its parent.
    if (path.find('\0') != std::string_view::npos) return false;
    if (Paths::standardize(path, home) != path) return false;
    for (const char* below : {"/Library/Mobile Documents", "/Library/CloudStorage"}) {
        const std::string root = std::string(home) + below + "/";
        if (path.size() > root.size() && path.starts_with(root)) return true;
    }
    return false;
}

EvictResult evictTree(const std::string& path, const Probe& probe) {
    EvictResult result;
    // Depth first in name order, without recursion: synced trees can be deep.
    std::vector<std::string> pending{path};
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        const std::optional<struct stat> found = platform::Door::lstat(current);
        if (!found) continue;
        const struct stat& st = *found;
        if (probe.isDataless(current)) continue;  // nothing of it is here, so nothing to enter
        const bool folder = S_ISDIR(st.st_mode);
        const bool package = folder && probe.isPackage(current);
        if (folder && !package) {
            std::vector<std::string> names = platform::Door::listSorted(current);
            for (auto name = names.rbegin(); name != names.rend(); ++name)
                if (!ToolSupport::startsWithDot(*name)) pending.push_back(current + "/" + *name);
            continue;
        }
        if (package || (S_ISREG(st.st_mode) && st.st_blocks > 0)) evictUnit(current, probe, result);
    }
    return result;
}

std::string message(const EvictResult& result) {
    std::vector<std::string> phrases;
    if (result.removed >= 1)
        phrases.push_back(std::to_string(result.removed) + " download" + ToolSupport::plural(result.removed) +
                          " removed, still in the cloud");
    if (result.kept > 0) phrases.push_back(std::to_string(result.kept) + " kept: not uploaded yet");
    if (!result.errors.empty()) {
        const std::vector<std::string> firstTwo(
            result.errors.begin(), result.errors.begin() + std::min<std::size_t>(2, result.errors.size()));
        phrases.push_back(std::to_string(result.errors.size()) +
                          " refused: " + ToolSupport::join(firstTwo, " · "));
    }
    if (phrases.empty()) return "Nothing was downloaded.";
    return ToolSupport::join(phrases, " · ") + ".";
}

CleanOutcome evict(const Finding& finding, const std::optional<std::string>& home, const Probe& probe) {
    EvictResult total;
    for (const std::string& path : finding.paths) {
        if (!home || !allows(path, *home)) {
            total.errors.push_back("Refused, not a cloud folder: " + path);
            continue;
        }
        EvictResult walked = evictTree(path, probe);
        total.removed += walked.removed;
        total.kept += walked.kept;
        total.errors.insert(total.errors.end(), std::make_move_iterator(walked.errors.begin()),
                            std::make_move_iterator(walked.errors.end()));
    }
    CleanOutcome outcome;
    outcome.id = finding.id;
    outcome.title = finding.title;
    outcome.ok = total.errors.empty();
    outcome.message = message(total);
    return outcome;
}

CleanOutcome evict(const Finding& finding) {
    return evict(finding, platform::homeFolder(), Probe{});
}

}  // namespace brimvale::Cloud
