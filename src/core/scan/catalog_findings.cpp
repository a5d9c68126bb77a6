/*
 * Turns the catalog's rows and the home folder's cache places into findings with sizes.
 * catalogHits expands each row to the paths that exist, and catalogFindings measures them and
 * records in the claimed set the places it took. applicationCaches and webCaches then go through
 * Library/Caches and Library/Application Support for what the claims leave over, so
 * catalogFindings has to run first and its claims have to be handed on. Sizes come from the
 * SizeIndex the caller passes in. Each kind of finding has its own minimum size and a higher size
 * from which it may enter the plan.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <ranges>
#include <string_view>

#include "scan/rule_support.hpp"
#include "scan/scan_rules.hpp"
#include "util/sizes.hpp"
#include "util/text.hpp"

namespace brimvale::ScanRules {

namespace {

using detail::ClaimedPaths;

// The non-empty components of a path.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    for (auto part : std::views::split(path, '/')) {
        if (!part.empty()) parts.emplace_back(part.begin(), part.end());
    }
    return parts;
}

// How many trailing components name one match of a row: one per wildcard component, at least one.
std::size_t nameDepth(std::string_view pattern) {
    const auto parts = components(pattern);
    const auto wild = std::ranges::count_if(
        parts, [](std::string_view part) { return part.find('*') != std::string_view::npos; });
    return wild == 0 ? 1 : static_cast<std::size_t>(wild);
}

// Joins the last k components with spaces: with k = 2, "/Users/x/.asdf/installs/ruby/3.3.0"
// becomes "ruby 3.3.0". eachMatch puts this behind the row's title to tell the matches apart.
std::string lastComponents(std::string_view path, std::size_t k) {
    const auto parts = components(path);
    std::string name;
    // The size is compared first because the subtraction is unsigned: a path with fewer than k
    // components would wrap round to a huge index instead of starting at 0.
    for (std::size_t i = parts.size() > k ? parts.size() - k : 0; i < parts.size(); ++i) {
        if (!name.empty()) name += ' ';
        name += parts[i];
    }
    return name;
}

constexpr std::int64_t kMinimum = 1'000'000;
// A second bar above kMinimum: a row of 15,000,000 bytes is listed but stays out of the plan, even
// when it is marked as a candidate.
constexpr std::int64_t kPlanned = 20'000'000;

// The minimum applies to each path alone, so three versions of 900,000 bytes give no finding here.
// The path in the identifier keeps matches apart that end up with the same title.
void eachMatch(const KnownPath& row, const std::vector<std::string>& paths, SizeIndex& index,
               std::vector<Finding>& out) {
    const std::size_t k = nameDepth(row.pattern);
    for (const std::string& path : paths) {
        const std::int64_t bytes = index.stat(path).bytes;
        if (bytes < kMinimum) continue;
        out.emplace_back("known:" + path, row.section, row.group, row.title + ": " + lastComponents(path, k),
                         row.note, std::vector<std::string>{path}, bytes, row.safety, row.action,
                         modified(path), bytes >= kPlanned && row.plan);
    }
}

// Whether the row made its one finding (and so claims its paths).
bool allMatches(const KnownPath& row, const std::vector<std::string>& paths, SizeIndex& index,
                std::vector<Finding>& out) {
    // Here the minimum applies to the sum: three matches of 900,000 bytes make one finding of
    // 2,700,000.
    const std::int64_t total =
        Sizes::sum(paths, [&](const std::string& path) { return index.stat(path).bytes; });
    if (total < kMinimum) return false;
    // The identifier uses the pattern, not a path, so it stays the same when the set of matched
    // paths changes.
    out.emplace_back("known:" + row.pattern, row.section, row.group, row.title, row.note, paths, total,
                     row.safety, row.action, std::nullopt, total >= kPlanned && row.plan);
    return true;
}

}  // namespace

CatalogHits catalogHits(const std::string& home) {
    return catalogHits(home, MountPoints::below(home));
}

CatalogHits catalogHits(const std::string& home, const MountPoints& mounts) {
    // Holds one entry per row in catalog order, also for rows that matched nothing;
    // catalogFindings skips those.
    CatalogHits hits;
    hits.reserve(Catalog::entries().size());
    for (const KnownPath& row : Catalog::entries())
        hits.emplace_back(row, Catalog::expand(row.pattern, home, mounts));
    return hits;
}

std::vector<Finding> catalogFindings(const CatalogHits& hits, SizeIndex& index,
                                     std::set<std::string>& claimed) {
    std::vector<Finding> out;
    for (const auto& [row, paths] : hits) {
        if (paths.empty()) continue;
        if (row.each) {
            eachMatch(row, paths, index, out);
            // Claimed even when too small for a finding: the place is known, it is not an app's cache.
            claimed.insert(paths.begin(), paths.end());
        } else if (allMatches(row, paths, index, out)) {
            // A row below the minimum leaves its paths unclaimed, so the later passes may still
            // count them.
            claimed.insert(paths.begin(), paths.end());
        }
    }
    return out;
}

std::vector<Finding> applicationCaches(const std::vector<AppInfo>& apps, const std::string& home,
                                       SizeIndex& index, const std::vector<std::string>& claimed) {
    // Points into apps, which outlives this map. Keys are lowercased here and folder names at the
    // lookup, so a difference in case does not lose the match.
    std::map<std::string, const AppInfo*> byIdentifier;  // a later application replaces an earlier one
    for (const AppInfo& app : apps) {
        if (!app.bundleID.empty()) byIdentifier[Text::lowercased(app.bundleID)] = &app;
    }
    const ClaimedPaths claims(claimed);
    const std::string caches = home + "/Library/Caches";
    std::vector<Finding> out;
    for (const std::string& name : index.mounts().list(caches, true)) {
        if (name.starts_with(".")) continue;
        const std::string path = caches + "/" + name;
        // Comes before the size is asked, so a place that already belongs to a catalog finding is
        // neither measured nor offered again.
        if (claims.holdsOrContains(path)) continue;
        const std::int64_t bytes = index.stat(path).bytes;
        if (bytes < 5'000'000) continue;
        const bool apple = name.starts_with("com.apple.");
        auto found = byIdentifier.find(Text::lowercased(name));
        const AppInfo* app = found == byIdentifier.end() ? nullptr : found->second;
        // The macOS wording wins even when an application matches; such a finding still takes the
        // application's name as its title, but is graded review and never planned.
        std::string detail =
            apple ? "A cache of macOS itself. Rebuilt, but some features are slow the first time after."
            : app ? "Cache of " + name + ". Rebuilt when needed."
                  : "Rebuilt by the application when needed.";
        out.emplace_back("cache:" + path, Section::caches, apple ? "macOS caches" : "Application caches",
                         app ? app->name : name, std::move(detail), std::vector<std::string>{path}, bytes,
                         apple ? Safety::review : Safety::safe, CleanAction::deleteContents, std::nullopt,
                         !apple && bytes >= 50'000'000, std::nullopt,
                         app ? std::optional<std::string>(app->path) : std::nullopt);
    }
    detail::sortBySizeThenPath(out);
    return out;
}

std::vector<Finding> webCaches(const std::vector<AppInfo>& apps, const std::string& home, SizeIndex& index,
                               const std::vector<std::string>& claimed) {
    static const std::vector<std::string> kSubfolders = {"Cache",
                                                         "Code Cache",
                                                         "GPUCache",
                                                         "CachedData",
                                                         "DawnCache",
                                                         "DawnGraphiteCache",
                                                         "DawnWebGPUCache",
                                                         "Service Worker/CacheStorage",
                                                         "Service Worker/ScriptCache",
                                                         "logs",
                                                         "Crashpad/completed"};
    std::map<std::string, std::string> pathByName;  // a later application replaces an earlier one
    for (const AppInfo& app : apps) pathByName[Text::lowercased(app.name)] = app.path;

    const ClaimedPaths claims(claimed);
    const std::string support = home + "/Library/Application Support";
    std::vector<Finding> out;
    for (const std::string& name : index.mounts().list(support, true)) {
        const std::string base = support + "/" + name;
        if (name.starts_with(".")) continue;
        std::vector<std::string> subs;
        std::int64_t total = 0;
        for (const std::string& sub : kSubfolders) {
            std::string path = base + "/" + sub;
            // Checked per subfolder, not per application: an editor whose Cache is claimed by a
            // catalog row can still get a finding here for its other subfolders.
            if (claims.holds(path) || !detail::exists(path)) continue;
            Sizes::addTo(total, index.stat(path).bytes);
            subs.push_back(std::move(path));
        }
        // Tests the sum of the subfolders: 12,000,000 in Cache and 9,000,000 in Code Cache pass
        // together, but stay out of the plan until 50,000,000.
        if (total < 20'000'000) continue;
        auto app = pathByName.find(Text::lowercased(name));
        out.emplace_back(
            "webcache:" + base, Section::caches, "Application caches", name + ": web and code caches",
            "The embedded browser cache, compiled code cache and logs of this application. Your data "
            "and sign-in stay.",
            std::move(subs), total, Safety::safe, CleanAction::deleteContents, std::nullopt,
            total >= 50'000'000, std::nullopt,
            app == pathByName.end() ? std::nullopt : std::optional<std::string>(app->second));
    }
    detail::sortBySizeThenPath(out);
    return out;
}

}  // namespace brimvale::ScanRules
