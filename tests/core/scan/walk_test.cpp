#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "deep_chain.hpp"
#include "disk_facts.hpp"
#include "recorded_below.hpp"
#include "scan/inode_set.hpp"
#include "scan/mount_points.hpp"
#include "scan/progress.hpp"
#include "scan/walk.hpp"
#include "support/temp_tree.hpp"
#include "util/shortage.hpp"

using namespace brimvale;
using brimvale::test::recordedBelow;
using brimvale::test::TempTree;

namespace {

using Walker = UnitOutput (*)(const std::string&, int, std::uint8_t, const WalkRules&, bool, InodeSet&,
                              ScanProgress*);

// The descriptor walk on three threads, handing off every sub-folder it can: the most joins.
UnitOutput splitEverywhere(const std::string& root, int baseDepth, std::uint8_t childMode,
                           const WalkRules& rules, bool detect, InodeSet& inodes, ScanProgress* progress) {
    return walkTreeParallel(root, baseDepth, childMode, rules, detect, inodes, progress, 3, true);
}

// Every behaviour of the walk is checked on every traversal: the descriptor walk the engine uses,
// the same spread over threads, and the fts walk they must match.
class Walk : public testing::TestWithParam<Walker> {
  protected:
    UnitOutput walk(const std::string& root, const WalkRules& rules = {}, bool detect = false,
                    ScanProgress* progress = nullptr, int baseDepth = 0, std::uint8_t childMode = 0) {
        InodeSet inodes;
        return GetParam()(root, baseDepth, childMode, rules, detect, inodes, progress);
    }
};

std::set<std::string> kindsAndPaths(const std::vector<Artifact>& list, const std::string& root) {
    std::set<std::string> out;
    for (const auto& a : list) out.insert(a.kind + " " + a.path.substr(root.size()));
    return out;
}

// A project tree with the cases the detection and the size rules must get right.
struct ProjectTree {
    TempTree t;
    std::string root = t.dir("tree");
    ProjectTree() {
        t.file("tree/package.json", "{}");  // at the root: the root is no project
        t.filled("tree/docs/a.bin", 9000);
        t.hardlink("tree/docs/a-again.bin", "tree/docs/a.bin");      // inside one folder
        t.hardlink("tree/java/a-elsewhere.bin", "tree/docs/a.bin");  // across two top-level folders
        t.symlink("tree/to-docs", "docs");
        t.symlink("tree/dangling", "nowhere");
        t.file("tree/java/pom.xml", "<project/>");
        t.filled("tree/java/target/classes/A.class", 3000);
        t.filled("tree/rust/target/debug/app", 5000);  // no pom.xml, Cargo.toml or build.sbt beside it
        t.file("tree/web/package.json", "{}");
        t.filled("tree/web/node_modules/left-pad/index.js", 7000);
        t.file("tree/web/node_modules/left-pad/package.json", "{}");
        t.filled("tree/web/node_modules/left-pad/node_modules/inner/index.js", 100);
        t.file("tree/web/node_modules/.git/HEAD", "ref");
        t.file("tree/web/app/package.json", "{}");
        t.file("tree/web/app/src/main.js", "x");
        t.file("tree/repo/.git/HEAD", "ref");
        t.file("tree/deep/x/y/z/.git/HEAD", "ref");
        t.file("tree/deep/x/y/z/README", "read me");
        t.dir("tree/empty");
        t.file("tree/zero");
    }
};

// Rules that use every feature on a ProjectTree.
WalkRules everyRule(const std::string& root) {
    WalkRules rules;
    rules.recordDepth = 2;
    rules.lookupDepth = 3;
    rules.largeFile = 4096;
    rules.watch = {root + "/deep/x"};
    rules.childrenWatch = {root + "/java"};
    rules.grandchildrenWatch = {root + "/web"};
    rules.skip = {root + "/rust/target"};
    return rules;
}

}  // namespace

