#include "driver/scanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "platform/door.hpp"
#include "platform/mount_gate.hpp"
#include "platform/system_locations.hpp"
#include "platform/window_thread.hpp"
#include "scan/parallel.hpp"
#include "scan/progress.hpp"
#include "scan/startup_volume.hpp"
#include "scanners/bundle_identity.hpp"
#include "util/first_failure.hpp"
#include "util/paths.hpp"
#include "util/read_budget.hpp"
#include "util/shortage.hpp"
#include "util/sizes.hpp"

namespace brimvale {

namespace {

using Findings = std::vector<Finding>;

constexpr std::int64_t kLargeFile = 20'000'000;
constexpr std::int64_t kTreeFloor = 1'000'000;
constexpr int kTreeLevels = 3;
// Threads the eleven work items may run at once, with those of their parallel loops: without room
// for as many (descriptors, address space), they run one after another.
constexpr unsigned kThreadsForItemsAtOnce = 64;

const char* const kNoHome = "The home folder could not be found, so nothing was scanned.";
const char* const kHomeUnreadable = "The home folder could not be read, so nothing in it was scanned.";
const char* const kHomeUnlisted =
    "The home folder could not be listed, so only what the scan looks for by name was read.";
const char* const kDescriptorsShort =
    "Too many files were open at once, so some files and folders could not be read and were left out.";
const char* const kOutsideDetail =
    "The data volume minus your home folder. The chart button shows what this account could measure of it; "
    "the "
    "rest is what only macOS may read.";

// A disk that does not answer is named once in the notes: what lay on it was not read.
std::string silentHomeNote(const std::string& mount) {
    return "The disk mounted at " + mount +
           " does not answer, so the home folder could not be read and nothing was scanned.";
}

std::string silentNote(const std::string& mount, const std::string& home) {
    return "The disk mounted at " + Paths::homeForm(mount, home) +
           " does not answer, so what lies on it was left out.";
}

// A read that answered the gate but then stopped answering: the door's watchdog went on without it,
// and without the rest of that disk.
std::string leftBehindNote(const platform::Door::Left& left, const std::string& home) {
    if (left.wholeDisk)
        return "The disk mounted at " + Paths::homeForm(left.place, home) +
               " did not answer, so what lies on it was left out.";
    return "The disk holding " + Paths::homeForm(left.place, home) +
           " did not answer, so what lies there was left out.";
}

// A disk whose capacities did not come within the listing's wait: listed as not read.
std::string capacityNote(const std::string& mount, const std::string& home) {
    return "The disk mounted at " + Paths::homeForm(mount, home) +
           " did not tell its capacity in time, so it is listed as not read.";
}

// A note when the home folder cannot be listed: the walk then finds nothing in it, and only reads
// of places known by name get through, where the folder may at least be passed through.
std::optional<std::string> unreadableHome(const std::string& home) {
    const int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    const int error = errno;
    // Memory or descriptors running short are said otherwise (see Shortage).
    if (error == ENOMEM || error == EMFILE || error == ENFILE) {
        Shortage::note(error);
        return std::nullopt;
    }
    return ::faccessat(AT_FDCWD, home.c_str(), X_OK, AT_EACCESS) == 0 ? kHomeUnlisted : kHomeUnreadable;
}

// No scanner is meant to throw; one that does anyway loses only its own findings. Memory running
// out is no scanner's own problem: it ends the scan, whatever was read so far.
template <typename F>
auto safely(F&& body) -> decltype(body()) {
    using Result = decltype(body());
    try {
        return body();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        if constexpr (!std::is_void_v<Result>) return Result{};
    }
}

// Starts `work` on a thread of its own; with no thread to be had (none left, or no memory for
// one), runs it here before returning. What it throws is kept in `failure`: out of a thread's own
// function, it would end the process.
std::jthread alongside(const std::function<void()>& work, FirstFailure& failure) {
    auto guarded = [&failure](const std::function<void()>& body) {
        try {
            body();
        } catch (...) {
            failure.keep();
        }
    };
    try {
        // The scan's threads read through its door.
        return std::jthread(platform::Door::carry([work, guarded] { guarded(work); }));
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    guarded(work);
    return {};
}

// The number of non-empty components of `path` below `home`.
int depthBelow(const std::string& path, const std::string& home) {
    int depth = 0;
    bool inName = false;
    for (std::size_t i = home.size(); i < path.size(); ++i) {
        const bool slash = path[i] == '/';
        if (!slash && !inName) ++depth;
        inName = !slash;
    }
    return depth;
}

WalkRules homeRules(const std::string& home, const ScanRules::CatalogHits& hits) {
    const std::string library = home + "/Library";
    WalkRules rules;
    rules.recordDepth = 3;
    for (const auto& [row, paths] : hits)
        for (const std::string& path : paths)
            if (path.starts_with(home + "/")) rules.watch.insert(path);
    for (const char* name :
         {"/Caches", "/Containers", "/Group Containers", "/Logs", "/Saved Application State", "/HTTPStorages",
          "/WebKit", "/Mobile Documents", "/Mobile Documents/com~apple~CloudDocs"})
        rules.childrenWatch.insert(library + name);
    for (const char* name : {"/.cache", "/Downloads", "/Desktop"}) rules.childrenWatch.insert(home + name);
    rules.grandchildrenWatch.insert(library + "/Application Support");
    rules.skip.insert(library + "/CloudStorage");
    rules.lookupDepth = 3;
    if (!rules.watch.empty()) {
        int deepest = 0;
        for (const std::string& path : rules.watch) deepest = std::max(deepest, depthBelow(path, home));
        rules.lookupDepth = std::clamp(deepest, 3, 9);
    }
    rules.largeFile = kLargeFile;
    return rules;
}

// Sizes of the system folders outside the home folder, for the breakdown of what lies there. Each
// is walked once with a hard-link set of its own, unless the index already knows it.
void measureOutsideRoots(SizeIndex& index) {
    const SystemLocations places = SystemLocations::current();
    for (const std::string& root : {places.library, places.homebrew, places.usrLocal, places.privateVar}) {
        if (!index.mounts().answers(root) || !platform::Door::stat(root)) continue;
        if (index.known(root)) continue;
        if (!platform::Door::exists(root)) continue;
        WalkRules rules;
        rules.mounts = index.mounts().forWalkOf(root);
        // A walk of its own outside the home walk, behind the door's watchdog.
        const std::optional<DirStat> walked = platform::Door::watched<DirStat>(root, [root, rules] {
            InodeSet inodes;
            return walkTree(root, 0, 0, rules, false, inodes, nullptr).total;
        });
        if (walked) index.store(root, *walked);
    }
}

// The Mail work item: no store, no findings; the date is taken once the store is measured.
Findings mailFindings(const ScannerTable& t, const std::string& home, const MountPoints& mounts) {
    if (!mounts.answers(home + "/Library/Mail")) return {};
    const std::optional<std::string> store = t.mailStore(home);
    if (!store || !mounts.answers(*store)) return {};
    // Measured behind the door's watchdog, on copies of its own.
    const std::vector<MailScanner::Usage> usages =
        platform::Door::watched<std::vector<MailScanner::Usage>>(*store, [measure = t.mailMeasure,
                                                                          path = *store] {
            return measure(path);
        }).value_or(std::vector<MailScanner::Usage>{});
    const std::string database = home + "/Library/Accounts/Accounts4.sqlite";
    const MailScanner::Accounts accounts =
        mounts.answers(database) ? t.mailAccounts(database) : MailScanner::Accounts{};
    return t.mailFindings(usages, accounts, Date::now());
}

void append(Findings& to, Findings from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

void claim(ScannerTable::Claimed& claimed, const Findings& findings, bool actionableOnly) {
    for (const Finding& f : findings)
        if (!actionableOnly || f.isActionable()) claimed.insert(f.paths.begin(), f.paths.end());
}

// The home folder and the folders up to three levels below it that hold at least 1 MB.
FolderTree folderTree(const SizeIndex& index, const std::string& home) {
    FolderTree tree;
    const std::string below = home + "/";
    for (const auto& [path, stat] : index.snapshot()) {
        if (stat.bytes < kTreeFloor) continue;
        if (path == home || (path.starts_with(below) && depthBelow(path, home) <= kTreeLevels))
            tree.emplace(path, stat.bytes);
    }
    return tree;
}

// What one scan gathers, stage by stage. The work items of the first stage each write only their
// own slot.
struct Pass {
    Pass(const ScannerTable& table, ScanProgress& progress, std::string homeFolder,
         std::shared_ptr<platform::MountGate> mountGate)
        : t(table),
          progress(progress),
          home(std::move(homeFolder)),
          gate(std::move(mountGate)),
          // A mount below the home folder whose server went away would hold up whatever asked it:
          // the walk and every measurement leave the mount points alone, and every other read asks
          // the gate.
          index(&progress, MountPoints::below(home, gate)),
          mounts(index.mounts()) {}

    const ScannerTable& t;
    ScanProgress& progress;
    const std::string home;
    const std::shared_ptr<platform::MountGate> gate;
    SizeIndex index;
    const MountPoints& mounts;
    std::optional<std::string> homeNote;
    ScanRules::CatalogHits hits;
    WalkRules rules;

    Findings mail, outside, brew, simRuntimes;
    HomeWalkResult walk;
    std::pair<Findings, std::optional<std::string>> messages, backups, docker, leftovers;
    std::optional<Finding> snapshot;
    std::vector<MountedVolume> volumes;
    std::optional<PlistValue> apfs;
    ScannerTable::Apps apps;
    ScannerTable::Identifiers installed;
    // Read once for the scan, by discovery, the installed identifiers and the leftovers alike.
    BundleIdentities identities;

    Findings findings;
    ScannerTable::Claimed claimed;
    std::vector<std::string> workingFolders;
};

// The home walk behind the door's watchdog, on what it owns: an index and a progress of its own,
// copies of the rules. A walk whose disk stops answering is left behind with them, that disk is
// given up, and the scan goes on without what the walk had measured.
HomeWalkResult watchedHomeWalk(Pass& p) {
    struct Part {
        ScanProgress& whole;
        std::shared_ptr<ScanProgress> own = whole.attach();
        ~Part() { whole.letGo(own); }
    } const part{p.progress};
    auto own = std::make_shared<SizeIndex>(part.own.get(), p.mounts);
    std::optional<HomeWalkResult> walked = platform::Door::readWith<HomeWalkResult>(
        p.home, [walk = p.t.homeWalk, home = p.home, rules = p.rules, own, progress = part.own] {
            return std::optional(walk(home, rules, *own, *progress));
        });
    if (!walked) return {};
    p.index.merge(own->snapshot());
    return std::move(*walked);
}

// The catalog's places in the home folder and the rules of the home walk.
void setUp(Pass& p) {
    // Through the door: the home's disk may stop answering at any time.
    p.homeNote =
        platform::Door::readPath<std::string>(p.home, [home = p.home] { return unreadableHome(home); });
    p.hits = safely([&] { return p.t.catalog(p.home, p.mounts); });
    p.rules = homeRules(p.home, p.hits);
    p.rules.mounts = p.mounts;
}

// The work items of the first stage. They wait on processes and disks, so each gets a thread of its
// own rather than a share of the walk's threads.
std::vector<std::function<void()>> workItems(Pass& p) {
    const bool timing = std::getenv("BRIMVALE_TIMING") != nullptr;
    const std::string users = SystemLocations::current().users;
    auto timed = [timing](const char* label, auto body) {
        return [timing, label, body] {
            const double began = monotonicSeconds();
            body();
            if (timing) writeTimingLine(monotonicSeconds() - began, label, true);
        };
    };
    return {
        timed("mail", [&p] { p.mail = safely([&] { return mailFindings(p.t, p.home, p.mounts); }); }),
        timed("messages",
              [&p] {
                  if (p.mounts.answers(p.home + "/Library/Messages"))
                      p.messages = safely([&] { return p.t.messages(p.home); });
              }),
        timed("backups",
              [&p] {
                  if (p.mounts.answers(p.home + "/Library/Application Support/MobileSync/Backup"))
                      p.backups = safely([&] { return p.t.backups(p.home); });
              }),
        timed("outside the home folder",
              [&p, users] {
                  p.outside = safely([&] { return p.t.outside(p.home, p.index, users); });
                  safely([&] { measureOutsideRoots(p.index); });
              }),
        timed("home walk", [&p] { p.walk = safely([&] { return watchedHomeWalk(p); }); }),
        timed("homebrew", [&p] { p.brew = safely([&] { return p.t.brew(p.index, p.home); }); }),
        timed("docker", [&p] { p.docker = safely(p.t.docker); }),
        [&p] { p.snapshot = safely(p.t.snapshots); },
        [&p] { p.simRuntimes = safely(p.t.simulatorRuntimes); },
        [&p] {
            p.volumes = safely(p.t.volumes);
            p.apfs = safely(p.t.apfsList);
        },
        // The mounts the walk passes by are asked as well, so that one that does not answer is named.
        [&p] { safely([&] { p.gate->ask(p.gate->mountPointsBelow(p.home)); }); },
        timed("applications",
              [&p] {
                  const ScannerTable::CaskApps casks = safely([&] { return p.t.caskApps(p.mounts); });
                  p.apps = safely([&] { return p.t.discoverApps(p.home, p.index, casks, p.identities); });
                  p.installed =
                      safely([&] { return p.t.installedIdentifiers(p.home, p.index, p.apps, p.identities); });
              }),
    };
}

// The first stage: every work item at once, or one after another where there is no room for all.
void runWorkItems(Pass& p) {
    const std::vector<std::function<void()>> items = workItems(p);
    FirstFailure failure;
    if (threadsWithinLimits(kThreadsForItemsAtOnce) < kThreadsForItemsAtOnce) {
        // No room for all at once: one after another, each with all there is.
        for (const auto& item : items) {
            try {
                item();
            } catch (...) {
                failure.keep();
                break;
            }
        }
    } else {
        std::vector<std::jthread> threads;
        threads.reserve(items.size());
        for (const auto& item : items) threads.push_back(alongside(item, failure));
        threads.clear();  // joins every item
    }
    failure.rethrow();
}

void matchFilesToApplications(Pass& p) {
    p.progress.setStage("Matching files to applications");
    const ScannerTable& t = p.t;
    p.leftovers = safely([&] { return t.attach(p.home, p.index, p.apps, p.installed, p.identities); });
    claim(p.claimed, p.leftovers.first, false);
    append(p.findings, std::move(p.leftovers.first));
    append(p.findings, safely([&] { return t.unusedApps(p.apps, p.home, Date::now()); }));
    Findings chat = safely([&] { return t.chat(p.home, p.index, p.apps); });
    claim(p.claimed, chat, true);
    append(p.findings, std::move(chat));
    Findings browsers = safely([&] { return t.browsers(p.home, p.index, p.apps); });
    claim(p.claimed, browsers, true);
    append(p.findings, std::move(browsers));
}

// Gives the candidates of the duplicate search.
std::vector<FileHit> measureCachesAndTools(Pass& p) {
    p.progress.setStage("Measuring caches and tools");
    const ScannerTable& t = p.t;
    Findings& findings = p.findings;
    append(findings, safely([&] { return t.catalogFindings(p.hits, p.index, p.claimed); }));
    // From here on the claimed set only answers questions.
    const ScannerTable::Frozen frozen(p.claimed.begin(), p.claimed.end());
    append(findings, safely([&] { return t.appCaches(p.apps, p.home, p.index, frozen); }));
    append(findings, safely([&] { return t.webCaches(p.apps, p.home, p.index, frozen); }));
    append(findings,
           safely([&] { return t.buildFolders(p.walk.artifacts, &ScanRules::projectTouched, Date::now()); }));
    ScanRules::LargeFiles large =
        safely([&] { return t.largeFiles(p.walk.large, p.home, frozen, Date::now()); });
    append(findings, std::move(large.findings));
    append(findings, safely([&] { return t.hiddenFolders(p.home, p.index); }));
    append(findings, safely([&] { return t.libraryFolders(p.home, p.index); }));
    return std::move(large.candidates);
}

// False when the scan was cancelled by the end of the duplicate search.
bool compareFilesAndReadRepositories(Pass& p, const std::vector<FileHit>& candidates) {
    p.progress.setStage("Comparing files and reading repositories");
    const ScannerTable& t = p.t;
    for (const Artifact& repo : p.walk.repos) p.workingFolders.emplace_back(Paths::parent(repo.path));
    // The duplicate search reads files and Git waits on its processes; neither needs the other's
    // result, so Git runs meanwhile on a thread of its own. Its findings still follow the duplicates.
    Findings repos;
    FirstFailure failure;
    std::jthread git = alongside(
        [&] { repos = safely([&] { return t.git(p.walk.repos, p.index, &ScanRules::projectTouched); }); },
        failure);
    Findings duplicates;
    try {
        duplicates = safely([&] { return t.duplicates(candidates, p.home, p.workingFolders); });
    } catch (...) {
        failure.keep();
    }
    // The checkpoint after the duplicate search: a cancel that comes later, while Git is still
    // read, is seen at the next one.
    const bool cancelledNow = p.progress.isCancelled();
    if (git.joinable()) git.join();
    failure.rethrow();
    if (cancelledNow) return false;
    append(p.findings, std::move(duplicates));
    append(p.findings, std::move(repos));
    append(p.findings, safely([&] {
               return t.staleProjects(p.walk.projects, p.workingFolders, p.home, Date::now(),
                                      &ScanRules::projectTouched);
           }));
    append(p.findings, safely([&] { return t.startup(p.home, p.apps, p.mounts); }));
    return true;
}

// The startup disk's container: what lies outside the home folder broken down by what was measured.
void containerFindings(Pass& p) {
    const ScannerTable& t = p.t;
    const std::optional<std::string> container = safely(t.bootContainer);
    const std::optional<DirStat> homeSize = p.index.known(p.home);
    Findings parts =
        safely([&] { return t.containerFindings(p.apfs, container, homeSize ? homeSize->bytes : 0); });
    auto outsideHome = std::find_if(parts.begin(), parts.end(),
                                    [](const Finding& f) { return f.id == "apfs:outside-home"; });
    if (outsideHome != parts.end()) {
        std::vector<Part> shares =
            safely([&] { return t.outsideBreakdown(p.index, p.apps, p.home, p.outside); });
        const std::int64_t measured = Sizes::sum(shares, [](const Part& share) { return share.bytes; });
        const std::int64_t rest = Sizes::subtract(outsideHome->bytes, measured);
        shares.push_back({"What only macOS may read, and local snapshots", rest < 1 ? 0 : rest});
        outsideHome->breakdown = Part::top(std::move(shares), 8);
        outsideHome->detail = kOutsideDetail;
    }
    append(p.findings, std::move(parts));
}

void lookAtPhotosCloudAndDisks(Pass& p) {
    p.progress.setStage("Looking at photos, cloud folders and other disks");
    const ScannerTable& t = p.t;
    Findings& findings = p.findings;
    append(findings, safely([&] { return t.media(p.home, p.index, p.apps); }));
    const std::optional<bool> optimised = safely(t.cloudOptimiseSetting);
    append(findings, safely([&] { return t.cloud(p.home, p.index, optimised); }));
    append(findings, safely([&] { return t.trash(p.volumes, p.index); }));
    containerFindings(p);
    append(findings, std::move(p.outside));
    append(findings, std::move(p.brew));
    append(findings, std::move(p.mail));
    append(findings, std::move(p.messages.first));
    append(findings, std::move(p.backups.first));
    append(findings, std::move(p.simRuntimes));
    append(findings, std::move(p.docker.first));
    Findings shots = safely([&] { return t.screenshots(p.home, p.mounts); });
    PathSet shotPaths;
    for (const Finding& f : shots) shotPaths.insert(f.paths.begin(), f.paths.end());
    append(findings, std::move(shots));
    append(findings, safely([&] { return t.downloads(p.home, p.index, p.apps, shotPaths, Date::now()); }));
    append(findings, safely([&] { return t.developer(p.home, p.index); }));
    append(findings, safely([&] { return t.userTemp(p.index); }));
    if (p.snapshot) findings.push_back(std::move(*p.snapshot));
}

// The notes of a scan that ran to its end, in order.
std::vector<std::string> notesOf(const Pass& p, const std::vector<MountedVolume>& volumes,
                                 const Shortage::Counts& before) {
    std::vector<std::string> notes;
    if (p.homeNote) notes.push_back(*p.homeNote);
    if (p.leftovers.second) notes.push_back(*p.leftovers.second);
    if (p.messages.second) notes.push_back(*p.messages.second);
    if (p.backups.second) notes.push_back(*p.backups.second);
    if (p.docker.second) notes.push_back(*p.docker.second);
    const std::vector<std::string> silent = p.mounts.silent();
    for (const std::string& mount : silent) notes.push_back(silentNote(mount, p.home));
    std::vector<std::string> named = silent;
    for (const platform::Door::Left& left : platform::Door::leftBehind()) {
        if (left.wholeDisk && std::find(silent.begin(), silent.end(), left.place) != silent.end()) continue;
        notes.push_back(leftBehindNote(left, p.home));
        if (left.wholeDisk) named.push_back(left.place);
    }
    // A disk named already says why nothing of it was read.
    for (const MountedVolume& volume : volumes)
        if (!volume.capacityRead && std::find(named.begin(), named.end(), volume.path) == named.end())
            notes.push_back(capacityNote(volume.path, p.home));
    if (Shortage::counts().descriptors != before.descriptors) notes.push_back(kDescriptorsShort);
    return notes;
}

// Past the last checkpoint the scan always finishes; a cancel only cuts the measuring short.
ScanResult resultOf(Pass& p, const Shortage::Counts& before) {
    p.progress.setStage("Measuring what a clean really frees");
    safely([&] { p.t.reclaim(p.findings, p.progress); });
    std::stable_sort(p.findings.begin(), p.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.bytes > b.bytes; });
    ScanResult result;
    result.findings = std::move(p.findings);
    result.apps = std::move(p.apps);
    result.volumes = std::move(p.volumes);
    result.tree = folderTree(p.index, p.home);
    result.fullDiskAccess = safely([&] { return p.t.fullDiskAccess(p.home, p.mounts); });
    result.notes = notesOf(p, result.volumes, before);
    p.progress.setStage("Done");
    return result;
}

}  // namespace

Scanner::Scanner(ScanProgress& progress) : Scanner(progress, ScannerTable::standard()) {}

Scanner::Scanner(ScanProgress& progress, ScannerTable table)
    : progress_(progress), table_(std::move(table)) {}

VolumeInfo Scanner::volume() {
    platform::WindowThread::check("Scanner::volume");
    return ScannerTable::standard().volume();
}

std::vector<MountedVolume> Scanner::volumes() {
    platform::WindowThread::check("Scanner::volumes");
    return ScannerTable::standard().volumes();
}

bool Scanner::hasFullDiskAccess() {
    platform::WindowThread::check("Scanner::hasFullDiskAccess");
    const ScannerTable table = ScannerTable::standard();
    auto gate = std::make_shared<platform::MountGate>();
    const platform::Door::Scope door(gate);
    const std::optional<std::string> home = table.homeFolder(*gate);
    // Without a home folder there is nothing to probe; nothing was refused either.
    return home ? table.fullDiskAccess(*home, MountPoints({}, gate)) : true;
}

ScanResult Scanner::finish(const std::string& home, double startedAt, ScanResult result,
                           bool homeAnswers) const {
    // The volume holding a home that does not answer is not asked either; one that answered may
    // have stopped since, so it is read behind the door.
    if (homeAnswers)
        result.volume = platform::Door::readPath<VolumeInfo>(home, [volume = table_.volume] {
                            return std::optional(safely(volume));
                        }).value_or(SystemScanner::volumeFrom(std::nullopt));
    else
        result.volume = SystemScanner::volumeFrom(std::nullopt);
    result.home = home;
    result.filesScanned = progress_.files();
    result.duration = monotonicSeconds() - startedAt;
    // An allocation that failed anywhere since the scan began, on any thread, even one whose
    // failure was caught on the way and taken for an unreadable file, may have cost findings.
    if (Shortage::counts().memory != before_.memory) throw std::bad_alloc();
    return result;
}

ScanResult Scanner::cancelled(const std::string& home, double startedAt) const {
    progress_.setStage("Cancelled");
    ScanResult result;
    result.fullDiskAccess = false;
    result.notes = {"Cancelled."};
    return finish(home, startedAt, std::move(result));
}

// A scan whose home folder is missing or does not answer: nothing scanned, and a note saying why.
ScanResult Scanner::withoutHome(const std::string& home, double startedAt, const std::string& note,
                                bool homeAnswers) const {
    progress_.setStage("Done");
    ScanResult result;
    result.notes = {note};
    return finish(home, startedAt, std::move(result), homeAnswers);
}

ScanResult Scanner::scan() {
    const double startedAt = monotonicSeconds();
    Shortage::watchMemory();
    Shortage::adaptToLimits();
    before_ = Shortage::counts();
    // The scan's databases draw their work from one account.
    const ReadWork::Scope databaseWork;
    // The scan's parallel loops run on threads of its own, each made by the thread that needs it,
    // which goes on with fewer where one cannot be made. A thread pool of TBB's would make its
    // workers from other workers, where a failure ends the process; so TBB makes none meanwhile.
    // TBB counts the processors, allocating, the first time it needs to: left to the limit's
    // destructor, a failure there would end the process. Counted first, it ends only the scan.
    (void)tbb::info::default_concurrency();
    const tbb::global_control noWorkers(tbb::global_control::max_allowed_parallelism, 1);
    // Every mount a read outside the walk needs is asked once, within the probe's limit.
    auto gate = std::make_shared<platform::MountGate>();
    // Every read outside the walk, on any thread, goes through the door, which asks the gate; once
    // the scan is cancelled, it reads nothing more.
    const platform::Door::Scope door(gate, platform::Door::times().reader, progress_.cancelFlag());
    // Memory running out here is no missing home folder: it ends the scan (see the header).
    const std::optional<std::string> found = table_.homeFolder(*gate);
    // "" would put every path below home: scan nothing rather than the wrong folder.
    if (!found || found->empty() || *found == "/") return withoutHome("", startedAt, kNoHome);
    const std::string& home = *found;
    // The look along the way is watched as any read: the home's disk may stop answering right after
    // its first answer. Left waiting, it counts as not answering.
    const std::optional<std::string> silent =
        platform::Door::watched<std::optional<std::string>>(home, [gate, home = *found] {
            return gate->silentMount(home);
        }).value_or(gate->mountHolding(home));
    // A cancelled scan's door reads nothing more, which is no silence of the home's disk.
    if (silent && !progress_.isCancelled()) return withoutHome(home, startedAt, silentHomeNote(*silent), false);

    Pass pass(table_, progress_, home, gate);
    setUp(pass);
    progress_.setStage("Reading your home folder");
    runWorkItems(pass);
    if (progress_.isCancelled()) return cancelled(home, startedAt);
    matchFilesToApplications(pass);
    const std::vector<FileHit> candidates = measureCachesAndTools(pass);
    if (!compareFilesAndReadRepositories(pass, candidates)) return cancelled(home, startedAt);
    lookAtPhotosCloudAndDisks(pass);
    if (progress_.isCancelled()) return cancelled(home, startedAt);
    return finish(home, startedAt, resultOf(pass, before_));
}

}  // namespace brimvale
