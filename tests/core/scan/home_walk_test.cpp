#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "deep_chain.hpp"
#include "disk_facts.hpp"
#include "scan/home_walk.hpp"
#include "scan/progress.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::TempTree;

namespace {

struct FixtureHome {
    TempTree t;
    std::string home = t.dir("home");
    std::string lib = home + "/Library";
    std::string caches = lib + "/Caches";

    FixtureHome() {
        t.filled("home/loose.txt", 3000);
        t.symlink("home/to-documents", "Documents");
        t.file("home/Projects/app/package.json", "{}");
        t.filled("home/Projects/app/node_modules/m/index.js", 5000);
        t.file("home/Projects/app/.git/HEAD", "ref");
        t.filled("home/Projects/shared.bin", 50000);
        t.hardlink("home/Documents/shared-link.bin", "home/Projects/shared.bin");
        t.file("home/Documents/notes/.git/HEAD", "ref");
        t.filled("home/Documents/doc.txt", 2000);
        // Never examined: below Pictures, below a hidden top-level folder, below Library.
        t.file("home/Pictures/site/package.json", "{}");
        t.file("home/Pictures/site/node_modules/a.js", "a");
        t.file("home/.hidden/tool/package.json", "{}");
        t.file("home/.hidden/tool/node_modules/b.js", "b");
        t.filled("home/Library/lib-loose.txt", 1000);
        t.file("home/Library/Preferences/p.plist", "<plist/>");
        t.filled("home/Library/Caches/cache-loose.bin", 8000);
        t.filled("home/Library/Caches/com.app/blob", 70000);
        t.file("home/Library/Caches/com.app/sub/deeper/x", "x");
        t.file("home/Library/Caches/com.other/y", "y");
        t.file("home/Library/Application Support/Proj/package.json", "{}");
        t.file("home/Library/Application Support/Proj/node_modules/z.js", "z");
        t.dir("home/Library/Containers");
        // No Group Containers and no Developer folder.
    }

    WalkRules rules() const {
        WalkRules r;
        r.recordDepth = 3;
        r.lookupDepth = 3;
        r.largeFile = 20'000'000;
        return r;
    }
};

std::set<std::string> paths(const std::vector<Artifact>& list, const std::string& home) {
    std::set<std::string> out;
    for (const auto& a : list) out.insert(a.kind + " " + a.path.substr(home.size() + 1));
    return out;
}

DirStat sum(std::initializer_list<DirStat> parts) {
    DirStat total;
    for (const auto& p : parts) {
        total.bytes += p.bytes;
        total.files += p.files;
    }
    return total;
}

}  // namespace

TEST(HomeWalk, SplitPointsAddUpToTheHomeFolder) {
    FixtureHome f;
    SizeIndex index;
    ScanProgress progress;
    walkHome(f.home, f.rules(), index, progress);
    auto known = [&](const std::string& path) { return index.known(path).value_or(DirStat{-1, -1}); };
    auto loose = [&](const std::string& path) { return DirStat{test::allocatedBytes(path), 1}; };

    // Missing split points are stored as (0, 0).
    EXPECT_EQ(known(f.lib + "/Developer"), DirStat{});
    EXPECT_EQ(known(f.lib + "/Group Containers"), DirStat{});
    // Caches is no unit of Library: its children are, and its total is its loose files and theirs.
    EXPECT_EQ(known(f.caches), sum({loose(f.caches + "/cache-loose.bin"), known(f.caches + "/com.app"),
                                    known(f.caches + "/com.other")}));
    EXPECT_EQ(known(f.caches + "/com.app"), (DirStat{test::duBytes(f.caches + "/com.app"), 2}));
    EXPECT_EQ(known(f.lib),
              sum({loose(f.lib + "/lib-loose.txt"), known(f.lib + "/Preferences"),
                   known(f.lib + "/Application Support"), known(f.lib + "/Containers"), known(f.caches)}));
    // A loose file of home and the link to a folder (counted by its own blocks, never walked).
    EXPECT_EQ(index.known(f.home + "/to-documents"), std::nullopt);
    EXPECT_EQ(known(f.home), sum({loose(f.home + "/loose.txt"), loose(f.home + "/to-documents"),
                                  known(f.home + "/Projects"), known(f.home + "/Documents"),
                                  known(f.home + "/Pictures"), known(f.home + "/.hidden"), known(f.lib)}));

    // The whole matches du, less the split folders' own blocks, which no unit counts; the file
    // linked from Projects and Documents counts once.
    std::int64_t splitBlocks = 0;
    for (const std::string& split :
         {f.home, f.lib, f.lib + "/Application Support", f.lib + "/Containers", f.caches})
        splitBlocks += test::allocatedBytes(split);
    EXPECT_EQ(known(f.home).bytes + splitBlocks, test::duBytes(f.home));
    EXPECT_EQ(known(f.home).files, test::nonFolderEntries(f.home));
    EXPECT_EQ(known(f.home + "/Projects").bytes + known(f.home + "/Documents").bytes,
              test::duBytes({f.home + "/Projects", f.home + "/Documents"}));
    EXPECT_EQ(progress.files(), test::nonFolderEntries(f.home));
}

