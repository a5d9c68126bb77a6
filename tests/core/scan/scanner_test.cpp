/*
 * Runs the whole scanner against a table of replaceable calls, so that a test decides what each
 * step answers and sees what it was handed. The fixture supplies a temporary home and moved system
 * folders, and recording() fills the table with calls that log their name and stage and return
 * findings with known ids. Tests then swap single calls to capture arguments, throw, report a
 * shortage or cancel at a chosen moment, and check the findings, notes and stage that come out.
 * Many of the lambdas refer to the log, the progress object and locals of the test, so these must
 * outlive the scan; calls may come from several threads, which is why the log is locked.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <tbb/parallel_for.h>

#include "driver/scanner.hpp"
#include "platform/system_locations.hpp"
#include "scan/home_walk.hpp"
#include "scan/progress.hpp"
#include "scan/reclaim.hpp"
#include "support/lines.hpp"
#include "support/temp_tree.hpp"
#include "support/unprivileged.hpp"
#include "util/shortage.hpp"

using namespace brimvale;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Findings = std::vector<Finding>;

namespace {

// The default size of 5 bytes is the same for each finding, so a result sorted by size keeps its
// append order. A test that wants to move a finding gives it another size.
Finding made(std::string id, std::vector<std::string> paths = {}, std::int64_t bytes = 5,
             CleanAction action = CleanAction::delete_) {
    return Finding(std::move(id), Section::caches, "g", "t", "", std::move(paths), bytes, Safety::safe,
                   action);
}
Findings one(std::string id, std::vector<std::string> paths = {}) {
    return {made(std::move(id), std::move(paths))};
}

// Keeps the order of the findings, so that one matcher can check order and contents together.
std::vector<std::string> ids(const Findings& findings) {
    std::vector<std::string> out;
    for (const Finding& f : findings) out.push_back(f.id);
    return out;
}

// A fixture home and system folders; nothing outside the temporary tree is read.
struct Fixture {
    // Members are built from the top down: home and places both use tree, so it has to stay first.
    test::TempTree tree;
    std::string home = tree.dir("home");
    // Each location keeps its own path but moves below sys in the tree: the library folder becomes
    // sys/Library, where a test can put files for the scanner to find. The search path is replaced
    // outright.
    ScopedSystemLocations places{[this] {
        SystemLocations l;
        for (std::string* p : {&l.applications, &l.library, &l.users, &l.homes, &l.volumes, &l.system,
                               &l.homebrew, &l.usrLocal, &l.linuxbrew, &l.privateVar})
            *p = tree.path("sys") + *p;
        l.searchPath = {tree.path("bin")};
        return l;
    }()};

    // Starts from a table of nothing and fills in only the home folder; a test adds the calls it
    // cares about. The path is copied into the lambda, so the table does not refer back to the
    // fixture.
    ScannerTable table() {
        ScannerTable t = ScannerTable::nothing();
        t.homeFolder = [h = home](platform::MountGate&) { return std::optional<std::string>(h); };
        return t;
    }
};

// Records which calls ran, and in which stage, from any thread.
struct Log {
    // Guards both containers below, as work items log from their own threads.
    std::mutex lock;
    std::vector<std::string> calls;
    std::map<std::string, std::string> stages;
    // The stage is read at the moment of the call. A call logged twice keeps only its latest stage
    // in the map, while the list gets both entries.
    void note(const std::string& call, const ScanProgress& progress) {
        std::lock_guard g(lock);
        calls.push_back(call);
        stages[call] = progress.stage();
    }
    bool ran(const std::string& call) {
        std::lock_guard g(lock);
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
};

// Every call of the table answers with one finding named after it (all of one size), so the result's
// order is the append order.
ScannerTable recording(Fixture& fx, Log& log, ScanProgress& p) {
    // The lambdas hold log and p by reference and the home path by value. The stage they note is
    // that of p, so p should be the progress object of the scan that uses the table; with another
    // one the noted stages mean nothing.
    ScannerTable t = fx.table();
    const std::string h = fx.home;
    // A store has to be named here, because without one the mail steps end at once and the mail
    // finding would be absent from the result.
    t.mailStore = [&, h](const std::string&) -> std::optional<std::string> {
        return h + "/Library/Mail/V10";
    };
    t.mailFindings = [&, h](const std::vector<MailScanner::Usage>&, const MailScanner::Accounts&, Date) {
        log.note("mail", p);
        return one("mail");
    };
    // The second value is a note. Messages and Docker both give one, which lets a test check that
    // notes reach the result and in which order.
    t.messages = [&, h](const std::string&) {
        log.note("messages", p);
        return std::pair<Findings, std::optional<std::string>>{one("messages"), "Messages read in part."};
    };
    t.backups = [&, h](const std::string&) {
        log.note("backups", p);
        return std::pair<Findings, std::optional<std::string>>{one("backups"), std::nullopt};
    };
    t.outside = [&, h](const std::string&, SizeIndex&, const std::string&) {
        log.note("outside", p);
        return one("outside");
    };
    t.brew = [&, h](SizeIndex&, const std::string&) {
        log.note("brew", p);
        return one("brew");
    };
    t.docker = [&, h] {
        log.note("docker", p);
        return std::pair<Findings, std::optional<std::string>>{one("docker"), "Docker is not running."};
    };
    t.snapshots = [&, h]() -> std::optional<Finding> {
        log.note("snapshots", p);
        return made("snapshot");
    };
    t.simulatorRuntimes = [&, h] {
        log.note("simruntimes", p);
        return one("simruntime");
    };
    t.volumes = [&, h] {
        log.note("volumes", p);
        MountedVolume v;
        v.path = "/";
        v.name = "Disk";
        return std::vector<MountedVolume>{v};
    };
    t.caskApps = [&, h](const MountPoints&) {
        log.note("caskApps", p);
        return ScannerTable::CaskApps{};
    };
    // Not logged, so no test can ask for its stage. It has to return an app, because attach below
    // writes to the first one.
    t.discoverApps = [&, h](const std::string&, SizeIndex&, const ScannerTable::CaskApps&,
                            BundleIdentities&) {
        AppInfo app;
        app.name = "App";
        app.path = "/Applications/App.app";
        return ScannerTable::Apps{app};
    };
    // Changes the apps in place, which later calls and the result must see. The leftover's path
    // also has to turn up among the claimed paths that the cache scanners receive.
    t.attach = [&, h](const std::string&, SizeIndex&, ScannerTable::Apps& apps,
                      const ScannerTable::Identifiers&, BundleIdentities&) {
        log.note("attach", p);
        apps[0].related.push_back({h + "/Library/App", 3, "Cache"});
        return std::pair{one("leftover", {h + "/Library/Gone"}), std::optional<std::string>()};
    };
    t.unusedApps = [&, h](const ScannerTable::Apps&, const std::string&, Date) {
        log.note("unused", p);
        return one("app");
    };
    // Gives two findings so that the claims can be told apart: the first can be cleaned and claims
    // its path, the second has the action none and must not.
    t.chat = [&, h](const std::string&, SizeIndex&, const ScannerTable::Apps&) {
        log.note("chat", p);
        return Findings{made("chat", {h + "/chat"}),
                        made("chat-info", {h + "/chat-info"}, 5, CleanAction::none)};
    };
    t.browsers = [&, h](const std::string&, SizeIndex&, const ScannerTable::Apps&) {
        log.note("browsers", p);
        return one("browser", {h + "/browser"});
    };
    // The claims are handed over by reference, and what is inserted here must reach appCaches,
    // which only gets a frozen view of them.
    t.catalogFindings = [&, h](const ScanRules::CatalogHits&, SizeIndex&, ScannerTable::Claimed& claimed) {
        log.note("catalog", p);
        claimed.insert(h + "/Library/Caches/pip");
        return one("known");
    };
    t.appCaches = [&, h](const ScannerTable::Apps&, const std::string&, SizeIndex&,
                         const ScannerTable::Frozen&) {
        log.note("appCaches", p);
        return one("cache");
    };
    t.webCaches = [&, h](const ScannerTable::Apps&, const std::string&, SizeIndex&,
                         const ScannerTable::Frozen&) {
        log.note("webCaches", p);
        return one("webcache");
    };
    t.buildFolders = [&, h](const std::vector<Artifact>&, const ScannerTable::Touched&, Date) {
        log.note("buildFolders", p);
        return one("artifact");
    };
    // Besides its finding it passes on the files it was given. This second part is what the
    // duplicate search later works on.
    t.largeFiles = [&, h](const std::vector<FileHit>& large, const std::string&, const ScannerTable::Frozen&,
                          Date) {
        log.note("large", p);
        return ScanRules::LargeFiles{one("large"), large};
    };
    t.hiddenFolders = [&, h](const std::string&, const SizeIndex&) {
        log.note("hidden", p);
        return one("hidden");
    };
    t.libraryFolders = [&, h](const std::string&, const SizeIndex&) {
        log.note("library", p);
        return one("library");
    };
    t.duplicates = [&, h](const std::vector<FileHit>&, const std::string&, const std::vector<std::string>&) {
        log.note("duplicates", p);
        return one("dup");
    };
    t.git = [&, h](const std::vector<Artifact>&, SizeIndex&, const ScannerTable::Touched&) {
        log.note("git", p);
        return one("git");
    };
    t.staleProjects = [&, h](const std::vector<Artifact>&, const std::vector<std::string>&,
                             const std::string&, Date, const ScannerTable::Touched&) {
        log.note("staleProjects", p);
        return one("project");
    };
    t.startup = [&, h](const std::string&, const ScannerTable::Apps&, const MountPoints&) {
        log.note("startup", p);
        return one("startup");
    };
    t.media = [&, h](const std::string&, SizeIndex&, const ScannerTable::Apps&) {
        log.note("media", p);
        return one("media");
    };
    t.cloud = [&, h](const std::string&, SizeIndex&, std::optional<bool>) {
        log.note("cloud", p);
        return one("cloud");
    };
    t.trash = [&, h](const std::vector<MountedVolume>&, SizeIndex&) {
        log.note("trash", p);
        return one("trash");
    };
    // The id is deliberately not apfs:outside-home, the one the scanner adds a breakdown to.
    t.containerFindings = [&, h](const std::optional<PlistValue>&, const std::optional<std::string>&,
                                 std::int64_t) {
        log.note("container", p);
        return one("apfs:data");
    };
    // Has a path because the download scanner must be told to leave this file out.
    t.screenshots = [&, h](const std::string&, const MountPoints&) {
        log.note("screenshots", p);
        return one("capture", {h + "/Shot.png"});
    };
    t.downloads = [&, h](const std::string&, SizeIndex&, const ScannerTable::Apps&, const PathSet&, Date) {
        log.note("downloads", p);
        return one("download");
    };
    t.developer = [&, h](const std::string&, SizeIndex&) {
        log.note("developer", p);
        return one("developer");
    };
    t.userTemp = [&, h](SizeIndex&) {
        log.note("userTemp", p);
        return one("system:temp");
    };
    // Runs the real correction on the findings. At 5 bytes each they lie far below the size from
    // which anything is measured, so they come through unchanged.
    t.reclaim = [&, h](Findings& f, ScanProgress& progress) {
        log.note("reclaim", p);
        Reclaim::apply(f, &progress);
    };
    return t;
}

// The order of the result at equal sizes, which is not the order of the calls: mail and snapshots
// are read in the first stage, yet stand near or at the end here. Ids can differ from the logged
// names: "unused" yields app, "container" yields apfs:data, and "chat" yields two entries.
const std::vector<std::string> kAppendOrder = {
    "leftover", "app",        "chat",   "chat-info", "browser",  "known",     "cache",       "webcache",
    "artifact", "large",      "hidden", "library",   "dup",      "git",       "project",     "startup",
    "media",    "cloud",      "trash",  "apfs:data", "outside",  "brew",      "mail",        "messages",
    "backups",  "simruntime", "docker", "capture",   "download", "developer", "system:temp", "snapshot"};

}  // namespace

// The first scan has findings of one size only, so the append order must survive the sort. The
// second changes three sizes and shows that size comes first and the append order decides between
// equals.
TEST(Scanner, AppendsInTheFixedOrderAndSortsStably) {
    Fixture fx;
    Log log;
    ScanProgress progress;
    ScanResult r = Scanner(progress, recording(fx, log, progress)).scan();

    EXPECT_THAT(ids(r.findings), ElementsAreArray(kAppendOrder));
    // The order of the notes is fixed too, although both calls belong to the stage whose work
    // items run side by side.
    EXPECT_THAT(r.notes, ElementsAre("Messages read in part.", "Docker is not running."));
    EXPECT_EQ(r.home, fx.home);
    EXPECT_EQ(progress.stage(), "Done");
    ASSERT_EQ(r.apps.size(), 1u);
    EXPECT_EQ(r.apps[0].related.size(), 1u);  // as attach left them
    ASSERT_EQ(r.volumes.size(), 1u);
    // The listed disk is called Disk; the name of the result's own volume does not come from that
    // list.
    EXPECT_EQ(r.volume.name, "Macintosh HD");

    // Every call ran in its stage.
    const std::map<std::string, std::vector<std::string>> byStage = {
        {"Reading your home folder",
         {"mail", "messages", "backups", "outside", "brew", "docker", "snapshots", "simruntimes", "volumes",
          "caskApps"}},
        {"Matching files to applications", {"attach", "unused", "chat", "browsers"}},
        {"Measuring caches and tools",
         {"catalog", "appCaches", "webCaches", "buildFolders", "large", "hidden", "library"}},
        {"Comparing files and reading repositories", {"duplicates", "git", "staleProjects", "startup"}},
        {"Looking at photos, cloud folders and other disks",
         {"media", "cloud", "trash", "container", "screenshots", "downloads", "developer", "userTemp"}},
        {"Measuring what a clean really frees", {"reclaim"}},
    };
    // Has to stand before the second scan. That one logs into the same log and notes the stage of
    // the first progress object, which is Done by then, so it would overwrite these entries.
    for (const auto& [stage, calls] : byStage)
        for (const std::string& call : calls) EXPECT_EQ(log.stages[call], stage) << call;

    // Sizes win over order; equal sizes keep the append order.
    ScannerTable t = recording(fx, log, progress);
    // The small finding is returned before the big one, so the order expected below can only come
    // from the sort.
    t.largeFiles = [](const std::vector<FileHit>&, const std::string&, const ScannerTable::Frozen&, Date) {
        return ScanRules::LargeFiles{{made("large-small", {}, 1), made("large-big", {}, 900)}, {}};
    };
    t.docker = [] {
        return std::pair<Findings, std::optional<std::string>>{{made("docker", {}, 900)}, std::nullopt};
    };
    t.messages = [](const std::string&) {
        return std::pair<Findings, std::optional<std::string>>{one("messages"), std::nullopt};
    };
    ScanProgress second;
    ScanResult sorted = Scanner(second, t).scan();
    // large-big and docker both have 900 bytes; large files are appended before Docker and so win
    // the tie. The 5-byte findings follow, and large-small with 1 byte ends the list.
    EXPECT_EQ(ids(sorted.findings).front(), "large-big");
    EXPECT_EQ(ids(sorted.findings)[1], "docker");
    EXPECT_EQ(ids(sorted.findings).back(), "large-small");
    // Both calls that gave a note in the first scan were replaced by ones that give none.
    EXPECT_THAT(sorted.notes, IsEmpty());
}

// Follows data from one step to the next: what the home walk finds, what earlier findings claim,
// and what the later calls receive of it. The replaced calls store their arguments in locals,
// which are mostly compared after the scan.
TEST(Scanner, ClaimedPathsAndWhatEachCallIsHanded) {
    Fixture fx;
    Log log;
    ScanProgress progress;
    const std::string h = fx.home;
    ScannerTable t = recording(fx, log, progress);

    t.homeWalk = [&](const std::string& home, const WalkRules&, SizeIndex& index, ScanProgress&) {
        // The size stored here for the home folder must come back as the byte count handed to
        // containerFindings.
        index.store(home, {123'000, 4});
        HomeWalkResult w;
        w.large.resize(2);
        w.large[0].path = home + "/a.bin";
        w.large[1].path = home + "/b.bin";
        // Repositories are recorded by their .git folder, but the later calls expect the folder
        // that holds it: home/code/x/.git must arrive as home/code/x.
        w.repos = {{home + "/code/x/.git", ".git", 1}, {home + "/y/.git", ".git", 1}};
        w.projects = {{home + "/code/x", "project", 1}};
        w.artifacts = {{home + "/code/x/node_modules", "node_modules", 1}};
        return w;
    };
    std::string usersGiven;
    t.outside = [&](const std::string&, SizeIndex&, const std::string& users) {
        usersGiven = users;
        return one("outside");
    };
    // An expectation inside a lambda that is never called cannot fail, so these flags prove that
    // both calls took place.
    bool checkedCatalog = false, checkedCaches = false;
    t.catalogFindings = [&](const ScanRules::CatalogHits&, SizeIndex&, ScannerTable::Claimed& claimed) {
        // Leftovers, and the chat and browser findings that can be cleaned, are claimed already.
        EXPECT_EQ(claimed, (ScannerTable::Claimed{h + "/Library/Gone", h + "/chat", h + "/browser"}));
        claimed.insert(h + "/Library/Caches/pip");
        checkedCatalog = true;
        return Findings{};
    };
    t.appCaches = [&](const ScannerTable::Apps& apps, const std::string&, SizeIndex&,
                      const ScannerTable::Frozen& claimed) {
        // ElementsAre checks the order as well: the claims arrive sorted by character code, so
        // paths under /Library with its capital L come before /browser and /chat.
        EXPECT_THAT(claimed,
                    ElementsAre(h + "/Library/Caches/pip", h + "/Library/Gone", h + "/browser", h + "/chat"));
        EXPECT_EQ(apps.at(0).related.size(), 1u);  // after attach
        checkedCaches = true;
        return Findings{};
    };
    std::vector<Artifact> artifactsGiven;
    // Starts with a date other than the expected one, so that a call that never came would show.
    Date touchedOfMissing{1};
    t.buildFolders = [&](const std::vector<Artifact>& a, const ScannerTable::Touched& touched, Date) {
        artifactsGiven = a;
        touchedOfMissing = touched(h + "/nothing-here");
        return Findings{};
    };
    t.largeFiles = [&](const std::vector<FileHit>& large, const std::string&, const ScannerTable::Frozen&,
                       Date) {
        // Drops a.bin and passes on b.bin alone. The duplicate search must get this shortened list
        // and not the walk's full one.
        return ScanRules::LargeFiles{{}, {large.at(1)}};
    };
    std::vector<FileHit> dupFiles;
    std::vector<std::string> dupRepos, staleRepos;
    t.duplicates = [&](const std::vector<FileHit>& files, const std::string&,
                       const std::vector<std::string>& repos) {
        dupFiles = files;
        dupRepos = repos;
        return Findings{};
    };
    t.staleProjects = [&](const std::vector<Artifact>&, const std::vector<std::string>& repos,
                          const std::string&, Date, const ScannerTable::Touched&) {
        staleRepos = repos;
        return Findings{};
    };
    // No folder has this size, so a call that never came cannot be mistaken for a home of 0 bytes.
    std::int64_t homeBytes = -1;
    t.containerFindings = [&](const std::optional<PlistValue>&, const std::optional<std::string>&,
                              std::int64_t bytes) {
        homeBytes = bytes;
        return Findings{};
    };
    PathSet downloadsClaimed;
    t.downloads = [&](const std::string&, SizeIndex&, const ScannerTable::Apps&, const PathSet& claimed,
                      Date) {
        downloadsClaimed = claimed;
        return Findings{};
    };

    Scanner(progress, t).scan();
    EXPECT_TRUE(checkedCatalog);
    EXPECT_TRUE(checkedCaches);
    EXPECT_EQ(usersGiven, SystemLocations::current().users);
    EXPECT_EQ(artifactsGiven.size(), 1u);
    // For a path that does not exist, the date function must answer with the distant past and not
    // with today, which would make the place look recently used.
    EXPECT_EQ(touchedOfMissing, Date::distantPast());  // the project dates of the rules
    ASSERT_EQ(dupFiles.size(), 1u);
    EXPECT_EQ(dupFiles[0].path, h + "/b.bin");
    EXPECT_THAT(dupRepos, ElementsAre(h + "/code/x", h + "/y"));
    // Both calls get the same list of repositories, derived once from the walk.
    EXPECT_EQ(staleRepos, dupRepos);
    EXPECT_EQ(homeBytes, 123'000);
    // Downloads leave out the screenshots, not the places claimed earlier.
    EXPECT_EQ(downloadsClaimed, PathSet{h + "/Shot.png"});
}

// Each step records its argument, which shows both the order and what is handed on: the store's
// path to the measuring, and its usages together with the accounts to the findings.
TEST(Scanner, MailStepsRunInTurnAndStopWithoutAStore) {
    Fixture fx;
    const std::string h = fx.home;
    std::vector<std::string> steps;
    // Empty for the first scan and filled for the second. The table holds it by reference, so the
    // same table serves both.
    std::optional<std::string> store;
    ScannerTable t = fx.table();
    t.mailStore = [&](const std::string& home) {
        steps.push_back("store " + home);
        return store;
    };
    t.mailMeasure = [&](const std::string& at) {
        steps.push_back("measure " + at);
        MailScanner::Usage usage;
        usage.directory = at + "/ACCOUNT";
        return std::vector{usage};
    };
    t.mailAccounts = [&](const std::string& database) {
        steps.push_back("accounts " + database);
        return MailScanner::Accounts{{"ACCOUNT", {"Work", "", true}}};
    };
    t.mailFindings = [&](const std::vector<MailScanner::Usage>& usages, const MailScanner::Accounts& accounts,
                         Date now) {
        steps.push_back("findings");
        EXPECT_EQ(usages.at(0).directory, h + "/V10/ACCOUNT");
        EXPECT_EQ(accounts.at("ACCOUNT").name, "Work");
        EXPECT_LE(Date::now() - now, 1);
        return one("mail:" + usages[0].directory);
    };

    ScanProgress p1;
    // Without a store the first step is also the last: nothing is measured and the account
    // database is not opened.
    EXPECT_THAT(Scanner(p1, t).scan().findings, IsEmpty());
    EXPECT_THAT(steps, ElementsAre("store " + h));

    steps.clear();
    store = h + "/V10";
    ScanProgress p2;
    EXPECT_THAT(ids(Scanner(p2, t).scan().findings), ElementsAre("mail:" + h + "/V10/ACCOUNT"));
    // The account database is looked for under the home folder's Library, not inside the mail
    // store.
    EXPECT_THAT(steps, ElementsAre("store " + h, "measure " + h + "/V10",
                                   "accounts " + h + "/Library/Accounts/Accounts4.sqlite", "findings"));
}

// The walk's lookup depth is the number of path parts below home of the deepest catalog path, held
// between 3 and 9. So a/b/c/d/e/f/g gives 7, .npm with one part is raised to 3, and the path with
// twelve parts is lowered to 9.
TEST(Scanner, LookupDepthFollowsTheDeepestWatchedCatalogPath) {
    Fixture fx;
    const std::string h = fx.home;
    struct Case {
        std::vector<std::string> paths;
        int depth;
    };
    const Case cases[] = {
        {{}, 3},
        {{"/Library/Caches/a/b/c/d/e/f/g"}, 3},  // outside home: not watched
        {{h + "/.npm"}, 3},
        {{h + "/a/b/c/d/e/f/g"}, 7},
        {{h + "/a/b/c/d/e/f/g/h/i/j/k/l", h + "/x"}, 9},
    };
    for (const Case& c : cases) {
        ScannerTable t = fx.table();
        // One hit carries all paths of the case, so the deepest has to be found within a hit.
        t.catalog = [&](const std::string&, const MountPoints&) {
            return ScanRules::CatalogHits{{KnownPath{}, c.paths}};
        };
        // A copy of the rules, taken in place of walking; the checks below need nothing from the
        // disk.
        WalkRules seen;
        t.homeWalk = [&](const std::string&, const WalkRules& rules, SizeIndex&, ScanProgress&) {
            seen = rules;
            return HomeWalkResult{};
        };
        ScanProgress progress;
        Scanner(progress, t).scan();
        EXPECT_EQ(seen.lookupDepth, c.depth);
        // This and the values after it are the same in every case: only the lookup depth follows
        // the catalog.
        EXPECT_EQ(seen.recordDepth, 3);
        EXPECT_EQ(seen.largeFile, 20'000'000);
        EXPECT_EQ(seen.childrenWatch.size(), 12u);
        EXPECT_TRUE(seen.childrenWatch.count(h + "/Library/Mobile Documents/com~apple~CloudDocs"));
        EXPECT_EQ(seen.grandchildrenWatch, PathSet{h + "/Library/Application Support"});
        EXPECT_EQ(seen.skip, PathSet{h + "/Library/CloudStorage"});
        // The second case names a path outside home, which must not be watched. The slash at the
        // end matters: without it a sibling folder whose name merely begins like the home's would
        // pass too.
        for (const std::string& p : seen.watch) EXPECT_TRUE(p.starts_with(h + "/"));
    }
}

// The tree holds folders of the home down to three levels that reach 1,000,000 bytes. The second
// half of the test checks how the space outside the home folder is split into parts.
TEST(Scanner, FolderTreeAndTheOutsideBreakdown) {
    Fixture fx;
    // These files are read by the walk itself, as this test does not replace homeWalk.
    fx.tree.filled("home/a/one.bin", 1'500'000);
    fx.tree.filled("home/a/b/c/deep.bin", 1'200'000);
    fx.tree.filled("home/small/x.bin", 10'000);
    fx.tree.filled("sys/Library/lib.bin", 2'000'000);
    const std::string h = fx.home;
    const std::string systemLibrary = SystemLocations::current().library;

    ScannerTable t = fx.table();
    t.outside = [&](const std::string&, SizeIndex& index, const std::string&) {
        // Large enough for the tree, so that only its depth can keep it out.
        index.store(h + "/a/b/c/d", {5'000'000, 1});  // four levels down: never in the tree
        // This finding must be handed on to outsideBreakdown as the account list.
        return Findings{made("account:guest", {}, 7)};
    };
    t.containerFindings = [](const std::optional<PlistValue>&, const std::optional<std::string>&,
                             std::int64_t) {
        Finding outside = made("apfs:outside-home", {}, 50'000'000, CleanAction::none);
        outside.title = "Outside your home folder";
        return Findings{made("apfs:vm", {}, 60'000'000), outside};
    };
    Findings accountsGiven;
    std::optional<DirStat> libraryKnown;
    t.outsideBreakdown = [&](const SizeIndex& index, const ScannerTable::Apps&, const std::string&,
                             const Findings& accounts) {
        accountsGiven = accounts;
        // Asks for what the index already holds, so it has a value only if the scanner measured
        // the folder before calling this.
        libraryKnown = index.known(systemLibrary);
        return std::vector<Part>{{"Applications", 30'000'000}, {"/Library", 5'000'000}};
    };
    ScanProgress progress;
    ScanResult r = Scanner(progress, t).scan();

    EXPECT_TRUE(r.tree.count(h));
    EXPECT_TRUE(r.tree.count(h + "/a"));
    // Three levels down and 1,200,000 bytes: the last level that is still taken.
    EXPECT_TRUE(r.tree.count(h + "/a/b/c"));
    EXPECT_FALSE(r.tree.count(h + "/a/b/c/d"));
    EXPECT_FALSE(r.tree.count(h + "/small"));
    // Measured and over a million bytes, but outside the home folder, so it stays out of the tree.
    EXPECT_FALSE(r.tree.count(systemLibrary));
    for (const auto& [path, bytes] : r.tree) EXPECT_GE(bytes, 1'000'000) << path;

    // The system folders were measured into the index for the breakdown.
    ASSERT_TRUE(libraryKnown);
    EXPECT_GE(libraryKnown->bytes, 2'000'000);
    EXPECT_THAT(ids(accountsGiven), ElementsAre("account:guest"));

    // Sorted by size: 60,000,000, then 50,000,000, then the 7 bytes of the guest account.
    EXPECT_THAT(ids(r.findings), ElementsAre("apfs:vm", "apfs:outside-home", "account:guest"));
    const Finding& outside = r.findings[1];
    ASSERT_TRUE(outside.breakdown);
    // The parts asked for make 30,000,000 + 5,000,000 = 35,000,000 of the finding's 50,000,000.
    // The missing 15,000,000 become a part of their own, and the list is sorted by size, which
    // puts that part in the middle.
    EXPECT_THAT(*outside.breakdown,
                ElementsAre(Part{"Applications", 30'000'000},
                            Part{"What only macOS may read, and local snapshots", 15'000'000},
                            Part{"/Library", 5'000'000}));
    EXPECT_EQ(outside.detail,
              "The data volume minus your home folder. The chart button shows what this account could "
              "measure of it; "
              "the rest is what only macOS may read.");
    // Only the finding for the space outside the home folder gets a breakdown, not others of the
    // container.
    EXPECT_FALSE(r.findings[0].breakdown);
}

TEST(Scanner, BreakdownNeverGoesBelowZeroAndIsSkippedWithoutTheFinding) {
    Fixture fx;
    ScannerTable t = fx.table();
    bool asked = false;
    t.outsideBreakdown = [&](const SizeIndex&, const ScannerTable::Apps&, const std::string&,
                             const Findings&) {
        asked = true;
        return std::vector<Part>{{"Applications", 9'000'000}};
    };
    ScanProgress p1;
    Scanner(p1, t).scan();
    // The first scan has no apfs:outside-home finding, so the breakdown is not even asked for.
    EXPECT_FALSE(asked);

    t.containerFindings = [](const std::optional<PlistValue>&, const std::optional<std::string>&,
                             std::int64_t) {
        // Smaller than its only part: 2,000,000 - 9,000,000 would leave a rest of -7,000,000,
        // which must be held at 0. The two are measured in different ways, so the parts can exceed
        // the whole.
        return Findings{made("apfs:outside-home", {}, 2'000'000, CleanAction::none)};
    };
    ScanProgress p2;
    ScanResult r = Scanner(p2, t).scan();
    EXPECT_TRUE(asked);
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_THAT(*r.findings[0].breakdown,
                ElementsAre(Part{"Applications", 9'000'000}));  // the 0 share is dropped
}

namespace {

// The first of two callers waits (a few seconds at most) for the second, on another thread; both
// then throw `T`, so one of them surely throws on a thread the scanner started.
template <class T>
struct BothThrow {
    // Guards the counter, and is the lock that the condition variable lets go of while the first
    // caller waits.
    std::mutex lock;
    std::condition_variable came;
    int arrived = 0;
    void operator()() {
        std::unique_lock g(lock);
        // The condition is tested again after each wake-up, so a spurious one does not count as an
        // arrival. The time limit keeps a loop that runs both calls on one thread from hanging; it
        // would go on and throw after ten seconds.
        if (++arrived == 1)
            came.wait_for(g, std::chrono::seconds(10), [&] { return arrived >= 2; });
        else
            came.notify_all();
        // Thrown with the lock held; unwinding releases it, so the other caller can go on to its
        // own throw.
        throw T("thrown");
    }
};

// The templates here build T from a text, which std::bad_alloc cannot be built from. This type
// takes the text, ignores it, and is still caught as std::bad_alloc.
struct Thrown : std::bad_alloc {
    explicit Thrown(const char*) {}
};

// The places `throwing` throws in: on a work item's thread, in a parallel loop of one, in a pool of
// walks, in a loop of TBB's, beside the duplicate search, on the caller's thread.
const std::vector<std::string> kThrowingPlaces = {"messages", "outside", "brew", "backups", "git", "media"};

// A table whose scanners throw `T` in the place named `only`, or in every one of them.
template <class T>
ScannerTable throwing(Fixture& fx, Log& log, ScanProgress& p, BothThrow<T>& inLoop, BothThrow<T>& inWalk,
                      const std::string& only = "") {
    // The two folders are the trees that the brew call walks; with two of them inWalk gets its two
    // callers.
    fx.tree.dir("home/a");
    fx.tree.dir("home/b");
    // Places that are not chosen keep their recording calls and answer as usual.
    ScannerTable t = recording(fx, log, p);
    // An empty name chooses every place at once.
    auto here = [only](const char* place) { return only.empty() || only == place; };
    if (here("messages"))
        t.messages = [](const std::string&) -> std::pair<Findings, std::optional<std::string>> {
            throw T("m");
        };
    if (here("backups"))
        t.backups = [](const std::string&) {
            // TBB carries an exception from the loop's body to the caller of parallel_for, so it
            // leaves the backup call like any other.
            tbb::parallel_for(0, 8, [](int) { throw T("b"); });
            return std::pair<Findings, std::optional<std::string>>{one("backups"), std::nullopt};
        };
    if (here("outside"))
        t.outside = [&](const std::string&, SizeIndex&, const std::string&) {
            // Two rounds, because inLoop waits for a second caller before it throws.
            parallelFor(2, 2, [&](std::size_t) { inLoop(); });
            return one("outside");
        };
    if (here("brew"))
        t.brew = [&](SizeIndex&, const std::string& home) {
            InodeSet inodes;
            // The callback throws in the middle of the walk, so the error has to find its way out
            // of walkTrees to the caller.
            ParallelWalk how{2, false, false, [&](const std::string&) { inWalk(); }};
            walkTrees({{home + "/a"}, {home + "/b"}}, WalkRules{}, inodes, nullptr, how);
            return one("brew");
        };
    if (here("git"))
        t.git = [](const std::vector<Artifact>&, SizeIndex&, const ScannerTable::Touched&) -> Findings {
            throw T("git");
        };
    if (here("media"))
        t.media = [](const std::string&, SizeIndex&, const ScannerTable::Apps&) -> Findings {
            throw T("media");
        };
    return t;
}

}  // namespace

// All six places throw in one scan with an ordinary error. Everything else must still be appended
// in its usual order, and the scan must end normally.
TEST(Scanner, AScannerThatFailsOnAnyThreadLosesOnlyItsOwnFindings) {
    Fixture fx;
    Log log;
    ScanProgress p;
    BothThrow<std::runtime_error> inLoop, inWalk;
    const ScanResult r = Scanner(p, throwing(fx, log, p, inLoop, inWalk)).scan();
    // The names of the throwing places are also the ids of the findings they would have given, so
    // the expected list is the append order without them.
    std::vector<std::string> expected;
    for (const std::string& id : kAppendOrder)
        if (id != "messages" && id != "backups" && id != "outside" && id != "brew" && id != "git" &&
            id != "media")
            expected.push_back(id);
    EXPECT_THAT(ids(r.findings), ElementsAreArray(expected));
    // Shows that both callers came, so the error was thrown in both rounds and not just in the
    // first.
    EXPECT_EQ(inLoop.arrived, 2);
    EXPECT_EQ(inWalk.arrived, 2);
    EXPECT_EQ(p.stage(), "Done");
}

// Memory running out is no scanner's own loss: wherever it happens, and also where a scanner or a
// library takes the failed allocation for an unreadable file and goes on, the scan ends with it.
TEST(Scanner, MemoryRunningOutAnywhereEndsTheScan) {
    // One place at a time: with all of them throwing together, a place that lost its error would
    // be hidden by the others.
    for (const std::string& place : kThrowingPlaces) {
        SCOPED_TRACE(place);
        Fixture fx;
        Log log;
        ScanProgress p;
        // Made anew for each place, since the count of callers is never set back.
        BothThrow<Thrown> inLoop, inWalk;
        // Matches types derived from std::bad_alloc as well, so it covers Thrown and the plain
        // exception alike.
        EXPECT_THROW(Scanner(p, throwing(fx, log, p, inLoop, inWalk, place)).scan(), std::bad_alloc);
    }
    enum class Where { swallowed, libraryReported, reclaim };
    for (const Where where : {Where::swallowed, Where::libraryReported, Where::reclaim}) {
        SCOPED_TRACE(int(where));
        Fixture fx;
        Log log;
        ScanProgress p;
        ScannerTable t = recording(fx, log, p);
        switch (where) {
            case Where::swallowed:
                // As operator new does when no memory is left; the scanner makes do without.
                t.chat = [](const std::string&, SizeIndex&, const ScannerTable::Apps&) {
                    // Has to come before the next step: std::get_new_handler returns null while no
                    // handler is set, and its result is called at once.
                    Shortage::watchMemory();
                    try {
                        // Whatever the handler throws is swallowed, and the call returns normally.
                        // The scan can therefore learn of the shortage only from what was
                        // recorded, not from an exception.
                        std::get_new_handler()();
                    } catch (...) {
                    }
                    return Findings{};
                };
                break;
            case Where::libraryReported:
                t.startup = [](const std::string&, const ScannerTable::Apps&, const MountPoints&) {
                    // Nothing is thrown here at all; the report alone has to end the scan.
                    Shortage::memoryFailed();
                    return Findings{};
                };
                break;
            case Where::reclaim:
                // Comes after the other scanners have finished, so this checks that the last step
                // does not treat lack of memory as a mere loss of its own.
                t.reclaim = [](Findings&, ScanProgress&) { throw std::bad_alloc(); };
                break;
        }
        EXPECT_THROW(Scanner(p, t).scan(), std::bad_alloc);
    }
}

// A scanner's loop of TBB's makes no worker threads while a scan runs: one that could not be made
// would end the process.
TEST(Scanner, LoopsOfTbbRunOnTheirCallersThread) {
    Fixture fx;
    ScannerTable t = fx.table();
    std::set<std::thread::id> threads;
    std::mutex lock;
    t.backups = [&](const std::string&) {
        // 256 rounds give TBB ample reason to spread the loop, if it were allowed to.
        tbb::parallel_for(0, 256, [&](int) {
            // Needed in case the rule is broken: several threads would then insert into the set at
            // once.
            std::lock_guard g(lock);
            threads.insert(std::this_thread::get_id());
        });
        return std::pair<Findings, std::optional<std::string>>{};
    };
    ScanProgress p;
    Scanner(p, t).scan();
    // Exactly one also proves that the loop ran, as the set would otherwise be empty.
    EXPECT_EQ(threads.size(), 1u);
}

TEST(Scanner, WhatCouldNotBeReadForLackOfDescriptorsIsNoted) {
    Fixture fx;
    ScannerTable t = fx.table();
    t.brew = [](SizeIndex&, const std::string&) {
        // The scanner reports the shortage and returns normally; the note must come from the
        // report and not from an error.
        Shortage::descriptorsFailed();
        return Findings{};
    };
    ScanProgress p;
    EXPECT_THAT(Scanner(p, t).scan().notes,
                ElementsAre("Too many files were open at once, so some files and folders could not be read "
                            "and were left out."));
    // A fresh scan after one with a shortage must not repeat the note, so the record may not carry
    // over from scan to scan.
    EXPECT_THAT(Scanner(p, fx.table()).scan().notes, IsEmpty());
}

// A disk whose capacities did not come within the listing's wait is listed as not read and said
// so, once: a disk named already as not answering says it for itself.
TEST(Scanner, ADiskWhoseCapacityWasNotReadIsNoted) {
    Fixture fx;
    ScannerTable t = fx.table();
    // Lies inside the home folder, which is why the note below can shorten its path to begin with
    // ~.
    const std::string far = fx.tree.dir("home/Projects/far");
    t.volumes = [far] {
        MountedVolume read{"/", "Disk", 100, 40, VolumeKind::startup, "ext4", false, false, std::nullopt};
        // Both capacities are 0 and the last value marks them as not read. The scanner must go by
        // that mark.
        MountedVolume slow{far,   "far",        0,    0, VolumeKind::network, "fuse.sshfs", true,
                           false, std::nullopt, false};
        return std::vector<MountedVolume>{read, slow};
    };
    ScanProgress p;
    const ScanResult r = Scanner(p, t).scan();
    EXPECT_THAT(r.notes,
                ElementsAre("The disk mounted at ~/Projects/far did not tell its capacity in time, so "
                            "it is listed as not read."));
    // The disk stays in the list although its capacity is unknown.
    ASSERT_EQ(r.volumes.size(), 2u);
    EXPECT_FALSE(r.volumes[1].capacityRead);
}

TEST(Scanner, CancellationAtEachCheckpoint) {
    enum class When { beforeStart, duringDuplicates, duringGit, duringReclaim };
    struct Case {
        // Calls that must have been logged by the end of the scan, and calls that must not.
        When when;
        bool cancelled;
        std::vector<std::string> ran, skipped;
    };
    const Case cases[] = {
        // Every work item still runs, but a cancelled scan's door answers nothing: the readers of the
        // home's own folders find none of them there.
        {When::beforeStart,
         true,
         {"outside", "brew", "docker", "snapshots", "simruntimes", "volumes", "caskApps"},
         {"mail", "messages", "backups", "attach"}},
        // Git is read alongside the duplicate search: here it has answered before the search is
        // cancelled, and the result is still the cancelled one.
        {When::duringDuplicates, true, {"duplicates", "git"}, {"staleProjects"}},
        // Seen at the checkpoint after the duplicate search, or at the next one if that search is over.
        {When::duringGit, true, {"git", "snapshots"}, {"reclaim"}},
        {When::duringReclaim, false, {"reclaim"}, {}},
    };
    // Fixture, log and progress are new for each case: a cancelled progress object stays
    // cancelled, and old log entries would spoil the checks for skipped calls.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.when));
        Fixture fx;
        Log log;
        ScanProgress progress;
        ScannerTable t = recording(fx, log, progress);
        bool walked = false;
        // Made inside the loop because a promise can be fulfilled only once.
        std::promise<void> gitRead;
        // Passes on to the usual walk and only notes that it was called.
        t.homeWalk = [&](const std::string& home, const WalkRules& rules, SizeIndex& index, ScanProgress& p) {
            walked = true;
            return walkHome(home, rules, index, p);
        };
        switch (c.when) {
            case When::beforeStart:
                progress.cancel();
                break;
            case When::duringDuplicates:
                t.git = [&](const std::vector<Artifact>&, SizeIndex&, const ScannerTable::Touched&) {
                    // Logged before the promise is fulfilled, so the entry is there by the time
                    // the duplicate search cancels.
                    log.note("git", progress);
                    gitRead.set_value();
                    return one("git");
                };
                t.duplicates = [&](const std::vector<FileHit>&, const std::string&,
                                   const std::vector<std::string>&) {
                    log.note("duplicates", progress);
                    // Holds the search until git has answered. The limit keeps the test from
                    // hanging if git were only started after the search; the check for its log
                    // entry would still decide.
                    gitRead.get_future().wait_for(std::chrono::seconds(10));
                    progress.cancel();
                    return one("dup");
                };
                break;
            case When::duringGit:
                t.git = [&](const std::vector<Artifact>&, SizeIndex&, const ScannerTable::Touched&) {
                    log.note("git", progress);
                    // Cancels from beside the duplicate search. Git's own finding is returned all
                    // the same and must then be thrown away with the rest.
                    progress.cancel();
                    return one("git");
                };
                break;
            case When::duringReclaim:
                t.reclaim = [&](Findings& f, ScanProgress& p) {
                    log.note("reclaim", p);
                    // The last checkpoint is past by now, so the result is kept whole and the
                    // stage ends as Done. The correction that follows sees the cancelled progress
                    // and measures nothing.
                    p.cancel();
                    Reclaim::apply(f, &p);
                };
                break;
        }
        ScanResult r = Scanner(progress, t).scan();
        // Cancelled before it starts, the scan reads nothing, the home's walk included.
        EXPECT_EQ(walked, c.when != When::beforeStart);
        for (const std::string& call : c.ran) EXPECT_TRUE(log.ran(call)) << call;
        for (const std::string& call : c.skipped) EXPECT_FALSE(log.ran(call)) << call;
        if (c.cancelled) {
            // A cancelled scan gives up everything it had gathered; partial findings are not
            // shown. Only the home path and the default volume name remain, with a single note.
            EXPECT_THAT(r.findings, IsEmpty());
            EXPECT_THAT(r.apps, IsEmpty());
            EXPECT_THAT(r.volumes, IsEmpty());
            EXPECT_THAT(r.tree, IsEmpty());
            EXPECT_THAT(r.notes, ElementsAre("Cancelled."));
            EXPECT_FALSE(r.fullDiskAccess);
            EXPECT_EQ(r.home, fx.home);
            EXPECT_EQ(r.volume.name, "Macintosh HD");
            EXPECT_EQ(progress.stage(), "Cancelled");
        } else {
            EXPECT_THAT(ids(r.findings), ElementsAreArray(kAppendOrder));
            EXPECT_TRUE(r.fullDiskAccess);
            EXPECT_EQ(progress.stage(), "Done");
        }
    }
}

// A home folder that the user cannot list is named in a note, which says whether the folder could
// at least be passed through to the places the scan knows by name.
TEST(Scanner, AHomeFolderThatCannotBeReadIsNoted) {
    struct Case {
        // The scan runs as another user than the folder's owner, so the last digit decides: 5
        // allows listing and passing through, 1 only passing through, and 0 neither. That yields
        // no note, the first text or the second.
        mode_t mode;
        std::vector<std::string> notes;
        std::int64_t files;
    };
    const Case cases[] = {
        {0755, {}, 1},
        {0311, {"The home folder could not be listed, so only what the scan looks for by name was read."}, 0},
        {0, {"The home folder could not be read, so nothing in it was scanned."}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Fixture fx;
        fx.tree.file("home/Documents/a", "x");
        ::chmod(fx.tree.root().c_str(), 0755);
        ::chmod(fx.home.c_str(), c.mode);
        // The comparison is made inside the callback and comes back as text: empty if all was
        // right, otherwise what was found instead. No value at all means that the user could not
        // be switched.
        const std::optional<std::string> report = test::asNobody([&] {
            ScanProgress p;
            const ScanResult r = Scanner(p, fx.table()).scan();
            std::string said = std::to_string(r.filesScanned) + " files";
            for (const std::string& note : r.notes) said += ", note: " + note;
            return r.notes == c.notes && r.filesScanned == c.files ? std::string() : said;
        });
        ::chmod(fx.home.c_str(), 0755);
        // The folder's mode is put back before this point, so leaving the test here does not leave
        // the home folder closed.
        if (!report) GTEST_SKIP() << "cannot switch to an unprivileged user here";
        EXPECT_EQ(*report, "");
    }
}

// A missing home folder is an answer of its own: the scan ends with an empty home path, no
// findings and one note.
TEST(Scanner, WithoutAHomeFolderNothingIsWalked) {
    Fixture fx;
    ScannerTable t = fx.table();
    t.homeFolder = [](platform::MountGate&) { return std::optional<std::string>(); };
    bool walked = false;
    t.homeWalk = [&](const std::string&, const WalkRules&, SizeIndex&, ScanProgress&) {
        walked = true;
        return HomeWalkResult{};
    };
    ScanProgress progress;
    ScanResult r = Scanner(progress, t).scan();
    EXPECT_FALSE(walked);
    EXPECT_EQ(r.home, "");
    EXPECT_THAT(r.findings, IsEmpty());
    ASSERT_EQ(r.notes.size(), 1u);
    // The note must not pass the case off as a cancelled scan; its wording is otherwise left open.
    EXPECT_NE(r.notes[0], "Cancelled.");
}

TEST(Scanner, MemoryRunningOutWhileTheHomeFolderIsLookedUpIsNoMissingHomeFolder) {
    Fixture fx;
    ScannerTable t = fx.table();
    // Must leave the scan as an exception. Taken for an empty answer, it would lead to the note
    // about a missing home folder.
    t.homeFolder = [](platform::MountGate&) -> std::optional<std::string> { throw std::bad_alloc(); };
    ScanProgress progress;
    EXPECT_THROW(Scanner(progress, t).scan(), std::bad_alloc);
}

TEST(Scanner, TimingLinesGoToStandardErrorOnlyWithTheVariable) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        Fixture fx;
        // Optional, so that the variable is set in the second round only. It has to be filled
        // before the progress object is made, which reads the variable just then.
        std::optional<test::ScopedEnv> env;
        if (on) env.emplace("BRIMVALE_TIMING", "");
        ScanProgress progress;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        Scanner(progress, fx.table()).scan();
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Standard output has to stay empty in both rounds, whether timing is on or off.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        if (!on) {
            EXPECT_EQ(err, "");
            continue;
        }
        // Work items finish in any order on their threads, so their names go into a set. Stages
        // follow each other, so theirs are kept in a list whose order is checked.
        std::set<std::string> items;
        std::vector<std::string> stages;
        for (const std::string& line : test::lines(err)) {
            // Work items are indented by eight blanks; the seconds take six characters with one decimal.
            const bool item = line.starts_with("        ");
            // A stage line cannot be mistaken for an item: its number is padded to six characters,
            // so it never starts with eight blanks.
            const std::string rest = item ? line.substr(8) : line;
            // The match fixes the first ten characters: four for blanks and digits, the point, one
            // decimal, and the four of " s  ". The name therefore starts at position 10.
            EXPECT_THAT(rest, ::testing::MatchesRegex("[ 0-9]{4}\\.[0-9] s  .+"));
            (item ? (void)items.insert(rest.substr(10)) : stages.push_back(rest.substr(10)));
        }
        EXPECT_EQ(items, (std::set<std::string>{"mail", "messages", "backups", "outside the home folder",
                                                "home walk", "homebrew", "docker", "applications"}));
        // Done is missing here, since a line is written when a stage ends and nothing follows it.
        EXPECT_THAT(stages,
                    ElementsAre("Reading your home folder", "Matching files to applications",
                                "Measuring caches and tools", "Comparing files and reading repositories",
                                "Looking at photos, cloud folders and other disks",
                                "Measuring what a clean really frees"));
    }
}
