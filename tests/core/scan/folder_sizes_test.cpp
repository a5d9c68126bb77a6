/*
 * Builds small trees in a temporary folder and checks the listing of one folder's children against
 * block counts read straight from the disk. Expected sizes come from allocated blocks, not file
 * lengths, so they hold on file systems with other block sizes. A folder's own blocks belong to
 * its size.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scan/folder_sizes.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;

namespace {
// Measures a link itself, not its target; a path that can't be read gives 0, since st starts
// zeroed.
std::int64_t blocks(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return std::int64_t(st.st_blocks) * 512;
}
}  // namespace

TEST(FolderSizes, ListsChildFoldersLargestFirstAndCountsTheRestLoose) {
    test::TempTree t;
    const std::string root = t.dir("top");
    t.filled("top/big/a.bin", 300'000);
    t.filled("top/b/x.bin", 40'000);
    t.filled("top/a/x.bin", 40'000);  // same size as b: ascending path order
    t.filled("top/.hidden/x.bin", 8'000);
    t.filled("top/loose.bin", 20'000);
    t.symlink("top/link", "big");  // a link to a folder is a loose entry, not a child

    const FolderSizes::Listing l = FolderSizes::children(root);
    ASSERT_EQ(l.children.size(), 4u);
    EXPECT_EQ(l.children[0],
              (FolderSizes::Child{root + "/big", blocks(root + "/big") + blocks(root + "/big/a.bin")}));
    EXPECT_EQ(l.children[1].path, root + "/a");
    EXPECT_EQ(l.children[2].path, root + "/b");
    EXPECT_EQ(l.children[1].bytes, l.children[2].bytes);
    EXPECT_EQ(l.children[3].path, root + "/.hidden");

    // The total closes over everything once: the folder's own blocks, its loose entries, then each
    // child.
    std::int64_t expected = blocks(root) + blocks(root + "/loose.bin") + blocks(root + "/link");
    for (const auto& c : l.children) expected += c.bytes;
    EXPECT_EQ(l.total, expected);
}

TEST(FolderSizes, AFileLinkedFromTwoChildrenCountsOnce) {
    test::TempTree t;
    const std::string root = t.dir("top");
    const std::string file = t.filled("top/one/a.bin", 300'000);
    t.hardlink("top/two/a.bin", "top/one/a.bin");
    const FolderSizes::Listing l = FolderSizes::children(root);
    ASSERT_EQ(l.children.size(), 2u);
    // Only the sum is checked, so either child may be the one charged for the shared file.
    EXPECT_EQ(l.children[0].bytes + l.children[1].bytes,
              blocks(root + "/one") + blocks(root + "/two") + blocks(file));
    EXPECT_EQ(l.total, blocks(root) + blocks(root + "/one") + blocks(root + "/two") + blocks(file));
}

TEST(FolderSizes, MissingOrEmptyFolders) {
    test::TempTree t;
    EXPECT_EQ(FolderSizes::children(t.path("absent")), FolderSizes::Listing{});
    const std::string empty = t.dir("empty");
    // An existing empty folder still totals its own blocks, unlike an absent one.
    const FolderSizes::Listing l = FolderSizes::children(empty);
    EXPECT_TRUE(l.children.empty());
    EXPECT_EQ(l.total, blocks(empty));
}
