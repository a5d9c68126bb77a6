#pragma once

// The calls a scan makes into the scanners and its own finding rules, gathered in one table so the
// driver's order of stages, work items and appends stays fixed while each scanner is filled in, and
// so tests can put fakes in its place.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "model/records.hpp"
#include "platform/plist.hpp"
#include "scan/catalog.hpp"
#include "scan/home_walk.hpp"
#include "scan/mount_points.hpp"
#include "scan/scan_rules.hpp"
#include "scan/size_index.hpp"
#include "scan/walk.hpp"
#include "scanners/mail_scanner.hpp"

namespace brimvale {

class BundleIdentities;
class ScanProgress;

struct ScannerTable {
    using Findings = std::vector<Finding>;
    using Apps = std::vector<AppInfo>;
    using CaskApps = std::map<std::string, std::string>;  // bundle file name ("X.app") to cask token
    using Identifiers = std::unordered_set<std::string>;  // lower-cased bundle identifiers
    using Touched = ScanRules::Touched;
    using Claimed = std::set<std::string>;    // grows until the catalog rows are done
    using Frozen = std::vector<std::string>;  // the claimed set after that, for the prefix tests

    // Where the scan looks. The home folder is absent when the platform has no usable one; one on
    // a mount that does not answer is named, and the gate tells.
    std::function<std::optional<std::string>(platform::MountGate& gate)> homeFolder;
    std::function<ScanRules::CatalogHits(const std::string& home, const MountPoints& mounts)> catalog;

    // The eleven concurrent work items.
    // 1: the newest Mail store (none: the other three are skipped), its measured accounts, the
    // accounts database, the Mail findings.
    std::function<std::optional<std::string>(const std::string& home)> mailStore;
    std::function<std::vector<MailScanner::Usage>(const std::string& store)> mailMeasure;
    std::function<MailScanner::Accounts(const std::string& database)> mailAccounts;
    std::function<Findings(const std::vector<MailScanner::Usage>& usages,
                           const MailScanner::Accounts& accounts, Date now)>
        mailFindings;
    // 2: findings, and a note when the Messages history could be read only in part
    std::function<std::pair<Findings, std::optional<std::string>>(const std::string& home)> messages;
    // 3: findings, and a note when a backup's list was past what the scan reads
    std::function<std::pair<Findings, std::optional<std::string>>(const std::string& home)> backups;
    // 4: the shared folder and the other accounts, given the users folder.
    std::function<Findings(const std::string& home, SizeIndex& index, const std::string& users)> outside;
    // 5
    std::function<HomeWalkResult(const std::string& home, const WalkRules& rules, SizeIndex& index,
                                 ScanProgress& progress)>
        homeWalk;
    std::function<Findings(SizeIndex& index, const std::string& home)> brew;  // 6
    std::function<std::pair<Findings, std::optional<std::string>>()> docker;  // 7: findings, note
    std::function<std::optional<Finding>()> snapshots;                        // 8
    std::function<Findings()> simulatorRuntimes;                              // 9
    std::function<std::vector<MountedVolume>()> volumes;                      // 10
    std::function<std::optional<PlistValue>()> apfsList;                      // 10
    std::function<CaskApps(const MountPoints& mounts)> caskApps;              // 11
    // The bundles' identities are the scan's, read once by whichever asks first.
    std::function<Apps(const std::string& home, SizeIndex& index, const CaskApps& caskApps,
                       BundleIdentities& identities)>
        discoverApps;
    std::function<Identifiers(const std::string& home, SizeIndex& index, const Apps& apps,
                              BundleIdentities& identities)>
        installedIdentifiers;

