/*
 * Answers whether paths are already claimed, and builds the table of functions that a scan calls.
 * nothing() gives each slot a harmless answer of the right type, so a caller can replace just the
 * steps it needs; the home folder, the home walk and the reclaim step still forward to real code
 * there. standard() starts from that table and swaps in a catalog that expands the known paths
 * against the home folder. ClaimedPaths looks both ways in the tree: isClaimed() finds claims at
 * or below a path, covers() finds claims at or above it.
 */
#include "scan/scanner_table.hpp"

#include "platform/home.hpp"
#include "scan/reclaim.hpp"

namespace brimvale {

// True when the path or something below it is claimed, so a folder counts as claimed as soon as
// one item inside it is.
bool ClaimedPaths::isClaimed(std::string_view path) const {
    if (holds(path)) return true;
    // The added slash keeps siblings apart: for "/a/b" the prefix is "/a/b/", which matches a held
    // "/a/b/c" but not "/a/bc".
    const std::string below = std::string(path) + "/";
    // In sorted order the entries sharing a prefix stand together, starting at the first one not
    // less than it, so a single comparison settles the answer.
    auto it = paths_.lower_bound(below);
    return it != paths_.end() && it->compare(0, below.size(), below) == 0;
}

// Tests the path itself, then its ancestors from the top down: "/a/b/c" is followed by "/a" and
// "/a/b".
bool ClaimedPaths::covers(std::string_view path) const {
    if (holds(path)) return true;
    // Searching from index 1 passes over the leading slash, so the root, which would be an empty
    // prefix here, is not tested.
    for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos; slash = path.find('/', slash + 1))
        if (holds(path.substr(0, slash))) return true;
    return false;
}

ScannerTable ScannerTable::nothing() {
    ScannerTable t;
    // Asks the platform even in the inert table; a caller that wants another home must replace
    // this slot.
    t.homeFolder = [] { return platform::homeFolder(); };
    t.catalog = [](const std::string&) { return std::vector<CatalogHit>{}; };

    t.mail = [](const std::string&, Date) { return Findings{}; };
    t.messages = [](const std::string&) { return Findings{}; };
    t.backups = [](const std::string&) { return Findings{}; };
    t.outside = [](const std::string&, SizeIndex&, const std::string&) { return Findings{}; };
    // Forwards to walkHome with the caller's index and progress, so a table from nothing() still
    // walks the home it is given.
    t.homeWalk = [](const std::string& home, const WalkRules& rules, SizeIndex& index, ScanProgress& progress) {
        return walkHome(home, rules, index, progress);
    };
    t.brew = [](SizeIndex&, const std::string&) { return Findings{}; };
    t.docker = [] { return std::pair<Findings, std::optional<std::string>>{}; };
    t.snapshots = []() -> std::optional<Finding> { return std::nullopt; };
    t.simulatorRuntimes = [] { return Findings{}; };
    t.volumes = [] { return std::vector<MountedVolume>{}; };
    t.apfsList = []() -> std::optional<PlistValue> { return std::nullopt; };
    t.caskApps = [] { return CaskApps{}; };
    t.discoverApps = [](const std::string&, SizeIndex&, const CaskApps&) { return Apps{}; };
    t.installedIdentifiers = [](const std::string&, SizeIndex&, const Apps&) { return Identifiers{}; };

    // Receives the apps by mutable reference; this version leaves them unchanged for the slots
    // that read them as const.
    t.attach = [](const std::string&, SizeIndex&, Apps&, const Identifiers&) { return Findings{}; };
    t.unusedApps = [](const Apps&, const std::string&, Date) { return Findings{}; };
    t.chat = [](const std::string&, SizeIndex&, const Apps&) { return Findings{}; };
    t.browsers = [](const std::string&, SizeIndex&, const Apps&) { return Findings{}; };

    // Receives the claims as mutable, while appCaches, webCaches and largeCandidates take them as
    // const. No claim is added here, so those slots see what the caller put in.
    t.catalogFindings = [](const std::vector<CatalogHit>&, SizeIndex&, ClaimedPaths&) { return Findings{}; };
    t.appCaches = [](const std::string&, SizeIndex&, const Apps&, const ClaimedPaths&) { return Findings{}; };
    t.webCaches = [](const std::string&, SizeIndex&, const Apps&, const ClaimedPaths&) { return Findings{}; };
    t.buildFolders = [](const std::vector<Artifact>&, const Touched&, Date) { return Findings{}; };
    t.largeCandidates = [](const std::vector<FileHit>&, const std::string&, const ClaimedPaths&) {
        return std::vector<FileHit>{};
    };
    t.largeFiles = [](const std::vector<FileHit>&, const std::string&) { return Findings{}; };
    t.hiddenFolders = [](const std::string&, const SizeIndex&) { return Findings{}; };
    t.libraryFolders = [](const std::string&, const SizeIndex&) { return Findings{}; };

    t.duplicates = [](const std::vector<FileHit>&, const std::string&, const std::vector<std::string>&) {
        return Findings{};
    };
    t.git = [](const std::vector<Artifact>&, SizeIndex&, const Touched&) { return Findings{}; };
    t.staleProjects = [](const std::vector<Artifact>&, const std::vector<std::string>&, const std::string&, Date,
                         const Touched&) { return Findings{}; };
    t.startup = [](const std::string&, const Apps&) { return Findings{}; };

    t.media = [](const std::string&, SizeIndex&, const Apps&) { return Findings{}; };
    // An empty optional differs from false: it gives no answer about the setting, and the cloud
    // slot accepts that third state.
    t.cloudOptimiseSetting = []() -> std::optional<bool> { return std::nullopt; };
    t.cloud = [](const std::string&, SizeIndex&, std::optional<bool>) { return Findings{}; };
    t.trash = [](const std::vector<MountedVolume>&, SizeIndex&) { return Findings{}; };
    t.bootContainer = []() -> std::optional<std::string> { return std::nullopt; };
    t.containerFindings = [](const std::optional<PlistValue>&, const std::optional<std::string>&, std::int64_t) {
        return Findings{};
    };
    t.outsideBreakdown = [](const SizeIndex&, const Apps&, const std::string&, const Findings&) {
        return std::vector<Part>{};
    };
    t.screenshots = [](const std::string&) { return Findings{}; };
    t.downloads = [](const std::string&, SizeIndex&, const Apps&, const PathSet&, Date) { return Findings{}; };
    t.developer = [](const std::string&, SizeIndex&) { return Findings{}; };
    t.userTemp = [](SizeIndex&) { return Findings{}; };

    // Works in place on the caller's findings, so an empty list is not returned as in the slots
    // above.
    t.reclaim = [](std::vector<Finding>& findings, ScanProgress& progress) { Reclaim::apply(findings, &progress); };

    // The values a Mac reports when the volume cannot be read, and no refusal seen.
    t.volume = [] { return VolumeInfo{"Macintosh HD", 0, 0, 0}; };
    t.fullDiskAccess = [](const std::string&) { return true; };
    return t;
}

ScannerTable ScannerTable::standard() {
    // Starting from the inert table keeps the slots not replaced below filled.
    ScannerTable t = nothing();
    t.catalog = [](const std::string& home) {
        std::vector<CatalogHit> hits;
        // Makes one hit per row, in table order and without filtering, pairing the row with its
        // pattern expanded for this home.
        for (const KnownPath& row : Catalog::entries()) hits.push_back({row, Catalog::expand(row.pattern, home)});
        return hits;
    };
    return t;
}

}  // namespace brimvale