// Each file counts once towards the files scanned, whether a unit's walk meets it or it lies loose
// in the home folder or in one of the folders split into units.
TEST(HomeWalk, EveryFileCountsOnceWhereverItLies) {
    const std::vector<std::string> places = {"a.txt",
                                             ".h",
                                             "Documents/b",
                                             "Library/x",
                                             "Library/Caches/x",
                                             "Library/Caches/com.app/x",
                                             "Library/Application Support/x",
                                             "Library/Application Support/app/x",
                                             "Library/Containers/x",
                                             "Library/Group Containers/x",
                                             "Library/Developer/x"};
    auto counted = [](const std::vector<std::string>& files) {
        TempTree t;
        const std::string home = t.dir("home");
        for (const std::string& file : files) t.file("home/" + file, "x");
        SizeIndex index;
        ScanProgress progress;
        walkHome(home, WalkRules{}, index, progress);
        EXPECT_EQ(index.known(home).value_or(DirStat{}).files, progress.files());
        return progress.files();
    };
    for (const std::string& place : places) EXPECT_EQ(counted({place}), 1) << place;
    EXPECT_EQ(counted({"a.txt", ".h", "Documents/b"}), 3);
    EXPECT_EQ(counted(places), static_cast<std::int64_t>(places.size()));
}

TEST(HomeWalk, DetectsOnlyBelowVisibleTopLevelFolders) {
    FixtureHome f;
    SizeIndex index;
    ScanProgress progress;
    const HomeWalkResult r = walkHome(f.home, f.rules(), index, progress);
    EXPECT_EQ(paths(r.artifacts, f.home), (std::set<std::string>{"node_modules Projects/app/node_modules"}));
    EXPECT_EQ(paths(r.projects, f.home), (std::set<std::string>{"project Projects/app"}));
    EXPECT_EQ(paths(r.repos, f.home),
              (std::set<std::string>{".git Projects/app/.git", ".git Documents/notes/.git"}));
    EXPECT_TRUE(r.large.empty());
}

TEST(HomeWalk, RecordsAndWatchesReachTheIndex) {
    FixtureHome f;
    f.t.file("home/Documents/a/b/c/d/file", "deep");
    SizeIndex index;
    ScanProgress progress;
    WalkRules rules = f.rules();
    rules.grandchildrenWatch = {f.caches};
    walkHome(f.home, rules, index, progress);
    // Depth 3 and shallower; every child and grandchild of Caches; not deeper.
    EXPECT_TRUE(index.known(f.home + "/Documents/a/b"));
    EXPECT_FALSE(index.known(f.home + "/Documents/a/b/c"));
    EXPECT_TRUE(index.known(f.caches + "/com.app/sub"));
    EXPECT_FALSE(index.known(f.caches + "/com.app/sub/deeper"));

    SizeIndex plain;
    walkHome(f.home, f.rules(), plain, progress);
    EXPECT_FALSE(plain.known(f.caches + "/com.app/sub"));
}

TEST(HomeWalk, SkippedFoldersAreLeftOut) {
    FixtureHome f;
    SizeIndex index;
    ScanProgress progress;
    WalkRules rules = f.rules();
    rules.skip = {f.home + "/Projects"};
    const HomeWalkResult r = walkHome(f.home, rules, index, progress);
    EXPECT_FALSE(index.known(f.home + "/Projects"));
    EXPECT_TRUE(r.artifacts.empty());
    EXPECT_EQ(index.known(f.home + "/Documents")->bytes, test::duBytes(f.home + "/Documents"));
}