    // "Matching files to applications".
    // Fills every application's related files and returns the leftovers of removed ones, or a note
    // saying why they are withheld.
    std::function<std::pair<Findings, std::optional<std::string>>(const std::string& home, SizeIndex& index,
                                                                  Apps& apps, const Identifiers& installed,
                                                                  BundleIdentities& identities)>
        attach;
    std::function<Findings(const Apps& apps, const std::string& home, Date now)> unusedApps;
    std::function<Findings(const std::string& home, SizeIndex& index, const Apps& apps)> chat;
    std::function<Findings(const std::string& home, SizeIndex& index, const Apps& apps)> browsers;

    // "Measuring caches and tools".
    // Adds the paths each row claims to `claimed` as the row is handled.
    std::function<Findings(const ScanRules::CatalogHits& hits, SizeIndex& index, Claimed& claimed)>
        catalogFindings;
    std::function<Findings(const Apps& apps, const std::string& home, SizeIndex& index,
                           const Frozen& claimed)>
        appCaches;
    std::function<Findings(const Apps& apps, const std::string& home, SizeIndex& index,
                           const Frozen& claimed)>
        webCaches;
    std::function<Findings(const std::vector<Artifact>& artifacts, const Touched& touched, Date now)>
        buildFolders;
    // The large-file findings, and the files that passed the filters before the size one: the
    // duplicate candidates.
    std::function<ScanRules::LargeFiles(const std::vector<FileHit>& large, const std::string& home,
                                        const Frozen& claimed, Date now)>
        largeFiles;
    std::function<Findings(const std::string& home, const SizeIndex& index)> hiddenFolders;
    std::function<Findings(const std::string& home, const SizeIndex& index)> libraryFolders;

    // "Comparing files and reading repositories".
    std::function<Findings(const std::vector<FileHit>& files, const std::string& home,
                           const std::vector<std::string>& repositories)>
        duplicates;
    std::function<Findings(const std::vector<Artifact>& repos, SizeIndex& index, const Touched& touched)> git;
    std::function<Findings(const std::vector<Artifact>& projects,
                           const std::vector<std::string>& repositories, const std::string& home, Date now,
                           const Touched& touched)>
        staleProjects;
    std::function<Findings(const std::string& home, const Apps& apps, const MountPoints& mounts)> startup;

    // "Looking at photos, cloud folders and other disks".
    std::function<Findings(const std::string& home, SizeIndex& index, const Apps& apps)> media;
    std::function<std::optional<bool>()> cloudOptimiseSetting;
    std::function<Findings(const std::string& home, SizeIndex& index, std::optional<bool> optimised)> cloud;
    std::function<Findings(const std::vector<MountedVolume>& volumes, SizeIndex& index)> trash;
    std::function<std::optional<std::string>()> bootContainer;
    std::function<Findings(const std::optional<PlistValue>& apfs, const std::optional<std::string>& container,
                           std::int64_t homeBytes)>
        containerFindings;
    std::function<std::vector<Part>(SizeIndex& index, const Apps& apps, const std::string& home,
                                    const Findings& accounts)>
        outsideBreakdown;
    std::function<Findings(const std::string& home, const MountPoints& mounts)> screenshots;
    std::function<Findings(const std::string& home, SizeIndex& index, const Apps& apps,
                           const PathSet& claimed, Date now)>
        downloads;
    std::function<Findings(const std::string& home, SizeIndex& index)> developer;
    std::function<Findings(SizeIndex& index)> userTemp;

    // "Measuring what a clean really frees".
    std::function<void(std::vector<Finding>& findings, ScanProgress& progress)> reclaim;

    // The startup volume and the Full Disk Access test, read at the end of every scan.
    std::function<VolumeInfo()> volume;
    std::function<bool(const std::string& home, const MountPoints& mounts)> fullDiskAccess;

    // The engine's own parts (home folder, catalog, home walk, reclaim) and every scanner that
    // exists; the others find nothing.
    static ScannerTable standard();
    // The engine's own home folder, home walk and reclaim; every other call finds nothing and the
    // catalog is empty. For tests, which put fakes in where they need them.
    static ScannerTable nothing();
};

}  // namespace brimvale
