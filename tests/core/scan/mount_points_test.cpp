/*
 * Checks how a set of mount points answers for paths at, below and above them, comparing whole
 * path components and ignoring doubled or trailing slashes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/mount_points.hpp"

using namespace brimvale;

TEST(MountPoints, CoverThemselvesAndWhatLiesBelow) {
    const MountPoints mounts({"/home/al/mnt", "/home/al/Library/Caches/x", "/srv//share/"});
    struct Case {
        const char* path;
        bool covered, within;
    };
    // A mount is covered but not within: within holds just for folders above one. "/home/al/mnt2"
    // shares the letters of a mount, not its component, so it is neither.
    for (const Case& c : std::vector<Case>{{"/home/al/mnt", true, false},
                                           {"/home/al/mnt/a/b", true, false},
                                           {"/home/al/mnt2", false, false},
                                           {"/home/al//mnt/", true, false},
                                           {"/home/al", false, true},
                                           {"/home/al/Library", false, true},
                                           {"/srv/share", true, false},
                                           {"/", false, true},
                                           {"relative/mnt", false, false}}) {
        EXPECT_EQ(mounts.covers(c.path), c.covered) << c.path;
        EXPECT_EQ(mounts.within(c.path), c.within) << c.path;
    }
    // Library is not named, as its mount lies two levels further down.
    EXPECT_EQ(mounts.namesIn("/home/al"), std::vector<std::string>{"mnt"});
    EXPECT_EQ(mounts.namesIn("/srv/"), std::vector<std::string>{"share"});
    EXPECT_TRUE(mounts.namesIn("/home").empty());
    EXPECT_FALSE(MountPoints().covers("/"));
}
