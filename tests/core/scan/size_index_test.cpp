#include <gtest/gtest.h>

#include <set>
#include <string>

#include "disk_facts.hpp"
#include "recorded_below.hpp"
#include "scan/mount_points.hpp"
#include "scan/progress.hpp"
#include "scan/size_index.hpp"
#include "scan/walk.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::recordedBelow;
using brimvale::test::TempTree;

TEST(SizeIndex, MeasuresOnAMissAndKeepsWhatItStored) {
    TempTree t;
    const std::string root = t.dir("r");
    t.filled("r/a/b/file", 5000);
    t.filled("r/c/file", 9000);
    SizeIndex index;

    EXPECT_EQ(index.known(root), std::nullopt);
    const DirStat measured = index.stat(root);
    EXPECT_EQ(measured, (DirStat{test::duBytes(root), 2}));
    EXPECT_EQ(index.known(root), measured);
    EXPECT_EQ(index.known(root + "/a"), std::nullopt);  // sub-folder records are dropped
    EXPECT_EQ(index.size(root + "/c"), test::duBytes(root + "/c"));

    // A path lstat cannot reach is (0, 0) and not stored, so a later call tries again.
    EXPECT_EQ(index.stat(t.path("later")), DirStat{});
    EXPECT_EQ(index.known(t.path("later")), std::nullopt);
    t.filled("later", 100);
    EXPECT_EQ(index.stat(t.path("later")).files, 1);

    // A stored value wins over the disk until it is replaced.
    index.store(root, {1, 1});
    EXPECT_EQ(index.stat(root), (DirStat{1, 1}));
    index.merge({{root, DirStat{2, 2}}, {"/elsewhere", DirStat{3, 3}}});
    EXPECT_EQ(index.known(root), (DirStat{2, 2}));
    EXPECT_EQ(index.snapshot().size(), 4u);
}

TEST(SizeIndex, WalkRecordsToADepthAndReportsProgress) {
    TempTree t;
    const std::string root = t.dir("r");
    t.filled("r/a/b/c/file", 5000);
    t.filled("r/x/file", 100);
    ScanProgress progress;
    SizeIndex index(&progress);
    index.walk(root, 2);
    const FolderRecords map = index.snapshot();
    EXPECT_EQ(recordedBelow(map, root), (std::set<std::string>{".", "a", "x", "a/b"}));
    EXPECT_EQ(map.at(root), (DirStat{test::duBytes(root), 2}));
    EXPECT_EQ(map.at(root + "/a/b"), (DirStat{test::duBytes(root + "/a/b"), 1}));
    EXPECT_EQ(progress.files(), 2);
}

// A path at or below one of the index's mount points measures (0, 0) and is not stored; a
// measurement of a folder above one leaves it out.
TEST(SizeIndex, MountPointsAreNeitherMeasuredNorEntered) {
    TempTree t;
    const std::string root = t.dir("r");
    t.filled("r/mnt/file", 5000);
    t.filled("r/own", 3000);
    SizeIndex index(nullptr, MountPoints({root + "/mnt"}));
    for (const std::string& covered : {root + "/mnt", root + "/mnt/file"}) {
        EXPECT_EQ(index.stat(covered), DirStat{}) << covered;
        EXPECT_EQ(index.known(covered), std::nullopt) << covered;
    }
    EXPECT_EQ(index.stat(root), (DirStat{test::duBytes(root) - test::duBytes(root + "/mnt"), 1}));
    index.walk(root + "/mnt", 2);
    EXPECT_EQ(index.known(root + "/mnt"), std::nullopt);
}
