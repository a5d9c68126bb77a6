// Emptying and removing never go into another mount: a tmpfs, and a bind mount of a folder of the
// same disk, inside a cache folder are left whole and named, by the cleaner and by the
// administrator's helper. The mounts are made in a mount namespace of the test's own; the test
// skips where mounting is refused.

#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "clean/admin_helper.hpp"
#include "clean/cleaner.hpp"
#include "clean_fixture.hpp"
#include "support/mount_namespace.hpp"
#include "util/files.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

// A cache folder with a plain file, holding a bind mount of a read-only folder of the user's
// documents (deep/bound) or a tmpfs with a file (disk).
struct MountedCache {
    enum class Kind { bound, tmpfs };

    CleanFixture fx;
    std::string app = fx.tree.dir("home/Library/Caches/app");
    std::string plain = fx.tree.file("home/Library/Caches/app/plain.bin", "p");
    std::string keep = fx.tree.dir("home/Documents/keep");
    std::string notes = fx.tree.file("home/Documents/keep/notes.txt", "mine");
    std::string mountPoint;

    explicit MountedCache(Kind kind) {
        if (kind == Kind::bound) {
            mountPoint = fx.tree.dir("home/Library/Caches/app/deep/bound");
            ::chmod(keep.c_str(), 0555);
            if (!MountNamespace::bind(keep, mountPoint)) MountNamespace::refuse();
        } else {
            mountPoint = fx.tree.dir("home/Library/Caches/app/disk");
            if (!MountNamespace::tmpfs(mountPoint)) MountNamespace::refuse();
            fx.tree.file("home/Library/Caches/app/disk/data.bin", "d");
        }
    }
    ~MountedCache() { ::umount2(mountPoint.c_str(), MNT_DETACH); }

    // What lies on the other mount is all there, as it was.
    void expectOtherMountIntact() const {
        if (mountPoint.ends_with("/bound")) {
            EXPECT_EQ(Files::read(mountPoint + "/notes.txt"), "mine");
            struct stat st {};
            EXPECT_EQ(::stat(keep.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0555u);  // never opened up by the retry
        } else {
            EXPECT_EQ(Files::read(mountPoint + "/data.bin"), "d");
        }
    }
};

std::string leftWhole(const std::string& path) {
    return path + " is a mount point, left with everything on it.";
}

TEST(RemovalMounts, NeverGoIntoAnotherMount) {
    if (auto skip = MountNamespace::expectPassedInside("RemovalMounts.InsideTheNamespace"))
        GTEST_SKIP() << *skip;
}

// Run by the test above inside its mount namespace; skips anywhere else.
TEST(RemovalMounts, InsideTheNamespace) {
    if (!MountNamespace::inside()) GTEST_SKIP() << "runs only inside its mount namespace";
    using Kind = MountedCache::Kind;
    struct Row {
        Kind kind;
        CleanAction::Kind action;
        std::string item;     // relative to the cache folder, "" for itself
        std::string message;  // with <app> for the cache folder's path
    };
    const std::string whole = " is a mount point, left with everything on it.";
    const Row rows[] = {
        {Kind::bound, CleanAction::deleteContents, "", "deep: <app>/deep/bound" + whole},
        {Kind::bound, CleanAction::delete_, "", "app: <app>/deep/bound" + whole},
        {Kind::tmpfs, CleanAction::delete_, "", "app: <app>/disk" + whole},
        {Kind::tmpfs, CleanAction::deleteContents, "/disk", "disk: it" + whole},
        {Kind::tmpfs, CleanAction::delete_, "/disk", "disk: it" + whole},
    };
    for (const Row& row : rows) {
        MountedCache c(row.kind);
        SCOPED_TRACE(std::string(CleanAction::caseName(row.action)) + " " + row.item);
        const Finding f("known:app", Section::caches, "", "App", "", {c.app + row.item}, 0, Safety::safe,
                        row.action);
        const CleanOutcome out = Cleaner::run(f, false, std::nullopt, std::nullopt);
        std::string message = row.message;
        if (const auto at = message.find("<app>"); at != std::string::npos) message.replace(at, 5, c.app);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.message, message);
        EXPECT_TRUE(exists(c.mountPoint));
        c.expectOtherMountIntact();
        if (row.item.empty()) {
            EXPECT_FALSE(exists(c.plain));  // what is on the cache's own disk went
        }
    }

    // An immutable file refuses the removal: never a reason to open up folders, the other mount's
    // least of all.
    {
        MountedCache c(Kind::bound);
        const std::string locked = c.fx.tree.file("home/Library/Caches/app/locked.bin", "l");
        ImmutableGuard guard;
        if (guard.set(locked)) {
            const Finding f("known:app", Section::caches, "", "App", "", {c.app}, 0, Safety::safe,
                            CleanAction::delete_);
            EXPECT_FALSE(Cleaner::run(f, false, std::nullopt, std::nullopt).ok);
            c.expectOtherMountIntact();
            EXPECT_TRUE(exists(locked));
        }
    }

    // The administrator's helper: the same removal, and a Trash move that hands over nothing on
    // another mount, nor the folders holding it, and says so.
    {
        MountedCache c(Kind::bound);
        const AdminHelper::Status removed = AdminHelper::remove(c.app);
        EXPECT_EQ(removed,
                  (AdminHelper::Status{AdminHelper::Status::State::failed, EXDEV, "deep/bound", true}));
        EXPECT_EQ(AdminHelper::reason(removed, c.app), leftWhole(c.app + "/deep/bound"));
        c.expectOtherMountIntact();
    }
    {
        MountedCache c(Kind::bound);
        const std::string trash = c.fx.tree.dir("home/.Trash");
        ::chown(trash.c_str(), 65534, 65534);  // that user's alone
        ::chmod(trash.c_str(), 0700);
        const std::string to = trash + "/app";
        const AdminHelper::Status moved = AdminHelper::moveToTrash(c.app, to, 65534, 65534);
        EXPECT_EQ(moved, (AdminHelper::Status{AdminHelper::Status::State::partlyHandedOver, EXDEV,
                                              "deep/bound", false}));
        EXPECT_EQ(AdminHelper::reason(moved, to), leftWhole(to + "/deep/bound"));
        struct stat st {};
        ASSERT_EQ(::lstat((to + "/plain.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        for (const std::string& holding : {to, to + "/deep"}) {
            ASSERT_EQ(::lstat(holding.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u) << holding;
        }
        ASSERT_EQ(::stat(c.keep.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        c.mountPoint = to + "/deep/bound";
        c.expectOtherMountIntact();
    }
}

}  // namespace