TEST_P(Walk, TotalsMatchDuAndDetectionFollowsTheRules) {
    ProjectTree p;
    WalkRules rules;
    rules.recordDepth = 1;
    const UnitOutput out = walk(p.root, rules, true);

    EXPECT_EQ(out.total.bytes, test::duBytes(p.root));
    EXPECT_EQ(out.total.files, test::nonFolderEntries(p.root));

    EXPECT_EQ(kindsAndPaths(out.artifacts, p.root),
              (std::set<std::string>{"target /java/target", "node_modules /web/node_modules"}));
    EXPECT_EQ(kindsAndPaths(out.repos, p.root),
              (std::set<std::string>{".git /repo/.git", ".git /deep/x/y/z/.git"}));
    ASSERT_EQ(kindsAndPaths(out.projects, p.root),
              (std::set<std::string>{"project /java", "project /web", "project /web/app"}));
    // Post-order: the nested project is finished before the one that holds it.
    auto at = [&](const std::string& path) {
        return std::find_if(out.projects.begin(), out.projects.end(),
                            [&](auto& a) { return a.path == path; });
    };
    EXPECT_LT(at(p.root + "/web/app"), at(p.root + "/web"));
    for (const auto& a : out.artifacts) EXPECT_EQ(a.bytes, test::duBytes(a.path)) << a.path;
    for (const auto& a : out.repos) EXPECT_EQ(a.bytes, test::duBytes(a.path)) << a.path;

    // Depth 1 and the root are recorded, and so is every repository's working folder.
    const std::set<std::string> expected = {".",    "docs", "java",  "rust",      "web",
                                            "repo", "deep", "empty", "deep/x/y/z"};
    EXPECT_EQ(recordedBelow(out.records, p.root), expected);
    for (const auto& [path, stat] : out.records) {
        EXPECT_EQ(stat.files, test::nonFolderEntries(path)) << path;
        // The linked file's bytes go to whichever of docs and java was walked first.
        if (path != p.root + "/docs" && path != p.root + "/java") {
            EXPECT_EQ(stat.bytes, test::duBytes(path)) << path;
        }
    }
    EXPECT_EQ(out.records.at(p.root + "/docs").bytes + out.records.at(p.root + "/java").bytes,
              test::duBytes({p.root + "/docs", p.root + "/java"}));
}

TEST_P(Walk, WithoutDetectionNothingIsRecognised) {
    ProjectTree p;
    const UnitOutput out = walk(p.root, WalkRules{}, false);
    EXPECT_TRUE(out.artifacts.empty());
    EXPECT_TRUE(out.repos.empty());
    EXPECT_TRUE(out.projects.empty());
    EXPECT_EQ(recordedBelow(out.records, p.root), std::set<std::string>{"."});
}

TEST_P(Walk, HardLinksCountOncePerInodeSet) {
    ProjectTree p;
    InodeSet shared;
    const UnitOutput first = GetParam()(p.root + "/docs", 0, 0, WalkRules{}, false, shared, nullptr);
    EXPECT_EQ(first.total.files, 2);
    EXPECT_EQ(first.total.bytes,
              test::allocatedBytes(p.root + "/docs") + test::allocatedBytes(p.root + "/docs/a.bin"));
    // The same file seen again through a walk sharing the set adds no bytes but is still a file.
    const UnitOutput again = GetParam()(p.root + "/java", 0, 0, WalkRules{}, false, shared, nullptr);
    EXPECT_EQ(again.total.bytes,
              test::duBytes(p.root + "/java") - test::allocatedBytes(p.root + "/docs/a.bin"));
    EXPECT_EQ(again.total.files, test::nonFolderEntries(p.root + "/java"));
}

TEST_P(Walk, RootsThatAreNoFolders) {
    TempTree t;
    const std::string file = t.filled("file.bin", 5000);
    t.dir("folder/inside");
    const std::string link = t.symlink("link", "folder");

    UnitOutput out = walk(file);
    EXPECT_EQ(out.total, (DirStat{test::allocatedBytes(file), 1}));
    EXPECT_TRUE(out.records.empty());

    out = walk(link);  // measured as itself, never followed
    EXPECT_EQ(out.total, (DirStat{test::allocatedBytes(link), 1}));
    EXPECT_TRUE(out.records.empty());

    for (const std::string& missing : {t.path("missing"), std::string()}) {
        out = walk(missing);
        EXPECT_EQ(out, UnitOutput{}) << missing;
    }
}

