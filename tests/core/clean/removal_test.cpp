// Removing below a held folder and the administrator's helper: only "no such file" on the item's
// own name is "already gone", a name swapped at the moment in between is a failure, and the helper's
// status lines and hand-over.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "clean/admin_helper.hpp"
#include "clean/cleaner.hpp"
#include "clean/kept_record.hpp"
#include "clean/removal.hpp"
#include "clean_fixture.hpp"
#include "support/child_process.hpp"
#include "support/tree_listing.hpp"
#include "util/files.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

using HelperState = AdminHelper::Status::State;

TEST(RemovalGone, OnlyNoSuchFileOnTheItemsOwnPathIsGone) {
    CleanFixture fx;
    const std::string caches = fx.tree.dir("home/Library/Caches");
    fx.tree.file("home/Library/Caches/file", "f");
    struct Row {
        std::string path;
        bool ok;
        std::string message;
    };
    const Row rows[] = {
        {caches + "/missing", true, "Done."},
        {caches + "/missing/x", true, "Done."},
        // "Not a folder" on the way says nothing about the item: it may be there in a moment.
        {caches + "/file/x", false, "x: Not a directory."},
    };
    for (const Row& row : rows)
        for (CleanAction::Kind kind :
             {CleanAction::deleteContents, CleanAction::delete_, CleanAction::trash}) {
            const Finding f("known:x", Section::caches, "", "X", "", {row.path}, 0, Safety::safe, kind);
            const CleanOutcome out = Cleaner::run(f, false, std::nullopt, std::nullopt);
            EXPECT_EQ(out.ok, row.ok) << row.path;
            EXPECT_EQ(out.message, row.message) << row.path;
        }
}