TEST(HomeWalk, ResultsComeInUnitOrder) {
    TempTree t;
    const std::string home = t.dir("home");
    // Many units of very different sizes, so that they finish out of order.
    for (int i = 0; i < 40; ++i) {
        const std::string unit = "home/u" + std::to_string(i);
        const std::string pad = t.dir(unit + "/pad");
        for (int j = 0; j < (i % 7) * 200; ++j)
            ::close(::creat((pad + "/" + std::to_string(j)).c_str(), 0644));
        t.file(unit + "/repo/.git/HEAD", "ref");
    }
    std::vector<std::string> expected;
    for (const auto& name : test::listingOrder(home)) expected.push_back(home + "/" + name + "/repo/.git");
    for (int run = 0; run < 3; ++run) {
        SizeIndex index;
        ScanProgress progress;
        WalkRules rules;
        const HomeWalkResult r = walkHome(home, rules, index, progress);
        std::vector<std::string> got;
        for (const auto& a : r.repos) got.push_back(a.path);
        EXPECT_EQ(got, expected);
    }
}

// Spread over threads, with the folders inside large units handed out, the walk leaves exactly
// what walking the units one after another leaves: the same index, and the same lists in the same
// order; a file linked from several units counts in the first of them in unit order.
TEST(HomeWalk, ParallelWalkEqualsTheSequentialOne) {
    FixtureHome f;
    f.t.filled("home/Projects/app/node_modules/m/big.bin", 300000);
    f.t.hardlink("home/Library/Caches/com.app/big-link.bin", "home/Projects/app/node_modules/m/big.bin");
    f.t.hardlink("home/Documents/big-link.bin", "home/Projects/app/node_modules/m/big.bin");
    f.t.hardlink("home/Projects/app/src/big-link.bin", "home/Projects/app/node_modules/m/big.bin");
    f.t.filled("home/Projects/app/src/large.bin", 200000);
    f.t.file("home/Projects/app/node_modules/m/node_modules/n/package.json", "{}");
    f.t.file("home/Projects/tool/Cargo.toml", "[package]");
    f.t.filled("home/Projects/tool/target/debug/app", 150000);
    f.t.file("home/Projects/tool/sub/package.json", "{}");
    f.t.file("home/Projects/tool/sub/.git/HEAD", "ref");
    f.t.filled("home/Library/Application Support/Big/blob", 120000);
    f.t.file("home/Library/Application Support/Big/a/b/c", "c");
    f.t.file("home/Documents/skipped/inside", "x");
    std::string deep = "home/Projects/deep";
    for (int i = 0; i < 40; ++i) {  // deeper than the descriptors one walk keeps open
        f.t.filled(deep + "/f", 100 + i);
        f.t.file(deep + "/p/package.json", "{}");
        deep += "/d";
    }
    WalkRules rules = f.rules();
    rules.largeFile = 100000;
    rules.watch = {f.home + "/Projects/tool/sub"};
    rules.childrenWatch = {f.caches};
    rules.grandchildrenWatch = {f.lib + "/Application Support"};
    rules.skip = {f.home + "/Documents/skipped"};

    SizeIndex sequentialIndex;
    ScanProgress sequentialProgress;
    const HomeWalkResult sequential =
        walkHome(f.home, rules, sequentialIndex, sequentialProgress, HomeWalkPlan{1, false});
    ASSERT_EQ(sequential.large.size(), 4u);  // big.bin once, large.bin, blob, app
    ASSERT_FALSE(sequential.artifacts.empty());
    for (const HomeWalkPlan plan :
         {HomeWalkPlan{1, true}, HomeWalkPlan{3, true}, HomeWalkPlan{8, false}, HomeWalkPlan{}}) {
        SizeIndex index;
        ScanProgress progress;
        const HomeWalkResult r = walkHome(f.home, rules, index, progress, plan);
        const std::string label =
            std::to_string(plan.threads) + (plan.splitAll ? " threads, split everywhere" : " threads");
        EXPECT_EQ(r.large, sequential.large) << label;
        EXPECT_EQ(r.artifacts, sequential.artifacts) << label;
        EXPECT_EQ(r.repos, sequential.repos) << label;
        EXPECT_EQ(r.projects, sequential.projects) << label;
        EXPECT_EQ(index.snapshot(), sequentialIndex.snapshot()) << label;
        EXPECT_EQ(index.inodes().size(), sequentialIndex.inodes().size()) << label;
        EXPECT_EQ(progress.files(), sequentialProgress.files()) << label;
    }
    // Every file but the one in the skipped folder, the linked one at each of its four sightings.
    EXPECT_EQ(sequentialIndex.known(f.home)->files, test::nonFolderEntries(f.home) - 1);
}