TEST_P(Walk, RecordsFollowDepthWatchListsAndSkip) {
    TempTree t;
    const std::string r = t.dir("r");
    for (const char* f : {"r/a/a1/a11/f", "r/b/b1/b11/f", "r/c/c1/c11/c111/f", "r/s/s1/f", "r/d/d1/d11/f"})
        t.filled(f, 100);
    const std::string a11 = r + "/a/a1/a11", b = r + "/b", c = r + "/c", s = r + "/s";

    struct Case {
        const char* name;
        WalkRules rules;
        std::uint8_t childMode;
        std::set<std::string> recorded;
    };
    auto rules = [](int recordDepth, int lookupDepth, PathSet watch, PathSet children, PathSet grandchildren,
                    PathSet skip) {
        WalkRules w;
        w.recordDepth = recordDepth;
        w.lookupDepth = lookupDepth;
        w.watch = std::move(watch);
        w.childrenWatch = std::move(children);
        w.grandchildrenWatch = std::move(grandchildren);
        w.skip = std::move(skip);
        return w;
    };
    const std::vector<Case> cases = {
        {"root only", rules(0, 0, {}, {}, {}, {}), 0, {"."}},
        {"depth two",
         rules(2, 0, {}, {}, {}, {}),
         0,
         {".", "a", "b", "c", "s", "d", "a/a1", "b/b1", "c/c1", "s/s1", "d/d1"}},
        {"watch lists",
         rules(0, 9, {a11, s}, {b}, {c}, {s}),
         0,
         {".", "a/a1/a11", "b/b1", "c/c1", "c/c1/c11", "s"}},
        {"lookups stop at their depth",
         rules(0, 1, {a11}, {b}, {c}, {}),
         0,
         {".", "b/b1", "c/c1", "c/c1/c11"}},
        {"children of the root", rules(0, 0, {}, {}, {}, {}), 1, {".", "a", "b", "c", "s", "d"}},
        {"grandchildren of the root",
         rules(0, 0, {}, {}, {}, {}),
         2,
         {".", "a", "b", "c", "s", "d", "a/a1", "b/b1", "c/c1", "s/s1", "d/d1"}},
        // A children-watched folder inside a grandchildren-watched one carries the watch on.
        {"nested watches",
         rules(0, 9, {}, {c + "/c1/c11"}, {c}, {}),
         0,
         {".", "c/c1", "c/c1/c11", "c/c1/c11/c111"}},
    };
    for (const auto& k : cases) {
        const UnitOutput out = walk(r, k.rules, false, nullptr, 0, k.childMode);
        EXPECT_EQ(recordedBelow(out.records, r), k.recorded) << k.name;
        const bool skipped = k.rules.skip.count(s) > 0;
        // A skipped folder counts its own blocks only, and is still recorded when asked.
        const std::int64_t skippedContent = skipped ? test::duBytes(s) - test::allocatedBytes(s) : 0;
        EXPECT_EQ(out.total.bytes, test::duBytes(r) - skippedContent) << k.name;
        EXPECT_EQ(out.total.files, skipped ? 4 : 5) << k.name;
        if (skipped) {
            EXPECT_EQ(out.records.at(s), (DirStat{test::allocatedBytes(s), 0}));
        }
    }
}

