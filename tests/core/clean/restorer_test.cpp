// Putting items back from the Trash: round trips, the places that are not free any more, and the
// Trash paths that are not this user's.

#include <sys/xattr.h>

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clean/restorer.hpp"
#include "clean/trash.hpp"
#include "support/loop_mount.hpp"
#include "support/tree_listing.hpp"
#include "support/unprivileged.hpp"
#include "trash_fixture.hpp"

using namespace brimvale;
namespace LoopMount = brimvale::test::LoopMount;
using brimvale::test::kNobody;
using brimvale::test::PrivateMounts;
using brimvale::test::TrashFixture;
using ::testing::ElementsAre;

namespace {

class PutBack : public TrashFixture {
  protected:
    // Trashes each path and records the moves as the clean log keeps them.
    CleanRecord::Item trashed(const std::vector<std::string>& paths) {
        CleanRecord::Item item;
        item.id = "known:test";
        item.title = "Test";
        for (const std::string& path : paths) {
            const Trash::Result moved = Trash::move(path, places());
            EXPECT_TRUE(moved.ok()) << moved.problem;
            item.moved.push_back(Moved{path, moved.to, moved.identity});
        }
        return item;
    }
};

TEST_F(PutBack, TrashThenPutBackRoundTrips) {
    const std::string a = tree.file("home/Library/Caches/app/a.db", "a");
    const std::string b = tree.file("home/Downloads/b.zip", "b");
    const std::string link = tree.symlink("home/Library/Caches/link", home + "/Documents");
    CleanRecord::Item item = trashed({a, b, link});
    // The folder the first item came from is gone meanwhile: it is made again.
    std::filesystem::remove_all(home + "/Library/Caches/app");

    EXPECT_TRUE(Restorer::canPutBack(item, home));
    EXPECT_EQ(Restorer::putBack(item, places()), (Restorer::Result{3, {}}));
    EXPECT_EQ(contents(a), "a");
    EXPECT_EQ(contents(b), "b");
    EXPECT_TRUE(S_ISLNK(mode(link)));
    EXPECT_FALSE(Restorer::canPutBack(item, home));  // the Trash no longer holds them
}

TEST_F(PutBack, EachItemThatCannotGoBackSaysWhyAndNothingIsReplaced) {
    const std::string emptied = tree.file("home/Downloads/emptied.txt", "1");
    const std::string taken = tree.file("home/Downloads/taken.txt", "old");
    const std::string linked = tree.file("home/Downloads/linked.txt", "2");
    const std::string good = tree.file("home/Downloads/good.txt", "3");
    CleanRecord::Item item = trashed({emptied, taken, linked, good});
    std::filesystem::remove(item.moved[0].to);
    tree.file("home/Downloads/taken.txt", "new");
    tree.symlink("home/Downloads/linked.txt", home + "/nowhere");  // dangling, and still in the way
    item.moved.push_back(Moved{home + "/Downloads/x.txt", tree.file("home/Downloads/not-trash/x.txt")});
    item.moved.push_back(Moved{"Downloads/rel.txt", tree.file("home/.Trash/rel.txt")});
    item.moved.push_back(Moved{home + "/a/../b.txt", tree.file("home/.Trash/b.txt")});

    const Restorer::Result result = Restorer::putBack(item, places());
    EXPECT_EQ(result.restored, 1);
    EXPECT_THAT(
        result.problems,
        ElementsAre("emptied.txt: no longer in the Trash.", "taken.txt: something else is at its place now.",
                    "linked.txt: something else is at its place now.", "x.txt: not in the Trash.",
                    "rel.txt: its old place is not a full path.",
                    "b.txt: its old place is not a full path."));
    EXPECT_EQ(contents(taken), "new");
    EXPECT_EQ(contents(item.moved[1].to), "old");
    EXPECT_TRUE(S_ISLNK(mode(linked)));
    EXPECT_EQ(contents(item.moved[2].to), "2");
    EXPECT_EQ(contents(good), "3");
}

TEST_F(PutBack, WhenItCanBeOffered) {
    const std::string file = tree.file("home/Downloads/f.txt", "f");
    CleanRecord::Item item = trashed({file});
    EXPECT_TRUE(Restorer::canPutBack(item, home));
    EXPECT_FALSE(Restorer::canPutBack(item, ""));  // no home folder
    CleanRecord::Item restored = item;
    restored.restored = true;
    EXPECT_FALSE(Restorer::canPutBack(restored, home));
    CleanRecord::Item deleted = item;
    deleted.moved.clear();
    EXPECT_FALSE(Restorer::canPutBack(deleted, home));
    EXPECT_EQ(Restorer::putBack(item, ""), (Restorer::Result{0, {"f.txt: not in the Trash."}}));
    EXPECT_TRUE(exists(item.moved[0].to));
}

TEST_F(PutBack, WhatCountsAsThisUsersTrash) {
    const std::string other = std::to_string(::getuid() + 1);
    struct Case {
        std::string path;
        bool inTrash;
    };
    const std::vector<Case> cases = {
        {home + "/.Trash/x", true},
        {home + "/.Trash/folder/inner", true},
        {home + "/.Trash", false},
        {home + "/.Trash/../x", false},
        {home + "/.Trash//x", false},
        {home + "/.Trashx/y", false},
        {volumes + "/Disk/.Trashes/" + uid + "/x", true},
        {volumes + "/Disk/.Trashes/" + uid, false},
        {volumes + "/Disk/.Trashes/" + other + "/x", false},
        {volumes + "/Disk/Inner/.Trashes/" + uid + "/x", false},
        {"/elsewhere/.Trash/x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Restorer::inTrash(c.path, home), c.inTrash) << c.path;
    EXPECT_FALSE(Restorer::inTrash(home + "/.Trash/x", ""));
}

TEST_F(PutBack, FromTheTrashOfAnotherDisk) {
    const std::string disk = TrashFixture::disk("Disk");
    const std::string mine = tree.file("Volumes/Disk/.Trashes/" + uid + "/movie.mov", "mine");
    ::chmod((disk + "/.Trashes/" + uid).c_str(), 0700);
    const std::string theirs =
        tree.file("Volumes/Disk/.Trashes/" + std::to_string(::getuid() + 1) + "/movie2.mov", "theirs");
    CleanRecord::Item item;
    item.moved = {Moved{disk + "/Films/movie.mov", mine}, Moved{disk + "/Films/movie2.mov", theirs}};
    EXPECT_EQ(Restorer::putBack(item, places()), (Restorer::Result{1, {"movie2.mov: not in the Trash."}}));
    EXPECT_EQ(contents(disk + "/Films/movie.mov"), "mine");
    EXPECT_EQ(contents(theirs), "theirs");

    // A disk that is not listed as one that holds a Trash is not trusted with one.
    const std::string again = tree.file("Volumes/Disk/.Trashes/" + uid + "/again.mov", "again");
    item.moved = {Moved{disk + "/again.mov", again}};
    disks.clear();
    EXPECT_EQ(Restorer::putBack(item, places()), (Restorer::Result{0, {"again.mov: not in the Trash."}}));
}

TEST_F(PutBack, AFailedMoveLeavesNoFolderItMadeBehind) {
    const std::string file = tree.file("home/Projects/deep/f.txt", "f");
    CleanRecord::Item item = trashed({file});
    std::filesystem::remove_all(home + "/Projects");
    Trash::Places p = places();
    p.rename = [](int, const std::string&, int, const std::string&) { return EINVAL; };
    const Restorer::Result result = Restorer::putBack(item, p);
    EXPECT_EQ(result.restored, 0);
    EXPECT_FALSE(exists(home + "/Projects"));
    EXPECT_TRUE(exists(item.moved[0].to));
}

TEST_F(PutBack, NeverCopiesAcrossDisks) {
    const std::string disk = TrashFixture::disk("Disk");
    PrivateMounts mounts({disk});
    if (!mounts.ok) GTEST_SKIP() << "mounting is refused here";
    const std::string onDisk = tree.file("Volumes/Disk/clip.mov", "clip");
    CleanRecord::Item item = trashed({onDisk});
    ASSERT_EQ(item.moved[0].to, disk + "/.Trashes/" + uid + "/clip.mov");

    // Recorded as if it had come from the home folder's disk.
    CleanRecord::Item elsewhere = item;
    elsewhere.moved[0].from = home + "/clip.mov";
    EXPECT_EQ(Restorer::putBack(elsewhere, places()),
              (Restorer::Result{0, {"clip.mov: its old place is on another disk, and it is never copied."}}));
    EXPECT_FALSE(exists(home + "/clip.mov"));

    EXPECT_EQ(Restorer::putBack(item, places()), (Restorer::Result{1, {}}));
    EXPECT_EQ(contents(onDisk), "clip");
}

// The reproduction: in a folder all users share (root's, open to all with the sticky bit), the
// user's private folder held a secret; it went to the Trash, the folder was removed, and another
// user made one of that name. Put Back leaves the secret in the Trash whenever a folder on the way
// is not the user's alone, and changes nothing; a folder it makes again is the user's alone.
TEST_F(PutBack, ReturnsOnlyIntoFoldersThatAreTheUsersAloneAllTheWay) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
    constexpr uid_t kOther = 2001;
    ::chmod(tree.root().c_str(), 0755);
    const std::string trash = tree.dir("home/.Trash");
    for (const std::string& mine : {home, trash}) ASSERT_EQ(::chown(mine.c_str(), kNobody, kNobody), 0);
    ::chmod(trash.c_str(), 0700);
    const std::string shared = tree.dir("shared");
    const std::string proj = shared + "/proj";
    using Made = std::optional<std::pair<uid_t, mode_t>>;  // owner and mode
    struct Row {
        std::string name;
        Made projAgain;  // the old folder made again so, or missing
        Made sharedAs;
        std::string refused;  // the folder refused; "" when the secret goes back
    };
    const Row rows[] = {
        {"made again by another user, open to all", std::pair(kOther, 0777u), std::pair(0u, 01777u), proj},
        {"made again by another user", std::pair(kOther, 0755u), std::pair(0u, 01777u), proj},
        {"the user's own, open to all", std::pair(kNobody, 0777u), std::pair(0u, 01777u), proj},
        {"the user's own, the group may write", std::pair(kNobody, 0770u), std::pair(0u, 01777u), proj},
        {"the shared folder another user's", std::nullopt, std::pair(kOther, 01777u), shared},
        {"the shared folder open without the sticky bit", std::nullopt, std::pair(0u, 0777u), shared},
        {"missing", std::nullopt, std::pair(0u, 01777u), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(::mkdir(proj.c_str(), 0700), 0);
        const std::string secret = tree.file("shared/proj/secret.txt", "secret");
        for (const std::string& mine : {proj, secret}) ASSERT_EQ(::chown(mine.c_str(), kNobody, kNobody), 0);
        ::chmod(secret.c_str(), 0600);
        Trash::Places asUser = places();
        asUser.uid = kNobody;
        const Trash::Result moved = Trash::move(secret, asUser);
        ASSERT_TRUE(moved.ok()) << moved.problem;
        CleanRecord::Item item;
        item.moved = {Moved{secret, moved.to, moved.identity}};
        ASSERT_EQ(::rmdir(proj.c_str()), 0);
        if (row.projAgain) {
            ASSERT_EQ(::mkdir(proj.c_str(), 0), 0);
            ASSERT_EQ(::chown(proj.c_str(), row.projAgain->first, row.projAgain->first), 0);
            ASSERT_EQ(::chmod(proj.c_str(), row.projAgain->second), 0);
        }
        ASSERT_EQ(::chown(shared.c_str(), row.sharedAs->first, row.sharedAs->first), 0);
        ASSERT_EQ(::chmod(shared.c_str(), row.sharedAs->second), 0);

        const test::Listing before = test::listing(tree.root());
        const std::optional<std::string> said = test::asNobody([&] {
            const Restorer::Result back = Restorer::putBack(item, places());
            return back.problems.empty() ? "restored " + std::to_string(back.restored)
                                         : back.problems.front();
        });
        ASSERT_TRUE(said) << "cannot switch to an unprivileged user here";
        if (row.refused.empty()) {
            EXPECT_EQ(*said, "restored 1");
            EXPECT_EQ(contents(secret), "secret");
            struct stat st {};
            ASSERT_EQ(::lstat(proj.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kNobody);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            EXPECT_EQ(*said, "secret.txt: could not be put back: " + row.refused + " is not yours alone.");
            EXPECT_EQ(test::listing(tree.root()), before);
            EXPECT_EQ(contents(moved.to), "secret");
            ::unlink(moved.to.c_str());
        }
        std::filesystem::remove_all(proj);
        ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
    }
}

// Old folders made again are the user's alone whatever the umask: a private folder does not come
// back open to all with its secret inside.
TEST_F(PutBack, OldFoldersMadeAgainAreTheUsersAlone) {
    const std::string secret = tree.file("home/Private/notes/secret.txt", "secret");
    ::chmod((home + "/Private").c_str(), 0700);
    const CleanRecord::Item item = trashed({secret});
    std::filesystem::remove_all(home + "/Private");
    const mode_t umask = ::umask(0);
    const Restorer::Result back = Restorer::putBack(item, places());
    ::umask(umask);
    EXPECT_EQ(back, (Restorer::Result{1, {}}));
    EXPECT_EQ(contents(secret), "secret");
    EXPECT_EQ(mode(home + "/Private") & 07777, 0700u);
    EXPECT_EQ(mode(home + "/Private/notes") & 07777, 0700u);
}

// Put Back moves only the item that went to the Trash: after it was emptied and another file of
// the same name was trashed, that other file stays. A record written before identities were kept
// puts back whatever has the name, as it always did.
TEST_F(PutBack, OnlyTheItemThatWentToTheTrashComesBack) {
    const std::string report = tree.file("home/Downloads/report.pdf", "first");
    // Made while the first still exists: a file made later may be given its freed inode number.
    const std::string other = tree.file("home/Documents/report.pdf", "second");
    const CleanRecord::Item first = trashed({report});
    ASSERT_TRUE(first.moved[0].identity);
    std::filesystem::remove(first.moved[0].to);
    const CleanRecord::Item second = trashed({other});
    ASSERT_EQ(second.moved[0].to, first.moved[0].to);

    const test::Listing before = test::listing(tree.root());
    EXPECT_FALSE(Restorer::canPutBack(first, home));
    EXPECT_EQ(Restorer::putBack(first, places()),
              (Restorer::Result{0, {"report.pdf: no longer in the Trash."}}));
    EXPECT_EQ(test::listing(tree.root()), before);

    EXPECT_TRUE(Restorer::canPutBack(second, home));
    CleanRecord::Item older = second;
    older.moved[0].identity.reset();
    EXPECT_TRUE(Restorer::canPutBack(older, home));
    older.moved[0].from = report;
    EXPECT_EQ(Restorer::putBack(older, places()), (Restorer::Result{1, {}}));
    EXPECT_EQ(contents(report), "second");
}

// Moves recorded before they were made, as a clean stopped right after them leaves them: one under a
// name something else took first, then the real one; one that never went; and one whose identity is
// device and inode alone (a disk that keeps neither birth nor generation), which any file given
// that inode since would match, so it is never put back.
TEST_F(PutBack, MovesRecordedBeforeTheyWereMade) {
    const auto planned = [](const std::string& from, const std::string& to, const std::string& seenAt) {
        const std::optional<Trash::Seen> seen = Trash::seenAt(AT_FDCWD, seenAt);
        EXPECT_TRUE(seen) << seenAt;
        return Moved{from, to, Trash::lasting(*seen)};
    };
    const std::string a = tree.file("home/Downloads/a.txt", "mine");
    const CleanRecord::Item went = trashed({a});
    const std::string decoy = tree.file("home/.Trash/a planned.txt", "someone else's");
    CleanRecord::Item retried = went;
    retried.moved = {planned(a, decoy, went.moved[0].to), planned(a, went.moved[0].to, went.moved[0].to)};
    EXPECT_EQ(Restorer::putBack(retried, places()), (Restorer::Result{1, {}}));
    EXPECT_EQ(contents(a), "mine");
    EXPECT_EQ(contents(decoy), "someone else's");

    // At its place as it was planned: it counts as back.
    CleanRecord::Item stayed = went;
    stayed.moved = {planned(a, home + "/.Trash/a never.txt", a)};
    EXPECT_FALSE(Restorer::canPutBack(stayed, home));
    EXPECT_EQ(Restorer::putBack(stayed, places()), (Restorer::Result{1, {}}));
    stayed.moved[0].identity->born.reset();
    stayed.moved[0].identity->generation.reset();
    // Neither birth nor generation: what has its inode at its place may be another file, so the
    // problem is said.
    EXPECT_EQ(Restorer::putBack(stayed, places()).problems.size(), 1u);

    CleanRecord::Item bare = trashed({a});
    bare.moved[0].identity = planned(a, bare.moved[0].to, bare.moved[0].to).identity;
    bare.moved[0].identity->born.reset();
    bare.moved[0].identity->generation.reset();
    EXPECT_FALSE(Restorer::canPutBack(bare, home));
    EXPECT_EQ(Restorer::putBack(bare, places()),
              (Restorer::Result{0,
                                {"a.txt: it cannot be told from a file given its place since, so it stays in "
                                 "the Trash."}}));
    EXPECT_EQ(contents(bare.moved[0].to), "mine");
}

// On an overlay file system a move copies a file or folder of the lower layer up, and the copy is
// born anew: what was seen before the move is not what is in the Trash after it; with the layers on
// two disks, a file has the device of the layer it is on, and that changes too. A clean stopped right
// after such a move, its record holding the move only as planned, leaves an item that cannot be told
// from a file given its place since: it stays in the Trash and is never said to be gone, also where a
// record kept the birth seen before the move, as records made before did. A move recorded once made
// comes back. Needs root and overlayfs; skips without them.
TEST_F(PutBack, OnAnOverlayWhereAMoveCopiesUp) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const std::string otherDisk = tree.dir("other-disk");
    PrivateMounts mounts({otherDisk});
    if (!mounts.ok) GTEST_SKIP() << "mounting is refused here";
    enum class Record { planned, plannedWithBirth, made };
    struct Row {
        std::string name;
        std::string item;
        Record record;
        std::string said;  // "" when it comes back
    };
    const std::string cannotTell =
        ": it cannot be told from a file given its place since, so it stays in the Trash.";
    const Row rows[] = {
        {"a file, the clean stopped right after its move", "Downloads/a.txt", Record::planned,
         "a.txt" + cannotTell},
        {"a folder, likewise", "Library/Caches/app", Record::planned, "app" + cannotTell},
        {"a file whose planned move kept its birth", "Downloads/b.txt", Record::plannedWithBirth,
         "b.txt" + cannotTell},
        {"a file whose move was recorded once made", "Downloads/c.txt", Record::made, ""},
    };
    for (const bool twoDisks : {false, true}) {
        SCOPED_TRACE(twoDisks ? "its upper layer on another disk" : "its layers on one disk");
        const std::string layers = twoDisks ? otherDisk : tree.dir("layers");
        const std::string lower = tree.dir(twoDisks ? "lower-2" : "lower");
        for (const Row& row : rows) {
            const bool folder = !row.item.ends_with(".txt");
            tree.file((twoDisks ? "lower-2/" : "lower/") + row.item + (folder ? "/cache.db" : ""), "mine");
        }
        ::mkdir((layers + "/upper").c_str(), 0755);
        ::mkdir((layers + "/work").c_str(), 0755);
        home = tree.dir(twoDisks ? "home-2" : "home");
        if (auto why = mounts.overlay(lower, layers + "/upper", layers + "/work", home)) GTEST_SKIP() << *why;
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const std::string from = home + "/" + row.item;
            const std::optional<Trash::Seen> before = Trash::seenAt(AT_FDCWD, from);
            ASSERT_TRUE(before && before->born);
            std::optional<Moved> planned;
            Trash::Places p = places();
            p.beforeMove = [&planned](const Moved& move) {
                planned = move;
                return true;
            };
            const Trash::Result moved = Trash::move(from, p);
            ASSERT_TRUE(moved.ok() && planned) << moved.problem;
            ASSERT_NE(Trash::seenAt(AT_FDCWD, moved.to)->born, before->born) << "the move copied it up";
            CleanRecord::Item item;
            item.moved = {row.record == Record::made ? Moved{from, moved.to, moved.identity} : *planned};
            if (row.record == Record::plannedWithBirth) item.moved[0].identity->born = before->born;

            EXPECT_EQ(Restorer::canPutBack(item, home), row.said.empty());
            const Restorer::Result back = Restorer::putBack(item, places());
            if (row.said.empty()) {
                EXPECT_EQ(back, (Restorer::Result{1, {}}));
                EXPECT_TRUE(exists(from));
            } else {
                EXPECT_EQ(back, (Restorer::Result{0, {row.said}}));
                EXPECT_TRUE(exists(moved.to));
                EXPECT_FALSE(exists(from));
            }
        }
    }
}

// Two names of one file put back one after the other: moving the first back gives the file a new
// change time, which does not make the second another file, where that time is what the record knows
// it by (a file system that keeps no birth) as much as where it knows its birth.
TEST_F(PutBack, TwoNamesOfOneFileBothComeBack) {
    for (const bool byBirth : {true, false}) {
        SCOPED_TRACE(byBirth ? "by birth" : "by change time");
        const std::string a = tree.file("home/Movies/a.mov", "frames");
        const std::string b = tree.dir("home/Downloads") + "/b.mov";
        ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
        CleanRecord::Item item = trashed({a, b});
        if (!byBirth) {
            for (Moved& moved : item.moved) {
                const std::optional<Trash::Seen> seen = Trash::seenAt(AT_FDCWD, moved.to);
                ASSERT_TRUE(seen);
                moved.identity = Moved::Identity{moved.identity->device, moved.identity->inode, std::nullopt,
                                                 seen->changed, std::nullopt};
            }
        }
        EXPECT_EQ(Restorer::putBack(item, places()), (Restorer::Result{2, {}}));
        EXPECT_EQ(contents(b), "frames");
        std::filesystem::remove(a);
        std::filesystem::remove(b);
    }
}

// On a disk whose file system keeps no birth (ext4 with small inodes, whole seconds), an item in
// the Trash is known by its inode's generation number. A file made at its name right after it was
// emptied, given its inode and as like as not its change time, is another; a new mode, a file added
// in it, an attribute, or another name put back first, do not make it another. Needs root and loop
// devices; skips without them.
TEST(PutBackWithoutBirths, TheGenerationTellsTheItem) {
    if (auto why = LoopMount::unavailable()) GTEST_SKIP() << *why;
    test::TempTree t;
    const std::string image = t.path("disk.img");
    const std::string disk = t.dir("disk");
    if (auto problem = LoopMount::makeImage(image, 8, "NoBirths", {"-I", "128"})) FAIL() << *problem;
    const std::string script =
        "mount -o loop \"$2\" \"$1\" || exit 77\n"
        "TMPDIR=\"$1\" BRIMVALE_NO_BIRTHS=1 exec \"$3\" "
        "--gtest_filter=PutBack.WithoutBirthsInsideTheNamespace\n";
    const Shell::Output out = LoopMount::inNamespace(script, {disk, image});
    if (LoopMount::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    LoopMount::expectInsidePassed(out);
}

// Run by the test above inside its mount namespace, its fixture on the disk; skips anywhere else.
TEST_F(PutBack, WithoutBirthsInsideTheNamespace) {
    if (!std::getenv("BRIMVALE_NO_BIRTHS"))
        GTEST_SKIP() << "runs only inside the test of a disk without births";
    const std::string a = tree.file("home/Movies/a.mov", "mine");
    const CleanRecord::Item emptied = trashed({a});
    const Moved& moved = emptied.moved[0];
    ASSERT_TRUE(moved.identity && moved.identity->generation && !moved.identity->born);
    ASSERT_EQ(moved.to, home + "/.Trash/a.mov");
    ASSERT_EQ(::unlink(moved.to.c_str()), 0);
    tree.file("home/.Trash/a.mov", "someone else's");
    const std::optional<Trash::Seen> other = Trash::seenAt(AT_FDCWD, moved.to);
    ASSERT_TRUE(other && std::uint64_t(other->id.ino) == moved.identity->inode) << "the inode is reused";
    EXPECT_FALSE(Restorer::canPutBack(emptied, home));
    EXPECT_EQ(Restorer::putBack(emptied, places()),
              (Restorer::Result{0, {"a.mov: no longer in the Trash."}}));
    EXPECT_EQ(contents(moved.to), "someone else's");
    EXPECT_FALSE(exists(a));

    const std::string app = tree.dir("home/Apps/app");
    const std::string b = tree.file("home/Movies/b.mov", "frames");
    const std::string c = tree.dir("home/Downloads") + "/c.mov";
    ASSERT_EQ(::link(b.c_str(), c.c_str()), 0);
    CleanRecord::Item item = trashed({app, b, c});
    const std::string inTrash = item.moved[0].to;
    ASSERT_EQ(::chmod(inTrash.c_str(), 0750), 0);
    tree.file("home/.Trash/app/.thumbnail", "");
    // Until the change times move on, which the disk keeps in whole seconds.
    const auto changed = [](const std::string& path) { return Trash::seenAt(AT_FDCWD, path)->changed; };
    const std::int64_t folderBefore = changed(inTrash);
    const std::int64_t fileBefore = changed(item.moved[2].to);
    for (int n = 0; n < 300 && (changed(inTrash) == folderBefore || changed(item.moved[2].to) == fileBefore);
         ++n) {
        const std::string note = std::to_string(n);
        for (const std::string& path : {inTrash, item.moved[2].to})
            ASSERT_EQ(::setxattr(path.c_str(), "user.note", note.data(), note.size(), 0), 0);
        ::usleep(10'000);
    }
    ASSERT_NE(changed(inTrash), folderBefore);
    ASSERT_NE(changed(item.moved[2].to), fileBefore);
    CleanRecord::Item first = item;
    first.moved = {item.moved[1]};
    item.moved.erase(item.moved.begin() + 1);
    EXPECT_EQ(Restorer::putBack(first, places()), (Restorer::Result{1, {}}));
    EXPECT_TRUE(Restorer::canPutBack(item, home));
    EXPECT_EQ(Restorer::putBack(item, places()), (Restorer::Result{2, {}}));
    EXPECT_TRUE(exists(app + "/.thumbnail"));
    EXPECT_EQ(contents(c), "frames");
}

// A Trash folder that another user owns, or that others may enter, gives nothing back: whatever
// is in it could have been put there or changed by them.
TEST_F(PutBack, NothingComesBackFromATrashThatIsNotThisUsersAlone) {
    const std::string disk = TrashFixture::disk("Disk");
    const uid_t me = ::getuid();
    struct Row {
        uid_t owner;
        mode_t mode;
        std::string problem;
    };
    const Row rows[] = {
        {kNobody, 0700, "its Trash belongs to another user, so nothing is taken from it."},
        {me, 0777, "its Trash is open to other users, so nothing is taken from it."},
        {me, 0705, "its Trash is open to other users, so nothing is taken from it."},
    };
    const std::pair<std::string, std::string> bins[] = {{home + "/.Trash", home + "/Documents"},
                                                        {disk + "/.Trashes/" + uid, disk + "/Films"}};
    for (const auto& [trash, place] : bins) {
        const std::string planted =
            tree.file(trash.substr(tree.root().size() + 1) + "/planted.txt", "theirs");
        CleanRecord::Item item;
        item.moved = {Moved{place + "/planted.txt", planted}};
        for (const Row& row : rows) {
            if (row.owner != me && ::geteuid() != 0) continue;  // only root gives a folder to another user
            SCOPED_TRACE(trash + " " + std::to_string(row.owner) + " " + std::to_string(row.mode));
            ASSERT_EQ(::chown(trash.c_str(), row.owner, row.owner), 0);
            ASSERT_EQ(::chmod(trash.c_str(), row.mode), 0);
            const test::Listing before = test::listing(tree.root());
            EXPECT_EQ(Restorer::putBack(item, places()),
                      (Restorer::Result{0, {"planted.txt: " + row.problem}}));
            EXPECT_EQ(test::listing(tree.root()), before);
        }
        // This user's alone, it gives back what is in it.
        ASSERT_EQ(::chown(trash.c_str(), me, ::getgid()), 0);
        ASSERT_EQ(::chmod(trash.c_str(), 0700), 0);
        EXPECT_EQ(Restorer::putBack(item, places()), (Restorer::Result{1, {}}));
        EXPECT_EQ(contents(place + "/planted.txt"), "theirs");
    }
}

}  // namespace
