/*
 * Builds the two tables of calls the scan driver works through. One fills its slots with stubs
 * that return empty results, apart from the home folder, home walk and reclaim slots, which run
 * the engine's own code. The other starts as a copy of that table and puts the scanners and rules
 * over the stubs, so those three slots carry over unchanged. No lambda here captures anything:
 * what one call hands to the next travels through the arguments, such as the size index, the
 * applications, the claimed paths and the bundle identities.
 */
#include "driver/scanner_table.hpp"

#include "platform/home.hpp"
#include "platform/system_locations.hpp"
#include "scan/reclaim.hpp"
#include "scan/startup_volume.hpp"
#include "scanners/app_scanner.hpp"
#include "scanners/backup_scanner.hpp"
#include "scanners/browser_scanner.hpp"
#include "scanners/chat_scanner.hpp"
#include "scanners/cloud_scanner.hpp"
#include "scanners/developer_scanner.hpp"
#include "scanners/docker_scanner.hpp"
#include "scanners/downloads_scanner.hpp"
#include "scanners/duplicate_scanner.hpp"
#include "scanners/git_scanner.hpp"
#include "scanners/homebrew_scanner.hpp"
#include "scanners/media_scanner.hpp"
#include "scanners/messages_scanner.hpp"
#include "scanners/outside_scanner.hpp"
#include "scanners/screenshot_scanner.hpp"
#include "scanners/startup_scanner.hpp"
#include "scanners/system_scanner.hpp"
#include "scanners/volume_scanner.hpp"

