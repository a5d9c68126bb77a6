// Moving items to the Trash: where they go, the names they get there, and every case in which an
// item must stay where it is.

#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "clean/trash.hpp"
#include "trash_fixture.hpp"

using namespace brimvale;
using brimvale::test::PrivateMounts;
using brimvale::test::TrashFixture;
using ::testing::HasSubstr;

namespace {

using TrashMove = TrashFixture;

TEST_F(TrashMove, GoesToAPrivateTrashInTheHomeFolderAndSaysWhere) {
    const std::string item = tree.file("home/Library/Caches/app/cache.db", "data");
    const Trash::Result moved = Trash::move(item, places());
    ASSERT_TRUE(moved.ok()) << moved.problem;
    EXPECT_EQ(moved.to, home + "/.Trash/cache.db");
    EXPECT_EQ(contents(moved.to), "data");
    EXPECT_FALSE(exists(item));
    EXPECT_TRUE(S_ISDIR(mode(home + "/.Trash")));
    EXPECT_EQ(mode(home + "/.Trash") & 07777, 0700u);

    // A folder of the volumes folder that is no disk of its own lies on the home folder's disk.
    tree.file("Volumes/Plain/inside.txt", "in");
    const Trash::Result plain = Trash::move(volumes + "/Plain", places());
    ASSERT_TRUE(plain.ok()) << plain.problem;
    EXPECT_EQ(contents(plain.to + "/inside.txt"), "in");
}

TEST_F(TrashMove, ClashingNamesKeepEveryItem) {
    // The same names trashed again and again: nothing in the Trash is ever replaced.
    std::vector<std::string> names;
    for (int round = 0; round < 3; ++round) {
        const std::string file = tree.file("home/Downloads/report.pdf", "round " + std::to_string(round));
        tree.dir("home/Downloads/Foo.app/Contents");
        for (const std::string& item : {file, home + "/Downloads/Foo.app"}) {
            const Trash::Result moved = Trash::move(item, places());
            ASSERT_TRUE(moved.ok()) << moved.problem;
            names.push_back(moved.to.substr(home.size() + 8));
        }
    }
    const std::string t = time();
    EXPECT_THAT(names,
                ::testing::ElementsAre("report.pdf", "Foo.app", "report " + t + ".pdf", "Foo " + t + ".app",
                                       "report " + t + " 2.pdf", "Foo " + t + " 2.app"));
    EXPECT_EQ(contents(home + "/.Trash/report.pdf"), "round 0");
    EXPECT_EQ(contents(home + "/.Trash/report " + t + " 2.pdf"), "round 2");
}

TEST(TrashNames, ShapesOfTheClashRule) {
    struct Case {
        std::string name;
        int n;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Foo.app", 0, "Foo.app"},
        {"Foo.app", 1, "Foo 14.03.22.app"},
        {"Foo.app", 2, "Foo 14.03.22 2.app"},
        {"archive.tar.gz", 3, "archive.tar 14.03.22 3.gz"},
        {"Makefile", 1, "Makefile 14.03.22"},
        {".hidden", 1, ".hidden 14.03.22"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Trash::candidateName(c.name, "14.03.22", c.n), c.expected) << c.name;

    // A name at the file system's limit is shortened in its stem, never inside a character.
    std::string longName;
    while (longName.size() < 250) longName += "é";
    longName += ".txt";
    const std::string shortened = Trash::candidateName(longName, "14.03.22", 12);
    EXPECT_LE(shortened.size(), 255u);
    EXPECT_TRUE(shortened.ends_with("é 14.03.22 12.txt")) << shortened;
}

TEST_F(TrashMove, ALinkGoesAsItselfAndWhatItPointsAtStays) {
    const std::string keep = tree.file("home/Documents/keep/notes.txt", "mine");
    const std::string link = tree.symlink("home/Library/Caches/x", home + "/Documents/keep");
    const std::string dangling = tree.symlink("home/Library/Caches/gone", home + "/nothing-here");
    for (const std::string& item : {link, dangling}) {
        const Trash::Result moved = Trash::move(item, places());
        ASSERT_TRUE(moved.ok()) << moved.problem;
        struct stat st {};
        ASSERT_EQ(::lstat(moved.to.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_FALSE(exists(item));
    }
    EXPECT_EQ(contents(keep), "mine");
}

TEST_F(TrashMove, ItemsThatStayWhereTheyAre) {
    const std::string elsewhere = tree.file("elsewhere/precious.txt", "keep");
    tree.file("home/Documents/file.txt", "doc");
    tree.symlink("home/Library/Caches", home + "/Documents");  // a folder on the way is a link
    tree.file("home/.Trash/old.txt", "trashed");
    struct Case {
        std::string path;
        int error;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {home + "/Library/Caches/file.txt", ELOOP, "A folder on its path is a link"},
        {home + "/.Trash/old.txt", EINVAL, "in the Trash already"},
        {home + "/.Trash", EINVAL, "in the Trash already"},
        {home, EINVAL, "holds the Trash"},
        {"Documents/file.txt", EINVAL, "not a plain absolute path"},
        {home + "/Documents/../Documents/file.txt", EINVAL, "not a plain absolute path"},
        {home + "/Documents/missing.txt", ENOENT, "no longer exists"},
    };
    for (const Case& c : cases) {
        const Trash::Result moved = Trash::move(c.path, places());
        EXPECT_EQ(moved.error, c.error) << c.path;
        EXPECT_THAT(moved.problem, HasSubstr(c.problem)) << c.path;
        EXPECT_TRUE(moved.to.empty()) << c.path;
    }
    EXPECT_EQ(contents(home + "/Documents/file.txt"), "doc");
    EXPECT_EQ(contents(home + "/.Trash/old.txt"), "trashed");

    // A Trash that is a link to another folder receives nothing.
    const std::string target = tree.dir("elsewhere/trash");
    Trash::Places linked = places();
    linked.home = tree.dir("home2");
    tree.symlink("home2/.Trash", target);
    const std::string item = tree.file("home2/Downloads/a.txt", "a");
    const Trash::Result moved = Trash::move(item, linked);
    EXPECT_EQ(moved.error, ELOOP);
    EXPECT_TRUE(exists(item));
    EXPECT_TRUE(Files::list(target).empty());
    EXPECT_EQ(contents(elsewhere), "keep");
}

TEST_F(TrashMove, AFileSystemThatCannotPromiseNotToReplaceMovesNothing) {
    const std::string item = tree.file("home/Downloads/big.iso", "iso");
    Trash::Places p = places();
    int tries = 0;
    p.rename = [&tries](int, const std::string&, int, const std::string&) {
        ++tries;
        return EINVAL;
    };
    const Trash::Result moved = Trash::move(item, p);
    EXPECT_FALSE(moved.ok());
    EXPECT_THAT(moved.problem, HasSubstr("without the risk of replacing"));
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(contents(item), "iso");
}

TEST_F(TrashMove, AnImmutableFileIsAPermissionProblem) {
    const std::string item = tree.file("home/Library/Caches/locked.bin", "x");
    const std::string flag = "/usr/bin/chattr +i '" + item + "' 2>/dev/null";
    if (std::system(flag.c_str()) != 0) GTEST_SKIP() << "chattr +i is not available on this file system";
    const Trash::Result moved = Trash::move(item, places());
    std::system(("/usr/bin/chattr -i '" + item + "'").c_str());
    EXPECT_TRUE(moved.noPermission()) << moved.error << " " << moved.problem;
    EXPECT_EQ(contents(item), "x");
}

TEST_F(TrashMove, AnotherDiskUsesItsOwnTrashAndNoDiskWithoutOneIsCopied) {
    const std::string disk = TrashFixture::disk("Backup");
    const std::string loose = tree.dir("mnt/loose");  // mounted, but not in the volumes folder
    PrivateMounts mounts({disk, loose});
    if (!mounts.ok) GTEST_SKIP() << "mounting is refused here";

    const std::string onDisk = tree.file("Volumes/Backup/photos/a.jpg", "jpg");
    const Trash::Result moved = Trash::move(onDisk, places());
    ASSERT_TRUE(moved.ok()) << moved.problem;
    EXPECT_EQ(moved.to, disk + "/.Trashes/" + uid + "/a.jpg");
    EXPECT_EQ(contents(moved.to), "jpg");
    EXPECT_EQ(mode(disk + "/.Trashes") & 07777, 01333u);
    EXPECT_EQ(mode(disk + "/.Trashes/" + uid) & 07777, 0700u);
    EXPECT_FALSE(exists(home + "/.Trash/a.jpg"));

    const std::string stranded = tree.file("mnt/loose/b.txt", "b");
    const Trash::Result refused = Trash::move(stranded, places());
    EXPECT_FALSE(refused.ok());
    EXPECT_THAT(refused.problem, HasSubstr("disk without a Trash"));
    EXPECT_EQ(contents(stranded), "b");
    EXPECT_FALSE(exists(home + "/.Trash/b.txt"));

    // A disk that may not hold a Trash (a disk image) is treated as having none.
    disks.back().kind = VolumeKind::diskImage;
    const std::string imaged = tree.file("Volumes/Backup/c.txt", "c");
    EXPECT_FALSE(Trash::move(imaged, places()).ok());
    EXPECT_EQ(contents(imaged), "c");
}

}  // namespace