TEST_P(Walk, LargeFilesByExactAllocatedBytes) {
    TempTree t;
    const std::string root = t.dir("big");
    const std::int64_t threshold = 20'000'000;
    struct stat folder {};
    ASSERT_EQ(::stat(root.c_str(), &folder), 0);
    const std::int64_t block = folder.st_blksize;
    const std::int64_t above = (threshold + block - 1) / block * block;  // the first allocation reaching it
    auto allocate = [&](const char* name, std::int64_t bytes, std::int64_t length) {
        const std::string path = t.path(std::string("big/") + name);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        EXPECT_EQ(::ftruncate(fd, length), 0);
        EXPECT_EQ(::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, bytes), 0);
        ::close(fd);
        return path;
    };
    // Allocated bytes decide, whatever the logical length says.
    const std::string reported = allocate("reported", above, 10);
    const std::string below = allocate("below", above - block, 30'000'000);
    const std::string sparse = t.path("big/sparse");
    ::close(::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(::truncate(sparse.c_str(), 90'000'000), 0);
    t.hardlink("big/reported-again", "big/reported");
    t.age("big/reported", 86'400);
    ASSERT_GE(test::allocatedBytes(reported), threshold);
    ASSERT_LT(test::allocatedBytes(below), threshold);

    WalkRules rules;
    rules.largeFile = threshold;
    const UnitOutput out = walk(root, rules);
    ASSERT_EQ(out.large.size(), 1u);  // the second link has no bytes of its own
    const FileHit& hit = out.large[0];
    struct stat st {};
    ASSERT_EQ(::lstat(reported.c_str(), &st), 0);
    EXPECT_TRUE(hit.path == reported || hit.path == t.path("big/reported-again"));
    EXPECT_EQ(hit.bytes, test::allocatedBytes(reported));
    EXPECT_EQ(hit.size, 10);
    EXPECT_EQ(hit.inode, st.st_ino);
    EXPECT_EQ(hit.modified, Date{st.st_mtim.tv_sec});
    EXPECT_EQ(hit.accessed, Date{st.st_atim.tv_sec});

    rules.largeFile = test::allocatedBytes(reported) + 1;
    EXPECT_TRUE(walk(root, rules).large.empty());
    rules.largeFile = test::allocatedBytes(below);
    EXPECT_EQ(walk(root, rules).large.size(), 2u);
    rules.largeFile = 0;
    EXPECT_TRUE(walk(root, rules).large.empty());
}

TEST_P(Walk, CancelledWalkStopsWithin8192FilesAndCountsNothing) {
    TempTree t;
    const std::string root = t.dir("many");
    for (int folder = 0; folder < 4; ++folder) {
        const std::string dir = t.dir("many/d" + std::to_string(folder));
        for (int i = 0; i < 5000; ++i) ::close(::creat((dir + "/" + std::to_string(i)).c_str(), 0644));
    }
    ScanProgress running;
    UnitOutput out = walk(root, WalkRules{}, false, &running);
    EXPECT_EQ(out.total.files, 20000);
    EXPECT_EQ(running.files(), 20000);  // the remainder is reported at the end

    ScanProgress cancelled;
    cancelled.cancel();
    WalkRules rules;
    rules.recordDepth = 1;
    out = walk(root, rules, false, &cancelled);
    EXPECT_EQ(out.total, DirStat{});
    // Each piece of a walk spread over threads stops at its first look; none is started after.
    if (GetParam() == &splitEverywhere)
        EXPECT_LE(cancelled.files(), 8192);
    else
        EXPECT_EQ(cancelled.files(), 8192);
    // Folders finished before the stop keep their records; the open ones are not recorded.
    EXPECT_LE(out.records.size(), 1u);
    EXPECT_EQ(out.records.count(root), 0u);
}

TEST_P(Walk, OtherDevicesAndCyclesAreNotEntered) {
    TempTree t;
    const std::string root = t.dir("tree");
    t.filled("tree/file", 4000);
    t.dir("tree/mnt");
    t.dir("tree/loop/back");
    const Walker walker = GetParam();
    // In a private mount namespace of one thread: a file system of its own at mnt and the tree
    // mounted again below itself. Both vanish with the thread.
    bool mounted = false;
    UnitOutput out;
    std::int64_t du = -1;
    std::thread([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", (root + "/mnt").c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount(root.c_str(), (root + "/loop/back").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return;
        mounted = true;
        t.filled("tree/mnt/elsewhere", 100000);
        WalkRules rules;
        rules.recordDepth = 9;
        InodeSet inodes;
        out = walker(root, 0, 0, rules, false, inodes, nullptr);
        du = test::duBytes(root);
    }).join();
    if (!mounted) GTEST_SKIP() << "no private mounts here (needs root)";
    EXPECT_EQ(out.total.files, 1);
    // The mount point counts its own blocks; the folder that holds the tree again counts nothing.
    EXPECT_EQ(out.records.at(root + "/mnt").files, 0);
    EXPECT_EQ(out.records.count(root + "/loop/back"), 0u);
    EXPECT_EQ(out.records.at(root + "/loop"), (DirStat{test::allocatedBytes(root + "/loop"), 0}));
    EXPECT_EQ(out.total.bytes, du);
}

// The rules' mount points are known by path alone and taken for other devices: not counted, not
// recorded, not looked at to confirm a build folder; a root among them, or below one, is not walked.
// Plain folders stand in for them here: a mount that hangs is tried by the scan's own test.
TEST_P(Walk, MountPointsInTheRulesAreLeftAlone) {
    TempTree t;
    const std::string root = t.dir("tree");
    t.filled("tree/file", 4000);
    t.filled("tree/mnt/inside", 100000);
    t.filled("tree/mounted-file", 30000);
    t.filled("tree/java/pom.xml", 100);
    t.filled("tree/java/target/A.class", 3000);
    t.filled("tree/web/node_modules/x/index.js", 5000);
    WalkRules rules;
    rules.recordDepth = 9;
    rules.mounts = MountPoints({root + "/mnt", root + "//mounted-file", root + "/java/pom.xml/"});
    const UnitOutput out = walk(root, rules, true);
    EXPECT_EQ(out.total.files, 3);
    EXPECT_EQ(out.total.bytes, test::duBytes(root) - test::duBytes({root + "/mnt", root + "/mounted-file",
                                                                    root + "/java/pom.xml"}));
    EXPECT_EQ(
        recordedBelow(out.records, root),
        (std::set<std::string>{".", "java", "java/target", "web", "web/node_modules", "web/node_modules/x"}));
    EXPECT_EQ(kindsAndPaths(out.artifacts, root), (std::set<std::string>{"node_modules /web/node_modules"}));
    for (const std::string& covered : {root + "/mnt", root + "/mnt/deeper"}) {
        const UnitOutput none = walk(covered, rules);
        EXPECT_EQ(none, UnitOutput{}) << covered;
    }
}

INSTANTIATE_TEST_SUITE_P(Traversals, Walk, testing::Values(&walkTree, &walkTreeFts, &splitEverywhere),
                         [](const testing::TestParamInfo<Walker>& info) {
                             return info.param == &walkTree      ? std::string("Descriptors")
                                    : info.param == &walkTreeFts ? std::string("Fts")
                                                                 : std::string("Parallel");
                         });

// The two traversals give the same output, entry for entry and in the same order.
TEST(WalkTraversals, AgreeExactly) {
    ProjectTree p;
    p.t.filled("tree/web/big.bin", 300000);
    p.t.hardlink("tree/rust/big-again.bin", "tree/web/big.bin");
    const WalkRules rules = everyRule(p.root);
    for (const std::string& root :
         {p.root, p.root + "/", p.root + "/web", p.root + "/docs/a.bin", p.root + "/to-docs"}) {
        for (bool detect : {false, true}) {
            InodeSet a, b;
            const UnitOutput own = walkTree(root, 1, 1, rules, detect, a, nullptr);
            const UnitOutput reference = walkTreeFts(root, 1, 1, rules, detect, b, nullptr);
            EXPECT_EQ(own, reference) << root << (detect ? " with detection" : "");
            EXPECT_EQ(a.size(), b.size());
        }
    }
}

// The walk spread over threads gives walkTree's output exactly, whatever it hands off and however
// the threads meet: the file linked from two sub-folders counts at its first sighting in walk
// order, large files and the folder lists keep walk order, nested artifacts and projects are
// found once, and every folder's record includes what other threads measured below it.
TEST(WalkTraversals, ParallelAgreesExactly) {
    ProjectTree p;
    p.t.filled("tree/web/big.bin", 300000);
    p.t.hardlink("tree/rust/big-again.bin", "tree/web/big.bin");
    p.t.hardlink("tree/web/node_modules/left-pad/big-inside.bin", "tree/web/big.bin");
    p.t.filled("tree/rust/target/debug/huge.bin", 200000);
    p.t.file("tree/web/app/node_modules/x/package.json", "{}");
    std::string deep = "tree/deep/x/y/z";
    for (int i = 0; i < 30; ++i) {  // deeper than the descriptors one walk keeps open
        p.t.filled(deep + "/f", 100 + i);
        p.t.file(deep + "/side/pom.xml", "<project/>");
        deep += "/d";
    }
    const WalkRules rules = everyRule(p.root);
    for (const std::string& root : {p.root, p.root + "/", p.root + "/web", p.root + "/docs/a.bin"}) {
        for (bool detect : {false, true}) {
            InodeSet a;
            const UnitOutput reference = walkTree(root, 1, 1, rules, detect, a, nullptr);
            for (unsigned threads : {1u, 2u, 8u}) {
                for (bool splitAll : {true, false}) {
                    InodeSet b;
                    EXPECT_EQ(walkTreeParallel(root, 1, 1, rules, detect, b, nullptr, threads, splitAll),
                              reference)
                        << root << (detect ? " with detection on " : " on ") << threads << " threads"
                        << (splitAll ? ", split everywhere" : "");
                    EXPECT_EQ(a.size(), b.size());
                }
            }
        }
    }
    // Several roots with one inode set: as walkTree on each in turn.
    InodeSet a, b;
    std::vector<WalkRoot> roots = {{p.root + "/rust", 1, 0, true}, {p.root + "/web", 1, 0, true}};
    const UnitOutput rust = walkTree(roots[0].path, 1, 0, rules, true, a, nullptr);
    const UnitOutput web = walkTree(roots[1].path, 1, 0, rules, true, a, nullptr);
    const auto both = walkTrees(roots, rules, b, nullptr, {4, true, false});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], rust);
    EXPECT_EQ(both[1], web);
}

