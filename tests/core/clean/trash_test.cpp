// Moving items to the Trash: where they go, the names they get there, and every case in which an
// item must stay where it is.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <tuple>

#include "clean/restorer.hpp"
#include "clean/trash.hpp"
#include "support/tree_listing.hpp"
#include "support/unprivileged.hpp"
#include "trash_fixture.hpp"

using namespace brimvale;
using brimvale::test::kNobody;
using brimvale::test::PrivateMounts;
using brimvale::test::TrashFixture;
using ::testing::HasSubstr;

namespace {

using TrashMove = TrashFixture;

// Gives `user` the right to write in a folder through an access list (its binary form: a version,
// then tag, rights and id of each entry); false where the file system keeps none.
bool letWrite(const std::string& folder, uid_t user) {
    constexpr std::uint32_t kAny = 0xffffffff;
    const std::uint16_t owner = 0x01, named = 0x02, group = 0x04, mask = 0x10, other = 0x20;
    const std::tuple<std::uint16_t, std::uint16_t, std::uint32_t> entries[] = {
        {owner, 7, kAny}, {named, 7, user}, {group, 5, kAny}, {mask, 7, kAny}, {other, 5, kAny}};
    std::string list(4, '\0');
    list[0] = 2;
    for (const auto& [tag, rights, id] : entries) {
        char entry[8];
        std::memcpy(entry, &tag, 2);
        std::memcpy(entry + 2, &rights, 2);
        std::memcpy(entry + 4, &id, 4);
        list.append(entry, sizeof entry);
    }
    return ::setxattr(folder.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0;
}

TEST_F(TrashMove, GoesToAPrivateTrashInTheHomeFolderAndSaysWhere) {
    const std::string item = tree.file("home/Library/Caches/app/cache.db", "data");
    const Trash::Result moved = Trash::move(item, places());
    ASSERT_TRUE(moved.ok()) << moved.problem;
    EXPECT_EQ(moved.to, home + "/.Trash/cache.db");
    EXPECT_EQ(contents(moved.to), "data");
    struct stat there {};
    ASSERT_EQ(::lstat(moved.to.c_str(), &there), 0);
    EXPECT_EQ(moved.id, (platform::FileId{there.st_dev, there.st_ino}));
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

// Each move is told before it is made, with the free name it then takes and an identity the item
// keeps through the move; a name taken between the plan and the move is planned over. A record of
// those plans, kept by a process killed at any point, puts back only the item itself: nothing
// where nothing arrived yet, never what took a planned name. A plan that cannot be recorded moves
// nothing.
TEST_F(TrashMove, EachMoveIsToldBeforeItIsMade) {
    ASSERT_TRUE(Trash::move(tree.file("home/Documents/report.pdf", "older"), places()).ok());
    const std::string item = tree.file("home/Downloads/report.pdf", "mine");
    const std::string t = time();
    std::vector<Moved> plans;
    Trash::Places p = places();
    p.beforeMove = [&](const Moved& planned) {
        plans.push_back(planned);
        EXPECT_TRUE(exists(item)) << "told before the move";
        EXPECT_TRUE(planned.identity && !planned.identity->changed) << "the move renews the change time";
        CleanRecord::Item record;
        record.moved = {planned};
        EXPECT_FALSE(Restorer::canPutBack(record, home)) << "nothing arrived there yet";
        // Another item takes the first name planned, in between.
        if (plans.size() == 1) tree.file("home/.Trash/report " + t + ".pdf", "someone else's");
        return true;
    };
    const Trash::Result moved = Trash::move(item, p);
    ASSERT_TRUE(moved.ok()) << moved.problem;
    ASSERT_EQ(plans.size(), 2u) << "a name taken already is never planned";
    EXPECT_EQ(plans[0].to, home + "/.Trash/report " + t + ".pdf");
    EXPECT_EQ(plans[1], (Moved{item, home + "/.Trash/report " + t + " 2.pdf", plans[1].identity}));
    EXPECT_EQ(moved.to, plans[1].to);

    CleanRecord::Item record;
    record.moved = plans;
    ASSERT_TRUE(Restorer::canPutBack(record, home));
    const Restorer::Result back = Restorer::putBack(record, p);
    EXPECT_EQ(back.restored, 1);
    EXPECT_EQ(back.problems, std::vector<std::string>{}) << "the name taken first leaves nothing to say";
    EXPECT_EQ(contents(item), "mine");
    EXPECT_EQ(contents(plans[0].to), "someone else's");

    p.beforeMove = [](const Moved&) { return false; };
    const Trash::Result refused = Trash::move(item, p);
    EXPECT_EQ(refused.error, Trash::kNotRecorded);
    EXPECT_EQ(contents(item), "mine");
    EXPECT_FALSE(exists(home + "/.Trash/report " + t + " 3.pdf"));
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
    ::chmod((home + "/.Trash").c_str(), 0700);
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

TEST(TrashOwnership, TheRuleAsATable) {
    using platform::Ownership;
    struct Row {
        mode_t mode;
        uid_t owner;
        Ownership expected;
    };
    const Row rows[] = {
        {S_IFDIR | 0700, 501, Ownership::alone},        {S_IFDIR | 0500, 501, Ownership::alone},
        {S_IFDIR | 01700, 501, Ownership::alone},       {S_IFDIR | 0710, 501, Ownership::openToOthers},
        {S_IFDIR | 0701, 501, Ownership::openToOthers}, {S_IFDIR | 0777, 501, Ownership::openToOthers},
        {S_IFDIR | 0700, 502, Ownership::otherUser},    {S_IFDIR | 0777, 0, Ownership::otherUser},
        {S_IFLNK | 0700, 501, Ownership::notFolder},    {S_IFREG | 0700, 501, Ownership::notFolder},
    };
    for (const Row& row : rows) {
        struct stat st {};
        st.st_mode = row.mode;
        st.st_uid = row.owner;
        EXPECT_EQ(platform::ownership(st, 501), row.expected) << std::oct << row.mode << " " << row.owner;
    }
}

// Which entry is the item a record names. Born later, a file given the same device and inode is
// another; where no birth is kept, a generation number that the file system renews when it hands an
// inode out again tells it, whatever else changed of the item (a mode, an attribute, another name);
// where neither is kept, the change time the move gave the item stands for one; a record written
// before any was kept goes by device and inode alone. What is not the item is surely another file
// only by what a steady file system keeps: a device, an inode, a birth or a generation that differs.
TEST(TrashIdentity, TheCheckAsATable) {
    const auto seen = [](std::optional<std::int64_t> born, std::int64_t changed, ino_t ino = 12,
                         std::optional<std::uint32_t> generation = std::nullopt) {
        return Trash::Seen{platform::FileId{2049, ino}, born, changed, generation, true};
    };
    const auto byGeneration = [](std::uint32_t generation) {
        return Moved::Identity{2049, 12, std::nullopt, std::nullopt, generation};
    };
    // What a move records: the birth where there is one, else the generation, else the change time.
    EXPECT_EQ(Trash::identity(seen(100, 300, 12, 7)), (Moved::Identity{2049, 12, 100, {}, {}}));
    EXPECT_EQ(Trash::identity(seen(std::nullopt, 300, 12, 7)), byGeneration(7));
    EXPECT_EQ(Trash::identity(seen(std::nullopt, 300)), (Moved::Identity{2049, 12, {}, 300, {}}));
    // What a move plans: the same without the change time, and on a file system that may change them
    // as it moves the item (an overlay copying it up), without a birth or generation either.
    Trash::Seen unsteady = seen(100, 300, 12, 7);
    unsteady.steady = false;
    EXPECT_EQ(Trash::lasting(seen(100, 300, 12, 7)), (Moved::Identity{2049, 12, 100, {}, {}, true}));
    EXPECT_EQ(Trash::lasting(unsteady), (Moved::Identity{2049, 12, {}, {}, {}, true}));
    struct Row {
        Moved::Identity recorded;
        Trash::Seen now;
        bool same;
        bool other;
    };
    const Row rows[] = {
        {{2049, 12, 100, {}, {}}, seen(100, 900), true, false},            // changed since: still the item
        {{2049, 12, 100, {}, {}}, seen(101, 300), false, true},            // the inode number reused
        {{2049, 12, 100, {}, {}}, seen(std::nullopt, 300), false, false},  // its birth cannot be told now
        {{2049, 12, 100, {}, {}}, seen(100, 300, 13), false, true},
        {byGeneration(7), seen(std::nullopt, 900, 12, 7), true,
         false},  // its mode or attributes changed since
        {byGeneration(7), seen(std::nullopt, 300, 12, 8), false,
         true},                                                    // the inode reused in the same second
        {byGeneration(7), seen(std::nullopt, 300), false, false},  // its generation cannot be read now
        {byGeneration(7), seen(std::nullopt, 300, 13, 7), false, true},
        {{2049, 12, {}, 300, {}}, seen(100, 300), true, false},
        {{2049, 12, {}, 300, {}}, seen(std::nullopt, 301), false, false},  // a new mode changes it too
        {{2049, 12, {}, {}, {}}, seen(555, 777), true, false},
        {{2050, 12, {}, {}, {}}, seen(555, 777), false, true},
        {{2049, 12, {}, {}, {}, true}, seen(555, 777), false, false},  // planned with neither
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(Trash::isRecorded(rows[i].recorded, rows[i].now), rows[i].same) << "row " << i;
        EXPECT_EQ(Trash::isOther(rows[i].recorded, rows[i].now), rows[i].other) << "row " << i;
        // Seen on a file system that may have changed all of them, nothing is surely another file.
        Trash::Seen onUnsteady = rows[i].now;
        onUnsteady.steady = false;
        EXPECT_FALSE(Trash::isOther(rows[i].recorded, onUnsteady)) << "row " << i;
    }
}

// The rule for every folder on the way to where a user's files go (a Trash, an archive or copy
// folder, Put Back's old folders): the user's or root's, and writable by no one else.
TEST(TrashOwnership, TheWayRuleAsATable) {
    using platform::Ownership;
    const platform::Owner withGroup{501, gid_t(501)};
    const platform::Owner withoutGroup{501, std::nullopt};
    const Ownership open = Ownership::openToOthers;
    const Ownership alone = Ownership::alone;
    struct Row {
        mode_t mode;
        uid_t owner;
        gid_t group;
        Ownership withPrivateGroup, withoutPrivateGroup;
    };
    const Row rows[] = {
        {S_IFDIR | 0755, 501, 20, alone, alone},
        {S_IFDIR | 0555, 501, 20, alone, alone},
        {S_IFDIR | 0700, 0, 0, alone, alone},
        {S_IFDIR | 01777, 0, 0, alone, alone},  // the system's shared folders
        {S_IFDIR | 0775, 0, 80, alone, alone},  // root's, writable by the administrators
        {S_IFDIR | 0777, 0, 0, open, open},
        {S_IFDIR | 0777, 501, 20, open, open},
        {S_IFDIR | 01777, 501, 20, open, open},  // sticky, but the user's own
        {S_IFDIR | 0757, 501, 501, open, open},
        {S_IFDIR | 0775, 501, 501, alone, open},  // the user's private group
        {S_IFDIR | 02775, 501, 501, alone, open},
        {S_IFDIR | 0775, 501, 20, open, open},  // a group others are in
        {S_IFDIR | 0755, 502, 20, Ownership::otherUser, Ownership::otherUser},
        {S_IFDIR | 01777, 502, 502, Ownership::otherUser, Ownership::otherUser},
        {S_IFDIR | 0700, 502, 501, Ownership::otherUser, Ownership::otherUser},
        {S_IFLNK | 0777, 501, 20, Ownership::notFolder, Ownership::notFolder},
        {S_IFREG | 0700, 501, 20, Ownership::notFolder, Ownership::notFolder},
    };
    for (const Row& row : rows) {
        struct stat st {};
        st.st_mode = row.mode;
        st.st_uid = row.owner;
        st.st_gid = row.group;
        SCOPED_TRACE(::testing::Message()
                     << std::oct << row.mode << std::dec << " " << row.owner << ":" << row.group);
        EXPECT_EQ(platform::wayOwnership(st, withGroup), row.withPrivateGroup);
        EXPECT_EQ(platform::wayOwnership(st, withoutGroup), row.withoutPrivateGroup);
        // With an access list the group bits say what the users and groups it names may do.
        const bool groupWrites = (row.mode & S_IWGRP) && row.withPrivateGroup == alone;
        EXPECT_EQ(platform::wayOwnership(st, withGroup, true), groupWrites ? open : row.withPrivateGroup);
    }
}

// The rule on what the database says: another account whose primary group it is belongs to the
// group without being listed in it, and another group entry of its number lists members of its own;
// a database that could not be read through tells nothing.
TEST(TrashOwnership, AGroupIsPrivateOnlyWhenNoOtherAccountIsInItAtAll) {
    const platform::Account ann{"ann", 501, 20};
    const platform::Account bob{"bob", 502, 21};
    const platform::Group staff{"staff", 21, {}};
    using Accounts = std::optional<std::vector<platform::Account>>;
    using Groups = std::optional<std::vector<platform::Group>>;
    struct Case {
        Groups groups;
        Accounts accounts;
        std::optional<gid_t> expected;
    };
    const Case cases[] = {
        {Groups{{{"ann", 20, {}}, staff}}, Accounts{{ann, bob}}, gid_t(20)},
        {Groups{{{"ann", 20, {"ann"}}, staff}}, Accounts{{ann, bob}}, gid_t(20)},
        {Groups{{{"staff", 20, {}}}}, Accounts{{ann, bob}}, std::nullopt},
        {Groups{{{"ann", 20, {"bob"}}}}, Accounts{{ann, bob}}, std::nullopt},
        {Groups{{{"ann", 20, {}}}}, Accounts{{ann, bob, {"carl", 503, 20}}}, std::nullopt},
        {Groups{{{"ann", 20, {}}}}, Accounts{{ann, {"ann2", 501, 20}}},
         gid_t(20)},  // another name of the user
        // A second entry of the same number (groupadd -o), with a member or none.
        {Groups{{{"ann", 20, {}}, {"team", 20, {"bob"}}}}, Accounts{{ann, bob}}, std::nullopt},
        {Groups{{{"team", 20, {"bob"}}, {"ann", 20, {}}}}, Accounts{{ann, bob}}, std::nullopt},
        {Groups{{{"ann", 20, {}}, {"ann", 20, {}}}}, Accounts{{ann, bob}}, std::nullopt},
        {Groups{{staff}}, Accounts{{ann, bob}}, std::nullopt},  // no entry of its number
        {Groups{{{"ann", 20, {}}}}, std::nullopt, std::nullopt},
        {std::nullopt, Accounts{{ann, bob}}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string groups;
        for (const platform::Group& g : c.groups.value_or(std::vector<platform::Group>{}))
            groups += g.name + ":" + std::to_string(g.gid) + ":" + std::to_string(g.members.size()) + " ";
        SCOPED_TRACE((c.groups ? groups : "no groups, ") +
                     (c.accounts ? std::to_string(c.accounts->size()) + " accounts" : "no accounts"));
        EXPECT_EQ(platform::privateGroup(ann, c.groups, c.accounts), c.expected);
    }
}

// A private group is the user's primary group when it bears the user's name and no one else is in
// it; an account the database does not know has none.
TEST(TrashOwnership, APrivateGroupComesFromTheAccountDatabase) {
    EXPECT_EQ(platform::ownerOf(3'999'999'999u).privateGroup, std::nullopt);
    const struct group* rootGroup = ::getgrgid(0);
    if (rootGroup && std::string(rootGroup->gr_name) == "root" && !rootGroup->gr_mem[0]) {
        EXPECT_EQ(platform::ownerOf(0).privateGroup, gid_t(0));
    }
}

// The way to a Trash folder counts as much as the folder itself: a home folder, or a disk's
// ".Trashes", of another user's or open to others (the user's own here) gives no Trash, and nothing
// is made or moved; the system's own ".Trashes", root's and open to all with the sticky bit, does.
TEST_F(TrashMove, ATrashWhoseWayIsNotThisUsersAloneTakesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
    const std::string disk = TrashFixture::disk("Shared");
    PrivateMounts mounts({disk});
    if (!mounts.ok) GTEST_SKIP() << "mounting is refused here";
    const std::string trashes = disk + "/.Trashes";
    ASSERT_EQ(::mkdir(trashes.c_str(), 01333), 0);
    struct Row {
        std::string folder, item;
        uid_t owner;
        mode_t mode;
        bool listed = false;  // an access list lets another user write in it
    };
    const Row rows[] = {
        {home, home + "/Downloads/a.txt", 2001, 0755},    {home, home + "/Downloads/a.txt", 0, 0777},
        {home, home + "/Downloads/a.txt", 0, 0755, true}, {trashes, disk + "/photos/a.txt", 2001, 01333},
        {trashes, disk + "/photos/a.txt", 0, 0777},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder + " " + std::to_string(row.owner) + " " + std::to_string(row.mode));
        tree.file(row.item.substr(tree.root().size() + 1), "mine");
        ASSERT_EQ(::chown(row.folder.c_str(), row.owner, row.owner), 0);
        ASSERT_EQ(::chmod(row.folder.c_str(), row.mode), 0);
        if (row.listed && !letWrite(row.folder, 2001)) GTEST_SKIP() << "no access lists on this file system";
        const test::Listing before = test::listing(tree.root());
        const Trash::Result moved = Trash::move(row.item, places());
        EXPECT_EQ(moved.problem,
                  "The Trash is in " + row.folder + ", which is not yours alone, so nothing goes into it.");
        EXPECT_EQ(test::listing(tree.root()), before);
        ::removexattr(row.folder.c_str(), "system.posix_acl_access");
        ASSERT_EQ(::chown(row.folder.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(row.folder.c_str(), row.folder == trashes ? 01333 : 0755), 0);
        const Trash::Result own = Trash::move(row.item, places());
        EXPECT_TRUE(own.ok()) << own.problem;
    }
}

// A Trash folder takes items only while it is this user's alone: one that another user owns, or
// that group or others may enter, receives nothing, at home and on another disk, and nothing changes.
TEST_F(TrashMove, ATrashThatIsNotThisUsersAloneTakesNothing) {
    const std::string disk = TrashFixture::disk("Shared");
    PrivateMounts mounts({disk});
    const uid_t me = ::getuid();
    const std::string otherUser = "The Trash belongs to another user, so nothing goes into it.";
    const std::string open = "The Trash is open to other users, so nothing goes into it.";
    struct Row {
        uid_t owner;
        mode_t mode;
        std::string problem;
    };
    const Row rows[] = {
        {kNobody, 0700, otherUser}, {kNobody, 0777, otherUser}, {me, 0777, open},
        {me, 0750, open},           {me, 0701, open},
    };
    // Each Trash folder, and an item that would go into it.
    std::vector<std::pair<std::string, std::string>> bins = {{home + "/.Trash", home + "/Downloads/a.txt"}};
    if (mounts.ok) {
        ::mkdir((disk + "/.Trashes").c_str(), 0);
        ::chmod((disk + "/.Trashes").c_str(), 01333);
        bins.emplace_back(disk + "/.Trashes/" + uid, disk + "/photos/a.txt");
    }
    for (const Row& row : rows) {
        if (row.owner != me && ::geteuid() != 0) continue;  // only root gives a folder to another user
        for (const auto& [trash, item] : bins) {
            SCOPED_TRACE(trash + " " + std::to_string(row.owner) + " " + std::to_string(row.mode));
            ::mkdir(trash.c_str(), 0700);
            ASSERT_EQ(::chown(trash.c_str(), row.owner, row.owner), 0);
            ASSERT_EQ(::chmod(trash.c_str(), row.mode), 0);
            tree.file(item.substr(tree.root().size() + 1), "mine");
            const test::Listing before = test::listing(tree.root());
            const Trash::Result moved = Trash::move(item, places());
            EXPECT_FALSE(moved.ok());
            EXPECT_EQ(moved.problem, row.problem);
            EXPECT_EQ(test::listing(tree.root()), before);
            ::rmdir(trash.c_str());
        }
    }
}

// The reproduction as it happens: on a disk that users share, another user (root here) made this
// user's Trash folder beforehand, open to all. A file from this user's private folder stays, the
// put-back of an entry that other user placed there moves nothing into that folder, and the scan
// offers no Trash. Once the folder is gone, the one the move makes is this user's alone, and what
// went into it comes back.
TEST_F(TrashMove, AnotherUsersFolderIsNeverThisUsersTrash) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
    const std::string disk = TrashFixture::disk("Shared");
    PrivateMounts mounts({disk});
    if (!mounts.ok) GTEST_SKIP() << "mounting is refused here";
    ::chmod(tree.root().c_str(), 0755);
    const std::string nobody = std::to_string(kNobody);
    const std::string privateFolder = tree.dir("Volumes/Shared/private");
    const std::string secret = tree.file("Volumes/Shared/private/secret.txt", "secret");
    for (const std::string& path : {privateFolder, secret}) ::chown(path.c_str(), kNobody, kNobody);
    ::chmod(privateFolder.c_str(), 0700);
    ::chmod(secret.c_str(), 0600);
    const std::string trashes = tree.dir("Volumes/Shared/.Trashes");
    ::chmod(trashes.c_str(), 01333);
    const std::string trash = tree.dir("Volumes/Shared/.Trashes/" + nobody);
    ::chmod(trash.c_str(), 0777);
    const std::string planted = tree.file("Volumes/Shared/.Trashes/" + nobody + "/planted.txt", "theirs");
    ::chmod(planted.c_str(), 0666);

    const auto attempt = [&] {
        return test::asNobody([&] {
            const Trash::Result moved = Trash::move(secret, places());
            CleanRecord::Item item;
            item.moved = {Moved{privateFolder + "/planted.txt", planted}};
            if (moved.ok()) item.moved.push_back(Moved{secret, moved.to, moved.identity});
            const Restorer::Result back = Restorer::putBack(item, places());
            std::string said = moved.ok() ? "moved to " + moved.to : moved.problem;
            for (const std::string& problem : back.problems) said += "\n" + problem;
            said += "\nrestored " + std::to_string(back.restored);
            const auto offered = VolumeScanner::userTrash(disks.front(), ::getuid());
            return said + "\noffered " + offered.value_or("none");
        });
    };

    const test::Listing before = test::listing(tree.root());
    const std::optional<std::string> refused = attempt();
    ASSERT_TRUE(refused) << "cannot switch to an unprivileged user here";
    EXPECT_EQ(*refused,
              "The Trash belongs to another user, so nothing goes into it.\n"
              "planted.txt: its Trash belongs to another user, so nothing is taken from it.\n"
              "restored 0\noffered none");
    EXPECT_EQ(test::listing(tree.root()), before);

    ::unlink(planted.c_str());
    ::rmdir(trash.c_str());
    const test::Listing without = test::listing(tree.root());
    const std::optional<std::string> own = attempt();
    ASSERT_TRUE(own);
    const std::string said[] = {"moved to " + trash + "/secret.txt", "planted.txt: no longer in the Trash.",
                                "restored 1", "offered " + trash};
    EXPECT_EQ(*own, said[0] + "\n" + said[1] + "\n" + said[2] + "\n" + said[3]);
    EXPECT_EQ(test::listing(tree.root(), {trash}), without);
    struct stat st {};
    ASSERT_EQ(::lstat(trash.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(Files::list(trash).empty());
}

}  // namespace
