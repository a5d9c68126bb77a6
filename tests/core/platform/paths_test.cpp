/*
 * Pins down path handling as work on text: the paths named here need not exist, and the home
 * folder is passed in by the caller. Standardizing rewrites a path, while the standard-form check
 * only accepts or refuses one. The containment and home-form cases share one rule, that a prefix
 * counts only up to a whole component.
 */
#include <gtest/gtest.h>

#include "util/paths.hpp"

using namespace brimvale;

TEST(Paths, Standardize) {
    // In "a/../../b" the first ".." cancels "a" and the second has nothing left to cancel, so a
    // relative path keeps it; at the root it is dropped.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/a//b/./c/", "/a/b/c"},           {"/a/b/../c", "/a/c"}, {"/../x", "/x"},  {"/", "/"},
        {"~/Library", "/Users/al/Library"}, {"~", "/Users/al"},    {"~x/y", "~x/y"}, {"a/../../b", "../b"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(Paths::standardize(in, "/Users/al"), out) << in;
}

TEST(Paths, StandardFormOnly) {
    using namespace std::string_literals;
    // The s suffix keeps the text after the NUL; a plain literal would end at "/Users/al/x" and
    // count as standard.
    const std::pair<std::string, bool> cases[] = {
        {"/Users/al/Pictures/A.photoslibrary", true},
        {"/", true},
        {"/Users/al/../elsewhere/A.photoslibrary", false},
        {"/Users/al//Pictures", false},
        {"/Users/al/./Pictures", false},
        {"/Users/al/", false},
        {"Pictures/A.photoslibrary", false},
        {"~/Pictures", false},
        {"", false},
        {"/Users/al/x\0/../y"s, false},
    };
    for (const auto& [path, standard] : cases) EXPECT_EQ(Paths::isStandard(path), standard) << path;
}

TEST(Paths, WithinAndHomeForm) {
    EXPECT_TRUE(Paths::isWithin("/Users/al", "/Users/al"));
    EXPECT_TRUE(Paths::isWithin("/Users/al/x", "/Users/al"));
    EXPECT_TRUE(Paths::isWithin("/Users/al/x", "/Users/al/"));
    EXPECT_FALSE(Paths::isWithin("/Users/al2/x", "/Users/al"));
    EXPECT_TRUE(Paths::isWithin("/x", "/"));
    EXPECT_EQ(Paths::homeForm("/Users/al", "/Users/al"), "~");
    EXPECT_EQ(Paths::homeForm("/Users/al/x", "/Users/al"), "~/x");
    EXPECT_EQ(Paths::homeForm("/Users/al2/x", "/Users/al"), "/Users/al2/x");
    // With "/" as home, nothing is shortened.
    EXPECT_EQ(Paths::homeForm("/etc", "/"), "/etc");
    EXPECT_EQ(Paths::homeForm("/Users/al/x", "/Users/al/"), "~/x");
    EXPECT_EQ(Paths::homeForm("/Users/al", "/Users/al/"), "~");
}

TEST(Paths, Components) {
    EXPECT_EQ(Paths::lastComponent("/a/b.app"), "b.app");
    EXPECT_EQ(Paths::lastComponent("/a/b/"), "b");
    EXPECT_EQ(Paths::parent("/a/b"), "/a");
    EXPECT_EQ(Paths::parent("/a"), "/");
    EXPECT_EQ(Paths::extension("/a/b.tar.gz"), "gz");
    EXPECT_EQ(Paths::extension("/a/.hidden"), "");
    EXPECT_EQ(Paths::extension("/a.b/c"), "");
    EXPECT_EQ(Paths::join("/a", "b"), "/a/b");
    EXPECT_EQ(Paths::join("/", "b"), "/b");
}