// Files lying loose in the split folders are large files too, among the units' in listing order,
// and go through the units' hard-link set: a file linked twice loose, or loose and in a unit,
// counts and is reported once, however the walk is spread.
TEST(HomeWalk, LooseFilesAreLargeFilesAndCountOnce) {
    TempTree t;
    const std::string home = t.dir("home");
    t.filled("home/big-a.bin", 40000);
    t.filled("home/big-b.bin", 50000);
    t.hardlink("home/big-b-again.bin", "home/big-b.bin");
    t.hardlink("home/Documents/big-b-link.bin", "home/big-b.bin");
    t.filled("home/Projects/in-unit.bin", 40000);
    t.filled("home/small.txt", 100);
    t.filled("home/Library/lib-big.bin", 40000);
    t.filled("home/Library/Caches/cache-big.bin", 40000);
    t.file("home/Library/Caches/com.app/x", "x");
    WalkRules rules;
    rules.largeFile = 32768;

    std::vector<std::string> expected;
    bool linkSeen = false;
    for (const std::string& name : test::listingOrder(home)) {
        if (name == "big-a.bin" || (name.starts_with("big-b") && !std::exchange(linkSeen, true)))
            expected.push_back(home + "/" + name);
        if (name == "Projects") expected.push_back(home + "/Projects/in-unit.bin");
    }
    expected.push_back(home + "/Library/lib-big.bin");
    expected.push_back(home + "/Library/Caches/cache-big.bin");

    for (const HomeWalkPlan plan : {HomeWalkPlan{1, false}, HomeWalkPlan{8, true}, HomeWalkPlan{}}) {
        const std::string label =
            std::to_string(plan.threads) + (plan.splitAll ? " threads, split" : " threads");
        SizeIndex index;
        ScanProgress progress;
        const HomeWalkResult r = walkHome(home, rules, index, progress, plan);
        std::vector<std::string> got;
        for (const FileHit& f : r.large) got.push_back(f.path);
        EXPECT_EQ(got, expected) << label;
        for (const FileHit& f : r.large) {
            EXPECT_EQ(f.bytes, test::allocatedBytes(f.path)) << f.path;
            EXPECT_EQ(f.size, static_cast<std::int64_t>(std::filesystem::file_size(f.path))) << f.path;
        }
        const std::int64_t splitBlocks = test::allocatedBytes(home) +
                                         test::allocatedBytes(home + "/Library") +
                                         test::allocatedBytes(home + "/Library/Caches");
        EXPECT_EQ(index.known(home)->bytes + splitBlocks, test::duBytes(home)) << label;
        EXPECT_EQ(index.known(home)->files, test::nonFolderEntries(home)) << label;
    }
}