// Deeper than the descriptors a walk keeps open, with side folders to come back to, and again
// with hardly any descriptors left to the process.
TEST(WalkTraversals, DeepTreesAgreeEvenShortOfDescriptors) {
    TempTree t;
    std::string level = "deep";
    for (int i = 0; i < 70; ++i) {
        t.filled(level + "/f", 10 + i);
        t.file(level + "/side" + std::to_string(i) + "/x", "x");
        level += "/c";
    }
    const std::string root = t.path("deep");
    WalkRules rules;
    rules.recordDepth = 100;
    InodeSet a, b;
    const UnitOutput reference = walkTreeFts(root, 0, 0, rules, false, a, nullptr);
    EXPECT_EQ(reference.total.files, 140);
    EXPECT_EQ(reference.records.size(), 140u);
    EXPECT_EQ(walkTree(root, 0, 0, rules, false, b, nullptr), reference);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int open = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
    struct rlimit few = saved;
    few.rlim_cur = static_cast<rlim_t>(open + 6);
    const Shortage::Counts before = Shortage::counts();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    InodeSet c;
    const UnitOutput scarce = walkTree(root, 0, 0, rules, false, c, nullptr);
    InodeSet d;
    const UnitOutput scarceParallel = walkTreeParallel(root, 0, 0, rules, false, d, nullptr, 3, true);
    const Shortage::Counts scarceCounts = Shortage::counts();
    // With none to spare nothing can be read, and that is told. (A limit is on descriptor numbers:
    // the lowest free one is where none is left.)
    const int lowestFree = ::dup(STDERR_FILENO);
    ::close(lowestFree);
    few.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    InodeSet e;
    const UnitOutput none = walkTree(root, 0, 0, rules, false, e, nullptr);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(scarce, reference);
    EXPECT_EQ(scarceParallel, reference);
    EXPECT_EQ(scarceCounts.descriptors, before.descriptors);
    EXPECT_EQ(none.total.files, 0);
    EXPECT_GT(Shortage::counts().descriptors, scarceCounts.descriptors);
}

