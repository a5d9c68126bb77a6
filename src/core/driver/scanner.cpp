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

#include "platform/door.hpp"
#include "platform/mount_gate.hpp"
#include "platform/system_locations.hpp"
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

}  // namespace

Scanner::Scanner(ScanProgress& progress) : Scanner(progress, ScannerTable::standard()) {}

Scanner::Scanner(ScanProgress& progress, ScannerTable table)
    : progress_(progress), table_(std::move(table)) {}

VolumeInfo Scanner::volume() {
    return ScannerTable::standard().volume();
}

std::vector<MountedVolume> Scanner::volumes() {
    return ScannerTable::standard().volumes();
}

bool Scanner::hasFullDiskAccess() {
    const ScannerTable table = ScannerTable::standard();
    auto gate = std::make_shared<platform::MountGate>();
    const platform::Door::Scope door(gate);
    const std::optional<std::string> home = table.homeFolder(*gate);
    // Without a home folder there is nothing to probe; nothing was refused either.
    return home ? table.fullDiskAccess(*home, MountPoints({}, gate)) : true;
}

ScanResult Scanner::finish(const std::string& home, double startedAt, ScanResult result,
                           bool homeAnswers) const {
    // The volume holding a home that does not answer is not asked either.
    result.volume = homeAnswers ? safely(table_.volume) : SystemScanner::volumeFrom(std::nullopt);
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
    const tbb::global_control noWorkers(tbb::global_control::max_allowed_parallelism, 1);
    // Every mount a read outside the walk needs is asked once, within the probe's limit.
    auto gate = std::make_shared<platform::MountGate>();
    // Every read outside the walk, on any thread, goes through the door, which asks the gate.
    const platform::Door::Scope door(gate);
    // Memory running out here is no missing home folder: it ends the scan (see the header).
    const std::optional<std::string> found = table_.homeFolder(*gate);
    // "" would put every path below home: scan nothing rather than the wrong folder.
    if (!found || found->empty() || *found == "/") {
        progress_.setStage("Done");
        ScanResult result;
        result.notes = {kNoHome};
        return finish("", startedAt, std::move(result));
    }
    const std::string home = *found;
    if (const std::optional<std::string> silent = gate->silentMount(home)) {
        progress_.setStage("Done");
        ScanResult result;
        result.notes = {silentHomeNote(*silent)};
        return finish(home, startedAt, std::move(result), false);
    }
    const ScannerTable& t = table_;
    const std::optional<std::string> homeNote = unreadableHome(home);

    // Setup.
    // A mount below the home folder whose server went away would hold up whatever asked it: the
    // walk and every measurement leave the mount points alone, and every other read asks the gate.
    SizeIndex index(&progress_, MountPoints::below(home, gate));
    const MountPoints& mounts = index.mounts();
    const ScanRules::CatalogHits hits = safely([&] { return t.catalog(home, mounts); });
    WalkRules rules = homeRules(home, hits);
    rules.mounts = mounts;
    progress_.setStage("Reading your home folder");
    const bool timing = std::getenv("BRIMVALE_TIMING") != nullptr;
    const std::string users = SystemLocations::current().users;

    // The eleven work items, each writing only its own slot. They wait on processes and disks, so
    // each gets a thread of its own rather than a share of the walk's threads.
    Findings mail, outside, brew, simRuntimes;
    HomeWalkResult walk;
    std::pair<Findings, std::optional<std::string>> messages, backups, docker;
    std::optional<Finding> snapshot;
    std::vector<MountedVolume> volumes;
    std::optional<PlistValue> apfs;
    ScannerTable::Apps apps;
    ScannerTable::Identifiers installed;
    // Read once for the scan, by discovery, the installed identifiers and the leftovers alike.
    BundleIdentities identities;

    auto timed = [timing](const char* label, auto body) {
        return [timing, label, body] {
            const double began = monotonicSeconds();
            body();
            if (timing) writeTimingLine(monotonicSeconds() - began, label, true);
        };
    };
    const std::vector<std::function<void()>> items = {
        timed("mail", [&] { mail = safely([&] { return mailFindings(t, home, mounts); }); }),
        timed("messages",
              [&] {
                  if (mounts.answers(home + "/Library/Messages"))
                      messages = safely([&] { return t.messages(home); });
              }),
        timed("backups",
              [&] {
                  if (mounts.answers(home + "/Library/Application Support/MobileSync/Backup"))
                      backups = safely([&] { return t.backups(home); });
              }),
        timed("outside the home folder",
              [&] {
                  outside = safely([&] { return t.outside(home, index, users); });
                  safely([&] { measureOutsideRoots(index); });
              }),
        timed("home walk", [&] { walk = safely([&] { return t.homeWalk(home, rules, index, progress_); }); }),
        timed("homebrew", [&] { brew = safely([&] { return t.brew(index, home); }); }),
        timed("docker", [&] { docker = safely(t.docker); }),
        [&] { snapshot = safely(t.snapshots); },
        [&] { simRuntimes = safely(t.simulatorRuntimes); },
        [&] {
            volumes = safely(t.volumes);
            apfs = safely(t.apfsList);
        },
        // The mounts the walk passes by are asked as well, so that one that does not answer is named.
        [&] { safely([&] { gate->ask(gate->mountPointsBelow(home)); }); },
        timed("applications",
              [&] {
                  const ScannerTable::CaskApps casks = safely([&] { return t.caskApps(mounts); });
                  apps = safely([&] { return t.discoverApps(home, index, casks, identities); });
                  installed = safely([&] { return t.installedIdentifiers(home, index, apps, identities); });
              }),
    };
    {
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
    if (progress_.isCancelled()) return cancelled(home, startedAt);

    Findings findings;
    ScannerTable::Claimed claimed;

    progress_.setStage("Matching files to applications");
    std::pair<Findings, std::optional<std::string>> leftovers;
    {
        leftovers = safely([&] { return t.attach(home, index, apps, installed, identities); });
        claim(claimed, leftovers.first, false);
        append(findings, std::move(leftovers.first));
        append(findings, safely([&] { return t.unusedApps(apps, home, Date::now()); }));
        Findings chat = safely([&] { return t.chat(home, index, apps); });
        claim(claimed, chat, true);
        append(findings, std::move(chat));
        Findings browsers = safely([&] { return t.browsers(home, index, apps); });
        claim(claimed, browsers, true);
        append(findings, std::move(browsers));
    }

    progress_.setStage("Measuring caches and tools");
    append(findings, safely([&] { return t.catalogFindings(hits, index, claimed); }));
    // From here on the claimed set only answers questions.
    const ScannerTable::Frozen frozen(claimed.begin(), claimed.end());
    append(findings, safely([&] { return t.appCaches(apps, home, index, frozen); }));
    append(findings, safely([&] { return t.webCaches(apps, home, index, frozen); }));
    append(findings,
           safely([&] { return t.buildFolders(walk.artifacts, &ScanRules::projectTouched, Date::now()); }));
    ScanRules::LargeFiles large = safely([&] { return t.largeFiles(walk.large, home, frozen, Date::now()); });
    append(findings, std::move(large.findings));
    append(findings, safely([&] { return t.hiddenFolders(home, index); }));
    append(findings, safely([&] { return t.libraryFolders(home, index); }));

    progress_.setStage("Comparing files and reading repositories");
    std::vector<std::string> workingFolders;
    for (const Artifact& repo : walk.repos) workingFolders.emplace_back(Paths::parent(repo.path));
    {
        // The duplicate search reads files and Git waits on its processes; neither needs the other's
        // result, so Git runs meanwhile on a thread of its own. Its findings still follow the duplicates.
        Findings repos;
        FirstFailure failure;
        std::jthread git = alongside(
            [&] { repos = safely([&] { return t.git(walk.repos, index, &ScanRules::projectTouched); }); },
            failure);
        Findings duplicates;
        try {
            duplicates = safely([&] { return t.duplicates(large.candidates, home, workingFolders); });
        } catch (...) {
            failure.keep();
        }
        // The checkpoint after the duplicate search: a cancel that comes later, while Git is still
        // read, is seen at the next one.
        const bool cancelledNow = progress_.isCancelled();
        if (git.joinable()) git.join();
        failure.rethrow();
        if (cancelledNow) return cancelled(home, startedAt);
        append(findings, std::move(duplicates));
        append(findings, std::move(repos));
    }
    append(findings, safely([&] {
               return t.staleProjects(walk.projects, workingFolders, home, Date::now(),
                                      &ScanRules::projectTouched);
           }));
    append(findings, safely([&] { return t.startup(home, apps, mounts); }));

    progress_.setStage("Looking at photos, cloud folders and other disks");
    append(findings, safely([&] { return t.media(home, index, apps); }));
    const std::optional<bool> optimised = safely(t.cloudOptimiseSetting);
    append(findings, safely([&] { return t.cloud(home, index, optimised); }));
    append(findings, safely([&] { return t.trash(volumes, index); }));
    {
        const std::optional<std::string> container = safely(t.bootContainer);
        const std::optional<DirStat> homeSize = index.known(home);
        Findings parts =
            safely([&] { return t.containerFindings(apfs, container, homeSize ? homeSize->bytes : 0); });
        auto outsideHome = std::find_if(parts.begin(), parts.end(),
                                        [](const Finding& f) { return f.id == "apfs:outside-home"; });
        if (outsideHome != parts.end()) {
            std::vector<Part> shares = safely([&] { return t.outsideBreakdown(index, apps, home, outside); });
            const std::int64_t measured = Sizes::sum(shares, [](const Part& share) { return share.bytes; });
            const std::int64_t rest = Sizes::subtract(outsideHome->bytes, measured);
            shares.push_back({"What only macOS may read, and local snapshots", rest < 1 ? 0 : rest});
            outsideHome->breakdown = Part::top(std::move(shares), 8);
            outsideHome->detail = kOutsideDetail;
        }
        append(findings, std::move(parts));
    }
    append(findings, std::move(outside));
    append(findings, std::move(brew));
    append(findings, std::move(mail));
    append(findings, std::move(messages.first));
    append(findings, std::move(backups.first));
    append(findings, std::move(simRuntimes));
    append(findings, std::move(docker.first));
    {
        Findings shots = safely([&] { return t.screenshots(home, mounts); });
        PathSet shotPaths;
        for (const Finding& f : shots) shotPaths.insert(f.paths.begin(), f.paths.end());
        append(findings, std::move(shots));
        append(findings, safely([&] { return t.downloads(home, index, apps, shotPaths, Date::now()); }));
    }
    append(findings, safely([&] { return t.developer(home, index); }));
    append(findings, safely([&] { return t.userTemp(index); }));
    if (snapshot) findings.push_back(std::move(*snapshot));
    if (progress_.isCancelled()) return cancelled(home, startedAt);

    // Past the last checkpoint the scan always finishes; a cancel only cuts the measuring short.
    progress_.setStage("Measuring what a clean really frees");
    safely([&] { t.reclaim(findings, progress_); });
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.bytes > b.bytes; });

    ScanResult result;
    result.findings = std::move(findings);
    result.apps = std::move(apps);
    result.volumes = std::move(volumes);
    result.tree = folderTree(index, home);
    result.fullDiskAccess = safely([&] { return t.fullDiskAccess(home, mounts); });
    if (homeNote) result.notes.push_back(*homeNote);
    if (leftovers.second) result.notes.push_back(*leftovers.second);
    if (messages.second) result.notes.push_back(*messages.second);
    if (backups.second) result.notes.push_back(*backups.second);
    if (docker.second) result.notes.push_back(*docker.second);
    const std::vector<std::string> silent = mounts.silent();
    for (const std::string& mount : silent) result.notes.push_back(silentNote(mount, home));
    for (const platform::Door::Left& left : platform::Door::leftBehind())
        if (!left.wholeDisk || std::find(silent.begin(), silent.end(), left.place) == silent.end())
            result.notes.push_back(leftBehindNote(left, home));
    if (Shortage::counts().descriptors != before_.descriptors) result.notes.push_back(kDescriptorsShort);
    progress_.setStage("Done");
    return finish(home, startedAt, std::move(result));
}

}  // namespace brimvale