// A file system mounted inside the home folder is not the home folder's (as du -x): neither a unit
// nor a split folder on another device, nor a file mounted loose in one, counts.
TEST(HomeWalk, OtherDevicesAreNotCounted) {
    TempTree t;
    const std::string home = t.dir("home");
    t.filled("home/here.bin", 5000);
    t.filled("home/Documents/d.txt", 3000);
    t.dir("home/mnt");
    t.file("home/mounted-file");
    t.dir("home/Library/Caches");
    const std::string other = t.dir("other");
    bool mounted = false;
    SizeIndex index;
    std::int64_t du = -1;
    // In a private mount namespace of one thread (and the walk's threads it starts).
    std::thread([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        for (const std::string& at : {home + "/mnt", home + "/Library/Caches", other})
            if (::mount("none", at.c_str(), "tmpfs", 0, nullptr) != 0) return;
        t.filled("home/mnt/x", 100000);
        t.filled("home/Library/Caches/loose.bin", 20000);
        t.filled("home/Library/Caches/com.app/blob", 70000);
        t.filled("other/y", 30000);
        if (::mount((other + "/y").c_str(), (home + "/mounted-file").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return;
        mounted = true;
        ScanProgress progress;
        walkHome(home, WalkRules{}, index, progress);
        du = test::duBytes(home);
    }).join();
    if (!mounted) GTEST_SKIP() << "no private mounts here (needs root)";
    EXPECT_EQ(index.known(home)->files, 2);
    EXPECT_EQ(index.known(home)->bytes + test::allocatedBytes(home) + test::allocatedBytes(home + "/Library"),
              du);
    EXPECT_FALSE(index.known(home + "/mnt"));
    EXPECT_EQ(index.known(home + "/Library/Caches"), DirStat{});
    EXPECT_FALSE(index.known(home + "/Library/Caches/com.app"));
}

// The rules' mount points are other devices known without asking them: a unit, a split folder and
// a loose entry among them count nothing, and nothing below them is recorded. Plain folders stand
// in for them (a mount that hangs is tried by the scan's own test).
TEST(HomeWalk, MountPointsInTheRulesAreLeftAlone) {
    FixtureHome f;
    WalkRules rules = f.rules();
    rules.mounts =
        MountPoints({f.home + "/Projects", f.caches, f.home + "/loose.txt", f.lib + "/Containers"});
    for (const HomeWalkPlan plan : {HomeWalkPlan{1, false}, HomeWalkPlan{8, true}}) {
        SizeIndex index;
        ScanProgress progress;
        const HomeWalkResult r = walkHome(f.home, rules, index, progress, plan);
        EXPECT_EQ(paths(r.repos, f.home), (std::set<std::string>{".git Documents/notes/.git"}))
            << plan.threads;
        for (const std::string& left :
             {f.home + "/Projects", f.home + "/Projects/app", f.caches + "/com.app"})
            EXPECT_FALSE(index.known(left)) << left;
        EXPECT_EQ(index.known(f.caches), DirStat{});
        EXPECT_EQ(index.known(f.lib + "/Containers"), DirStat{});
        EXPECT_EQ(index.known(f.home)->files, test::nonFolderEntries(f.home) -
                                                  test::nonFolderEntries(f.home + "/Projects") -
                                                  test::nonFolderEntries(f.caches) - 1);
    }
}

// A split folder that is a link to a folder elsewhere counts as a link, as any other loose entry.
TEST(HomeWalk, ASplitFolderThatIsALinkIsNotFollowed) {
    TempTree t;
    const std::string home = t.dir("home");
    t.filled("elsewhere/Caches/com.app/blob", 50000);
    t.symlink("home/Library", "../elsewhere");
    SizeIndex index;
    ScanProgress progress;
    walkHome(home, WalkRules{}, index, progress);
    EXPECT_EQ(index.known(home), (DirStat{test::allocatedBytes(home + "/Library"), 1}));
    EXPECT_EQ(index.known(home + "/Library"), DirStat{});
    EXPECT_FALSE(index.known(home + "/Library/Caches/com.app"));
}

// A project deeper than a path can name, walked at the default settings and split everywhere.
TEST(HomeWalk, TreesDeeperThanAPathAreMeasuredWhole) {
    TempTree t;
    const std::string home = t.dir("home");
    const test::DeepChain chain(t.dir("home/Projects"));
    WalkRules rules;
    rules.recordDepth = 3;
    SizeIndex sequentialIndex;
    ScanProgress sequentialProgress;
    const HomeWalkResult sequential =
        walkHome(home, rules, sequentialIndex, sequentialProgress, HomeWalkPlan{1, false});
    EXPECT_EQ(sequentialIndex.known(home + "/Projects")->bytes, test::duBytes(home + "/Projects"));
    EXPECT_EQ(sequential.artifacts.size(), 2u);
    for (const HomeWalkPlan plan : {HomeWalkPlan{}, HomeWalkPlan{8, true}}) {
        SizeIndex index;
        ScanProgress progress;
        const HomeWalkResult r = walkHome(home, rules, index, progress, plan);
        EXPECT_EQ(r.artifacts, sequential.artifacts) << plan.threads;
        EXPECT_EQ(r.repos, sequential.repos) << plan.threads;
        EXPECT_EQ(r.projects, sequential.projects) << plan.threads;
        EXPECT_EQ(index.snapshot(), sequentialIndex.snapshot()) << plan.threads;
    }
}

TEST(HomeWalk, CancelledWalkSkipsUnitsNotYetStarted) {
    FixtureHome f;
    SizeIndex index;
    ScanProgress progress;
    progress.cancel();
    const HomeWalkResult r = walkHome(f.home, f.rules(), index, progress);
    EXPECT_TRUE(r.artifacts.empty() && r.repos.empty() && r.projects.empty() && r.large.empty());
    EXPECT_FALSE(index.known(f.home + "/Projects"));
    // The split totals still close over what was gathered: the loose files alone, which were read
    // before the walks were to start, and counted.
    EXPECT_EQ(index.known(f.home)->files, 4);
    EXPECT_EQ(progress.files(), 4);
}

TEST(ParallelFor, RunsEveryIndexOnceOnAnyThreadCount) {
    for (unsigned threads : {0u, 1u, 3u, 64u}) {
        std::vector<std::atomic<int>> seen(100);
        parallelFor(seen.size(), threads, [&](std::size_t i) { seen[i]++; });
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](auto& s) { return s == 1; })) << threads;
    }
    parallelFor(0, 4, [](std::size_t) { FAIL(); });
    EXPECT_GT(metadataThreads(), 1u);
}