// A folder that is emptied and then, just before it goes, is swapped for something else: that
// stays, and the removal says that the folder it emptied left its place instead of counting it as
// gone.
TEST(RemovalGone, AFolderSwappedJustBeforeItGoesIsAFailure) {
    for (const bool link : {false, true}) {
        TempTree t;
        t.file("cache/a.bin", "a");
        const std::string other = t.file("other", "theirs");
        const platform::UniqueFd root(::open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto swap = [&](const std::string& where) {
            if (!where.empty()) return;
            ::rename(t.path("cache").c_str(), t.path("emptied").c_str());
            if (link)
                ::symlink(other.c_str(), t.path("cache").c_str());
            else
                t.file("cache", "new");
        };
        const Removal::Outcome out = Removal::remove(root.get(), "cache", std::nullopt, swap);
        EXPECT_TRUE(out.moved) << link;
        EXPECT_EQ(out.where, "") << link;
        EXPECT_TRUE(exists(t.path("cache")));
        EXPECT_EQ(Files::read(other), "theirs");
        EXPECT_TRUE(Files::list(t.path("emptied")).empty());
    }
}

TEST(RemovalGone, AFolderThatCannotBeOpenedSaysWhatIsThereNow) {
    TempTree t;
    t.dir("folder");
    t.file("file");
    t.symlink("link", t.path("folder"));
    const platform::UniqueFd root(::open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct Row {
        std::string name;
        int error;  // of the open that failed
        int refusal;
    };
    const Row rows[] = {
        {"link", ENOTDIR, ELOOP},
        // A folder now, after the open found none: a link swapped back, never "not there".
        {"folder", ENOTDIR, ELOOP},
        {"file", ENOTDIR, ENOTDIR},
        {"missing", ENOTDIR, ENOENT},
        {"folder", EACCES, EACCES},
    };
    for (const Row& row : rows)
        EXPECT_EQ(platform::openRefusal(root.get(), row.name, row.error), row.refusal) << row.name;
}

// Modes are changed only where modes refused, and put back where they did not help. Root is never
// refused by modes: an immutable file inside a folder of 0511 fails its removal, and no folder is
// opened up for it. A user refused by a folder of 0511 gets one more try with the folders opened up;
// what still stays (the immutable file and the folders holding it) keeps its modes.
// Two names of one file, each kept by a record of its own and removed one after the other: the
// removal of the first gives the file a new change time, which the second, told of it, does not take
// for a change. A change made through the second name after that is one, and keeps it: an edit,
// even with its time put back, or new rights.
TEST(RemovalKept, TheOtherNameOfAFileRemovedIsNotTakenForChanged) {
    // Written through the name, into the same file.
    const auto overwrite = [](const std::string& path, const std::string& text) {
        const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        return fd && ::write(fd.get(), text.data(), text.size()) == ssize_t(text.size());
    };
    struct Row {
        std::string name;
        std::function<void(const std::string& path)> change;
        bool secondGoes;
    };
    const Row rows[] = {
        {"nothing", [](const std::string&) {}, true},
        {"an edit", [&](const std::string& path) { ASSERT_TRUE(overwrite(path, "edited")); }, false},
        {"an edit with its time put back",
         [&](const std::string& path) {
             struct stat st {};
             ASSERT_EQ(::lstat(path.c_str(), &st), 0);
             ASSERT_TRUE(overwrite(path, "Frames"));
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
         },
         false},
        {"new rights", [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0604), 0); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempTree tree;
        const std::string first = tree.file("Movies/a.mov", "frames");
        const std::string second = tree.path("Movies/b.mov");
        ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
        const platform::UniqueFd folder(
            ::open(tree.path("Movies").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::vector<KeptRecord> kept;
        for (const char* name : {"a.mov", "b.mov"}) {
            KeptRecord::Taken taken = KeptRecord::take(folder.get(), name);
            ASSERT_TRUE(taken.record);
            taken.record->confirm({1});
            kept.push_back(std::move(*taken.record));
        }
        Removal::Unlinked unlinked;
        EXPECT_TRUE(Removal::removeKept(folder.get(), "a.mov", kept[0], {}, &unlinked).ok());
        row.change(second);
        const Removal::Outcome out = Removal::removeKept(folder.get(), "b.mov", kept[1], {}, &unlinked);
        EXPECT_EQ(out.ok(), row.secondGoes);
        EXPECT_EQ(out.changed, !row.secondGoes);
        EXPECT_EQ(exists(second), !row.secondGoes);
    }
}

TEST(RemovalRights, ModesChangeOnlyWhereTheyRefusedAndComeBackWhenThatDidNotHelp) {
    struct Row {
        bool unprivileged;
        bool locked;  // an immutable file inside
        std::string message;
    };
    const std::string refused = "No permission for box: it belongs to the system or needs Full Disk Access.";
    const Row rows[] = {{false, true, refused}, {true, true, refused}, {true, false, "Done."}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.unprivileged) + std::to_string(row.locked));
        CleanFixture fx;
        const std::string box = fx.tree.dir("home/Library/Caches/box");
        fx.tree.file("home/Library/Caches/box/sub/plain", "p");
        const std::string locked = fx.tree.file("home/Library/Caches/box/sub/locked", "l");
        if (!row.locked) ::unlink(locked.c_str());
        ::chmod(fx.tree.root().c_str(), 0755);
        if (row.unprivileged) {
            for (const char* below :
                 {"home/Library/Caches", "home/Library/Caches/box", "home/Library/Caches/box/sub",
                  "home/Library/Caches/box/sub/plain", "home/Library/Caches/box/sub/locked"})
                ::lchown(fx.tree.path(below).c_str(), 65534, 65534);
        }
        ImmutableGuard guard;
        if (row.locked && !guard.set(locked)) GTEST_SKIP() << "no immutable files here";
        for (const std::string& folder : {box, box + "/sub"}) ::chmod(folder.c_str(), 0511);

        const Finding f("known:box", Section::caches, "", "Box", "", {box}, 0, Safety::safe,
                        CleanAction::delete_);
        const auto clean = [&] { return Cleaner::run(f, false, std::nullopt, std::nullopt).message; };
        const std::optional<std::string> message =
            row.unprivileged ? inChild(clean, {.user = 65534}) : std::optional<std::string>(clean());
        if (!message) GTEST_SKIP() << "cannot switch to an unprivileged user here";
        EXPECT_EQ(*message, row.message);
        if (row.locked) {
            for (const std::string& folder : {box, box + "/sub"}) {
                struct stat st {};
                ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0511u) << folder;
            }
            EXPECT_TRUE(exists(locked));
        } else {
            EXPECT_FALSE(exists(box));
        }
    }
}

TEST(AdminHelperLines, StatusLinesSayExactlyWhatHappened) {
    const AdminHelper::Status statuses[] = {
        {HelperState::done, 0, "", false},
        {HelperState::gone, 0, "", false},
        {HelperState::failed, ELOOP, "", false},
        {HelperState::failed, EXDEV, "deep/mnt with\nline feed", true},
        {HelperState::partlyHandedOver, EPERM, "Contents/locked", false},
        {HelperState::partlyHandedOver, ENOMEM, "", false},
    };
    for (const AdminHelper::Status& status : statuses) {
        const std::string line = AdminHelper::statusLine("b0-a1-2", status);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(AdminHelper::parseStatusLine(line), std::make_pair(std::string("b0-a1-2"), status)) << line;
    }
    for (const char* other :
         {"brimvale-helper b0-a1 finished", "brimvale-helper b0 failed 2 0", "b0-a1-2 done",
          "brimvale-helper b0 failed 0 0 -", "brimvale-helper b/0 done", "brimvale-helper b0 failed 2 0 zz",
          "brimvale-helper b0 partly 1 0 -", "brimvale-helper b0 partly 0 -"})
        EXPECT_FALSE(AdminHelper::parseStatusLine(other)) << other;

    // The program itself: a misused call changes nothing and says so.
    std::ostringstream out;
    EXPECT_EQ(AdminHelper::main({"b0-x-0", "remove", "relative/path"}, out), 1);
    EXPECT_EQ(out.str(), "brimvale-helper b0-x-0 failed " + std::to_string(EINVAL) + " 0 -\n");
    std::ostringstream misused;
    EXPECT_EQ(AdminHelper::main({"b0-x-0", "chmod", "/"}, misused), 2);
}

// Root hands what it moved to the user, but never a file that has another name elsewhere, which
// would change hands with it, nor a folder holding one, which would let the user reach it; and it
// says that not all of it changed hands.
TEST(AdminHelperMove, HandsOverWhatMovedAndNoHardLinkedFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
    TempTree t;
    t.file("Applications/Foo.app/Contents/Info.plist", "plist");
    const std::string outside = t.file("system/shared", "root's");
    t.hardlink("Applications/Foo.app/Contents/shared", "system/shared");
    t.symlink("Applications/Foo.app/Contents/link", t.path("system"));
    const std::string trash = t.dir("home/.Trash");
    const std::string to = t.path("home/.Trash/Foo.app");
    // Only into a Trash of that user alone: not one of another user, nor one others may enter.
    for (const mode_t mode : {0700, 0755, 0703}) {
        ::chown(trash.c_str(), mode == 0700 ? 0 : 65534, 65534);
        ::chmod(trash.c_str(), mode);
        const test::Listing before = test::listing(t.root());
        EXPECT_EQ(AdminHelper::moveToTrash(t.path("Applications/Foo.app"), to, 65534, 65534),
                  (AdminHelper::Status{HelperState::failed, EACCES, "", false}))
            << mode;
        EXPECT_EQ(test::listing(t.root()), before);
    }
    ::chmod(trash.c_str(), 0700);
    const AdminHelper::Status moved =
        AdminHelper::moveToTrash(t.path("Applications/Foo.app"), to, 65534, 65534);
    EXPECT_EQ(moved, (AdminHelper::Status{HelperState::partlyHandedOver, EMLINK, "Contents/shared", false}));
    const auto owner = [](const std::string& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_uid;
    };
    EXPECT_EQ(owner(to), 0u);
    EXPECT_EQ(owner(to + "/Contents"), 0u);
    EXPECT_EQ(owner(to + "/Contents/Info.plist"), 65534u);
    EXPECT_EQ(owner(to + "/Contents/link"), 65534u);
    EXPECT_EQ(owner(outside), 0u);
    EXPECT_EQ(owner(t.path("system")), 0u);

    // Moving again finds the place taken, and nothing is replaced.
    t.dir("Applications/Foo.app");
    EXPECT_EQ(AdminHelper::moveToTrash(t.path("Applications/Foo.app"), to, 65534, 65534).error, EEXIST);
    EXPECT_EQ(Files::read(to + "/Contents/Info.plist"), "plist");
    EXPECT_EQ(AdminHelper::moveToTrash(t.path("Applications/Gone.app"), to, 65534, 65534).state,
              HelperState::gone);
}

// The helper opens every way from "/" itself: a link on the way, a path in any but its plain form,
// or something that is not a folder on the way leaves everything as it is and says why; a link as
// the item goes as itself; only a way that ends in "no such file" is gone.
TEST(AdminHelperPaths, EveryWayIsOpenedFromTheRootWithoutALink) {
    TempTree t;
    t.file("Library/Caches/a/data", "d");
    const std::string victim = t.file("elsewhere/victim", "keep");
    t.symlink("Library/Caches/viaLink", t.path("elsewhere"));
    t.symlink("Library/Caches/leafLink", victim);
    t.file("Library/Caches/plain", "p");
    t.file("Applications/Foo.app/Contents/Info.plist", "plist");
    t.symlink("AppsLink", t.path("Applications"));
    t.symlink("home/.Trash", t.path("elsewhere"));
    const std::string caches = t.path("Library/Caches");
    struct Row {
        std::string path;
        HelperState state;
        int error;
    };
    const Row removals[] = {
        {caches + "/viaLink/victim", HelperState::failed, ELOOP},
        {caches + "/a/../a", HelperState::failed, EINVAL},
        {caches + "/a/", HelperState::failed, EINVAL},
        {caches + "//a", HelperState::failed, EINVAL},
        {"Library/Caches/a", HelperState::failed, EINVAL},
        {"/", HelperState::failed, EINVAL},
        {caches + "/plain/x", HelperState::failed, ENOTDIR},
        {caches + "/missing", HelperState::gone, 0},
        {caches + "/missing/x", HelperState::gone, 0},
        {caches + "/leafLink", HelperState::done, 0},
    };
    for (const Row& row : removals) {
        const AdminHelper::Status status = AdminHelper::remove(row.path);
        EXPECT_EQ(status.state, row.state) << row.path;
        EXPECT_EQ(status.error, row.error) << row.path;
    }
    EXPECT_EQ(Files::read(victim), "keep");
    EXPECT_EQ(Files::read(caches + "/a/data"), "d");
    EXPECT_EQ(Files::read(caches + "/plain"), "p");

    const std::string trash = t.path("home/.Trash/Foo.app");
    const Row moves[] = {
        {t.path("AppsLink/Foo.app"), HelperState::failed, ELOOP},
        {t.path("Applications/../Applications/Foo.app"), HelperState::failed, EINVAL},
        {t.path("Applications/Foo.app"), HelperState::failed, ELOOP},  // the Trash is a link
    };
    for (const Row& row : moves) {
        const AdminHelper::Status status = AdminHelper::moveToTrash(row.path, trash, ::getuid(), ::getgid());
        EXPECT_EQ(status.state, row.state) << row.path;
        EXPECT_EQ(status.error, row.error) << row.path;
    }
    EXPECT_EQ(Files::read(t.path("Applications/Foo.app/Contents/Info.plist")), "plist");
    EXPECT_EQ(Files::listSorted(t.path("elsewhere")), std::vector<std::string>{"victim"});

    EXPECT_EQ(AdminHelper::remove(caches + "/a").state, HelperState::done);
    EXPECT_FALSE(exists(caches + "/a"));
}

}  // namespace