// Past PATH_MAX every folder is reached through its parent's descriptor, also when it is handed to
// another thread and when a build folder's conditions are checked, so the walk spread over threads
// still equals the one on one thread, and both equal du.
TEST(WalkTraversals, TreesDeeperThanAPathAgree) {
    TempTree t;
    const test::DeepChain chain(t.root());
    WalkRules rules;
    rules.recordDepth = 1000;
    rules.largeFile = 8192;
    InodeSet a;
    const UnitOutput reference = walkTree(chain.root, 0, 0, rules, true, a, nullptr);
    EXPECT_EQ(reference.total.bytes, test::duBytes(chain.root));
    EXPECT_EQ(reference.total.files, chain.files);
    EXPECT_EQ(reference.records.size(), 1u + test::DeepChain::kLevels + 12 + 3);
    const std::string bottom = reference.projects.empty() ? "" : reference.projects[0].path;
    EXPECT_GT(bottom.size(), 4096u);
    EXPECT_EQ(kindsAndPaths(reference.artifacts, bottom),
              (std::set<std::string>{"node_modules /node_modules", "target /target"}));
    EXPECT_EQ(kindsAndPaths(reference.repos, bottom), (std::set<std::string>{".git /.git"}));
    ASSERT_EQ(reference.large.size(), 2u);
    for (unsigned threads : {1u, 8u}) {
        InodeSet b;
        EXPECT_EQ(walkTreeParallel(chain.root, 0, 0, rules, true, b, nullptr, threads, true), reference)
            << threads << " threads";
        EXPECT_EQ(b.size(), a.size());
    }
}
