#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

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
    EXPECT_EQ(progress.files(), test::nonFolderEntries(f.home) - 4);  // less the four loose files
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

TEST(HomeWalk, CancelledWalkSkipsUnitsNotYetStarted) {
    FixtureHome f;
    SizeIndex index;
    ScanProgress progress;
    progress.cancel();
    const HomeWalkResult r = walkHome(f.home, f.rules(), index, progress);
    EXPECT_TRUE(r.artifacts.empty() && r.repos.empty() && r.projects.empty() && r.large.empty());
    EXPECT_EQ(progress.files(), 0);
    EXPECT_FALSE(index.known(f.home + "/Projects"));
    // The split totals still close over what was gathered: the loose files alone.
    EXPECT_EQ(index.known(f.home)->files, 4);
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
