/*
 * Turns measured build folders and project folders into findings, graded by how long ago the
 * project changed. That date comes through the `touched` function each rule is given;
 * projectTouched works one out as the latest date among a fixed set of items. Sizes arrive with
 * the artifacts, so nothing is measured here. The rule for stale projects also remembers the
 * projects it has considered, to leave out those nested in them.
 */
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "model/format.hpp"
#include "platform/door.hpp"
#include "scan/artifact_kinds.hpp"
#include "scan/rule_support.hpp"
#include "scan/scan_rules.hpp"
#include "util/paths.hpp"

namespace brimvale::ScanRules {

namespace {

constexpr std::int64_t kDay = Ages::day;

// The folder or one of its ancestors below home is in the set.
bool inside(std::string_view path, const std::unordered_set<std::string>& set, std::string_view home) {
    // Climbs one parent at a time and stops before home itself: with home "/h/u", the path
    // "/h/u/a/b" tests "/h/u/a/b" and "/h/u/a". An entry for home in the set therefore matches
    // nothing.
    for (std::string_view current = path; current.size() > home.size(); current = Paths::parent(current)) {
        if (set.contains(std::string(current))) return true;
    }
    return false;
}

std::string markerOf(const std::string& project) {
    for (const std::string& name : ProjectMarkers::names()) {
        if (detail::exists(project + "/" + name)) return name;
    }
    // Reached when none of the marker names exists at this moment; the finding's text still needs
    // a noun.
    return "a project file";
}

}  // namespace

std::optional<Date> modified(const std::string& path) {
    const std::optional<struct stat> st = platform::Door::lstat(path);
    if (!st) return std::nullopt;
    return Date::fromTimespec(st->st_mtim);
}

Date projectTouched(const std::string& path) {
    // Files a change to a project touches; "" is the folder itself.
    static constexpr std::array<std::string_view, 16> kNames = {
        "",           ".git/index",     ".git/HEAD",        "package.json",  "package-lock.json",
        "yarn.lock",  "pnpm-lock.yaml", "pom.xml",          "build.gradle",  "build.gradle.kts",
        "Cargo.toml", "pyproject.toml", "requirements.txt", "Package.swift", "Podfile",
        "src"};
    Date latest = Date::distantPast();
    for (std::string_view name : kNames) {
        const std::string item = name.empty() ? path : path + "/" + std::string(name);
        // Missing or unreadable items are passed over, so one readable item is enough for a date.
        if (auto date = modified(item)) latest = std::max(latest, *date);
    }
    return latest;
}

std::vector<Finding> buildFolders(const std::vector<Artifact>& artifacts, const Touched& touched, Date now) {
    // Two cutoffs give three bands. For a folder of 60 MB, a change 10 days ago gives review and a
    // false last argument, 45 days gives review and true, 90 days gives safe and true. Below 50 MB
    // the last argument is false at any age.
    const Date recent = now - 30 * kDay;
    const Date older = now - 60 * kDay;
    std::vector<Finding> out;
    for (const Artifact& artifact : artifacts) {
        if (artifact.bytes < 10'000'000) continue;
        const std::string parent(Paths::parent(artifact.path));
        // The age is that of the folder holding the artifact, since the artifact's own date would
        // tell of the last build rather than of work on the project.
        const Date changed = touched(parent);
        out.emplace_back(
            "artifact:" + artifact.path, Section::developer, "Build folders inside projects",
            std::string(Paths::lastComponent(parent)) + "/" + artifact.kind,
            "Recreated by the next install or build. Project last changed " + Format::ago(changed, now) + ".",
            std::vector<std::string>{artifact.path}, artifact.bytes,
            changed < older ? Safety::safe : Safety::review, CleanAction::delete_, changed,
            artifact.bytes >= 50'000'000 && changed < recent);
    }
    return out;
}

std::vector<Finding> staleProjects(const std::vector<Artifact>& projects,
                                   const std::vector<std::string>& repositories, const std::string& home,
                                   Date now, const Touched& touched) {
    const Date cutoff = now - 365 * kDay;
    const std::unordered_set<std::string> repos(repositories.begin(), repositories.end());
    std::unordered_set<std::string> taken;

    // Shorter paths first, so an outer project is considered before the ones nested in it.
    std::vector<const Artifact*> order;
    // Pointers into `projects` spare copying the artifacts; the caller's order stays as it was.
    for (const Artifact& project : projects) order.push_back(&project);
    std::stable_sort(order.begin(), order.end(),
                     [](const Artifact* a, const Artifact* b) { return a->path.size() < b->path.size(); });

    std::vector<Finding> out;
    for (const Artifact* project : order) {
        const std::string& path = project->path;
        if (project->bytes < 20'000'000) continue;
        if (inside(path, repos, home)) continue;
        if (inside(Paths::parent(path), taken, home)) continue;
        // Taken before the age is tested, so an outer project that changed last week still keeps
        // an old project nested in it from being offered on its own. One under the size floor is
        // not taken and hides nothing.
        taken.insert(path);
        const Date changed = touched(path);
        // A change exactly 365 days ago is not yet stale.
        if (!(changed < cutoff)) continue;
        out.emplace_back("project:" + path, Section::git, "Untouched for a year, not under Git",
                         std::string(Paths::lastComponent(path)),
                         "A project (" + markerOf(path) +
                             ") with no Git history: this folder is the only copy. Last changed " +
                             Format::ago(changed, now) + ". It can be zipped before it goes.",
                         std::vector<std::string>{path}, project->bytes, Safety::careful, CleanAction::trash,
                         changed, false);
    }
    return out;
}

}  // namespace brimvale::ScanRules