namespace brimvale {

// Every member of the table needs an assignment here. A slot left out would hold an empty
// std::function, which throws std::bad_function_call when invoked, and the standard table would
// inherit the gap unless it set the slot itself.
ScannerTable ScannerTable::nothing() {
    ScannerTable t;
    // Real code, not a stub: a test that wants the scan confined to a folder of its own has to
    // replace this slot.
    t.homeFolder = [](platform::MountGate& gate) { return platform::homeFolder(gate); };
    t.catalog = [](const std::string&, const MountPoints&) { return ScanRules::CatalogHits{}; };

    // No store means the other three Mail calls are skipped, yet they still get stubs below so
    // that a test may replace this slot alone.
    t.mailStore = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    t.mailMeasure = [](const std::string&) { return std::vector<MailScanner::Usage>{}; };
    t.mailAccounts = [](const std::string&) { return MailScanner::Accounts{}; };
    t.mailFindings = [](const std::vector<MailScanner::Usage>&, const MailScanner::Accounts&, Date) {
        return Findings{};
    };
    // The value-initialised pair holds an empty list and a disengaged optional, so the stub adds
    // neither a finding nor a note.
    t.messages = [](const std::string&) { return std::pair<Findings, std::optional<std::string>>{}; };
    t.backups = [](const std::string&) { return std::pair<Findings, std::optional<std::string>>{}; };
    t.outside = [](const std::string&, SizeIndex&, const std::string&) { return Findings{}; };
    // Runs the real walk, which is handed the index by reference. Later slots receive a SizeIndex
    // too, so a fake put here must fill whatever sizes the stage under test reads.
    t.homeWalk = [](const std::string& home, const WalkRules& rules, SizeIndex& index,
                    ScanProgress& progress) { return walkHome(home, rules, index, progress); };
    t.brew = [](SizeIndex&, const std::string&) { return Findings{}; };
    t.docker = [] { return std::pair<Findings, std::optional<std::string>>{}; };
    t.snapshots = []() -> std::optional<Finding> { return std::nullopt; };
    t.simulatorRuntimes = [] { return Findings{}; };
    t.volumes = [] { return std::vector<MountedVolume>{}; };
    t.apfsList = []() -> std::optional<PlistValue> { return std::nullopt; };
    t.caskApps = [](const MountPoints&) { return CaskApps{}; };
    t.discoverApps = [](const std::string&, SizeIndex&, const CaskApps&, BundleIdentities&) {
        return Apps{};
    };
    t.installedIdentifiers = [](const std::string&, SizeIndex&, const Apps&, BundleIdentities&) {
        return Identifiers{};
    };

    // Leaves the applications exactly as they came in. A test whose later stage reads related
    // files has to set them in its discoverApps fake or replace this slot as well.
    t.attach = [](const std::string&, SizeIndex&, Apps&, const Identifiers&, BundleIdentities&) {
        return std::pair<Findings, std::optional<std::string>>{};
    };
    t.unusedApps = [](const Apps&, const std::string&, Date) { return Findings{}; };
    t.chat = [](const std::string&, SizeIndex&, const Apps&) { return Findings{}; };
    t.browsers = [](const std::string&, SizeIndex&, const Apps&) { return Findings{}; };

    // Adds nothing to the claimed set, so the cache and large-file rules see no claimed paths from
    // this stub.
    t.catalogFindings = [](const ScanRules::CatalogHits&, SizeIndex&, Claimed&) { return Findings{}; };
    t.appCaches = [](const Apps&, const std::string&, SizeIndex&, const Frozen&) { return Findings{}; };
    t.webCaches = [](const Apps&, const std::string&, SizeIndex&, const Frozen&) { return Findings{}; };
    t.buildFolders = [](const std::vector<Artifact>&, const Touched&, Date) { return Findings{}; };
    // Both parts of the result stay empty, the duplicate candidates included; a fake for
    // duplicates gets files only if this slot is faked too.
    t.largeFiles = [](const std::vector<FileHit>&, const std::string&, const Frozen&, Date) {
        return ScanRules::LargeFiles{};
    };
    t.hiddenFolders = [](const std::string&, const SizeIndex&) { return Findings{}; };
    t.libraryFolders = [](const std::string&, const SizeIndex&) { return Findings{}; };

    t.duplicates = [](const std::vector<FileHit>&, const std::string&, const std::vector<std::string>&) {
        return Findings{};
    };
    t.git = [](const std::vector<Artifact>&, SizeIndex&, const Touched&) { return Findings{}; };
    t.staleProjects = [](const std::vector<Artifact>&, const std::vector<std::string>&, const std::string&,
                         Date, const Touched&) { return Findings{}; };
    t.startup = [](const std::string&, const Apps&, const MountPoints&) { return Findings{}; };

    t.media = [](const std::string&, SizeIndex&, const Apps&) { return Findings{}; };
    // Three answers are possible: on, off and unknown. The stub says unknown, which the cloud slot
    // receives as a disengaged optional and not as false.
    t.cloudOptimiseSetting = []() -> std::optional<bool> { return std::nullopt; };
    t.cloud = [](const std::string&, SizeIndex&, std::optional<bool>) { return Findings{}; };
    t.trash = [](const std::vector<MountedVolume>&, SizeIndex&) { return Findings{}; };
    t.bootContainer = []() -> std::optional<std::string> { return std::nullopt; };
    t.containerFindings = [](const std::optional<PlistValue>&, const std::optional<std::string>&,
                             std::int64_t) { return Findings{}; };
    t.outsideBreakdown = [](SizeIndex&, const Apps&, const std::string&, const Findings&) {
        return std::vector<Part>{};
    };
    t.screenshots = [](const std::string&, const MountPoints&) { return Findings{}; };
    t.downloads = [](const std::string&, SizeIndex&, const Apps&, const PathSet&, Date) {
        return Findings{};
    };
    t.developer = [](const std::string&, SizeIndex&) { return Findings{}; };
    t.userTemp = [](SizeIndex&) { return Findings{}; };

    // The slot takes a reference and the engine a pointer, so the pointer passed here is never
    // null. The findings are changed in place and nothing is returned.
    t.reclaim = [](std::vector<Finding>& findings, ScanProgress& progress) {
        Reclaim::apply(findings, &progress);
    };

    // The values a Mac reports when the volume cannot be read, and no refusal seen.
    t.volume = [] { return VolumeInfo{"Macintosh HD", 0, 0, 0}; };
    // A test of how a refusal is reported must replace this with a call returning false.
    t.fullDiskAccess = [](const std::string&, const MountPoints&) { return true; };
    return t;
}

ScannerTable ScannerTable::standard() {
    // Has to come first, since it sets the whole table: anything assigned before it would be lost.
    ScannerTable t = nothing();
    t.catalog = [](const std::string& home, const MountPoints& mounts) {
        return ScanRules::catalogHits(home, mounts);
    };

    t.unusedApps = [](const Apps& apps, const std::string& home, Date now) {
        return ScanRules::appsNotOpened(apps, home, now);
    };
    // Must run before the rules that take the frozen list. If a row claims /a/b and the list was
    // copied before that row was handled, the later prefix tests would not know /a/b and could
    // report it again.
    t.catalogFindings = ScanRules::catalogFindings;
    t.appCaches = ScanRules::applicationCaches;
    t.webCaches = ScanRules::webCaches;
    t.buildFolders = ScanRules::buildFolders;
    t.largeFiles = ScanRules::largeFiles;
    t.hiddenFolders = ScanRules::hiddenFolders;
    t.libraryFolders = ScanRules::libraryFolders;
    t.staleProjects = ScanRules::staleProjects;

    t.brew = BrewScanner::scan;
    t.caskApps = BrewScanner::caskApps;
    // Each of the three application slots builds a temporary AppScanner, so nothing kept in that
    // object lasts to the next call. The work is still a chain: the applications found here feed
    // installedIdentifiers, and both results feed attach.
    t.discoverApps = [](const std::string& home, SizeIndex& index, const CaskApps& casks,
                        BundleIdentities& identities) {
        return AppScanner(home, index, identities).discover(casks);
    };
    t.installedIdentifiers = [](const std::string& home, SizeIndex& index, const Apps& apps,
                                BundleIdentities& identities) {
        return AppScanner(home, index, identities).installedIdentifiers(apps);
    };
    t.attach = [](const std::string& home, SizeIndex& index, Apps& apps, const Identifiers& installed,
                  BundleIdentities& identities) {
        AppScanner::Attached attached = AppScanner(home, index, identities).attach(apps, installed);
        // Members of a local are not moved implicitly when a pair is built from them; without
        // std::move the list of leftovers would be copied. The Docker, backup and Messages slots
        // do the same.
        return std::pair{std::move(attached.leftovers), std::move(attached.note)};
    };
    t.startup = StartupScanner::scan;
    t.docker = [] {
        DockerScanner::Result docker = DockerScanner::scan();
        return std::pair{std::move(docker.findings), std::move(docker.note)};
    };
    t.snapshots = SystemScanner::snapshots;
    t.simulatorRuntimes = SystemScanner::simulatorRuntimes;
    t.userTemp = SystemScanner::userTemp;
    t.developer = DeveloperScanner::scan;
    t.git = [](const std::vector<Artifact>& repos, SizeIndex& index, const Touched& touched) {
        return GitScanner::scan(repos, index, touched);
    };
    t.duplicates = DuplicateScanner::scan;
    t.screenshots = [](const std::string& home, const MountPoints& mounts) {
        return ScreenshotScanner::scan(home, mounts);
    };
    t.downloads = [](const std::string& home, SizeIndex& index, const Apps& apps, const PathSet& claimed,
                     Date now) { return DownloadsScanner::scan(home, index, apps, claimed, now); };
    // This slot has no date parameter, so the clock is read when the call runs; chat and messages
    // do likewise. A date the driver passes to other slots does not reach these three: with a
    // driver date of 10:00 and a chat call at 10:02, chat works from 10:02. A test needing a fixed
    // date must fake them.
    t.backups = [](const std::string& home) {
        BackupScanner::Result backups = BackupScanner::scan(home, Date::now());
        return std::pair{std::move(backups.findings), std::move(backups.note)};
    };
    t.chat = [](const std::string& home, SizeIndex& index, const Apps& apps) {
        return ChatScanner::scan(home, index, apps, Date::now());
    };
    t.messages = [](const std::string& home) {
        MessagesScanner::Result messages = MessagesScanner::scan(home, Date::now());
        return std::pair{std::move(messages.findings), std::move(messages.note)};
    };
    // The store path found here goes to the measuring call; the usages that returns and the
    // accounts read from the database then meet in mailFindings.
    t.mailStore = MailScanner::store;
    t.mailMeasure = MailScanner::measure;
    t.mailAccounts = MailScanner::accounts;
    t.mailFindings = MailScanner::findings;
    t.media = MediaScanner::scan;
    t.volumes = [] { return VolumeScanner::volumes(); };
    t.apfsList = [] { return std::optional<PlistValue>(VolumeScanner::apfsList()); };
    t.bootContainer = [] { return VolumeScanner::bootContainer(); };
    t.containerFindings = [](const std::optional<PlistValue>& apfs,
                             const std::optional<std::string>& container, std::int64_t homeBytes) {
        // An absent list becomes a default PlistValue, so the scanner has no separate case for it,
        // while an unknown boot container is passed on as absent. value_or on a const reference
        // copies the whole list.
        return VolumeScanner::containerFindings(apfs.value_or(PlistValue{}), container, homeBytes);
    };
    t.trash = VolumeScanner::trashFindings;
    t.outside = [](const std::string& home, SizeIndex& index, const std::string& users) {
        // The users folder comes from the caller, but the homes location is looked up at call
        // time, so passing a different users folder does not change it.
        return OutsideScanner::scan(home, index, users, SystemLocations::current().homes);
    };
    t.outsideBreakdown = OutsideScanner::breakdown;
    t.browsers = [](const std::string& home, SizeIndex& index, const Apps& apps) {
        return BrowserScanner::scan(home, index, apps);
    };
    t.cloudOptimiseSetting = Cloud::optimiseSetting;
    t.cloud = Cloud::scan;

    t.volume = [] { return SystemScanner::volume(); };
    t.fullDiskAccess = [](const std::string& home, const MountPoints& mounts) {
        return SystemScanner::hasFullDiskAccess(home, mounts);
    };
    return t;
}

}  // namespace brimvale
