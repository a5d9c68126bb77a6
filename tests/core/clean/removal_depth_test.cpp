// Removing and handing over at any depth on bounded resources: trees thousands of levels deep,
// with long names, go by the cleaner and by the administrator's helper in a child allowed 64 open
// files, and a folder moved away while the walk had let go of its upper folders stops the walk.
// The deep trees are made in a mount namespace of the test's own, on a tmpfs; the test skips where
// mounting is refused.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "clean/admin_helper.hpp"
#include "clean/cleaner.hpp"
#include "clean/folder_stack.hpp"
#include "clean/kept_record.hpp"
#include "clean/removal.hpp"
#include "clean_fixture.hpp"
#include "support/child_process.hpp"
#include "support/deep_chain.hpp"
#include "support/mount_namespace.hpp"
#include "support/unprivileged.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

using platform::UniqueFd;

TEST(RemovalDepth, AnyDepthOnSixtyFourOpenFiles) {
    if (auto skip = MountNamespace::expectPassedInside("RemovalDepth.InsideTheNamespace"))
        GTEST_SKIP() << *skip;
}

// Run by the test above inside its mount namespace, with the fixtures on a tmpfs of their own: a
// disk that discards what it frees at once takes milliseconds for each folder removed.
TEST(RemovalDepth, InsideTheNamespace) {
    if (!MountNamespace::inside()) GTEST_SKIP() << "runs only inside its mount namespace";
    const MountNamespace::TmpfsTemporaries temporaries;
    enum class Act { cleaner, helperRemove, helperTrash, kept };
    struct Row {
        Act act;
        int depth;
        std::size_t nameLength;  // long names make a path of megabytes
    };
    // The last: what was kept (recorded, and all of it confirmed by a step), then removed for good.
    const Row rows[] = {
        {Act::cleaner, 5000, 200}, {Act::helperRemove, 5000, 200}, {Act::helperTrash, 5000, 200},
        {Act::cleaner, 25000, 1},  {Act::helperRemove, 25000, 1},  {Act::helperTrash, 25000, 1},
        {Act::kept, 5000, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(int(row.act)) + " at depth " + std::to_string(row.depth));
        if (row.act == Act::helperTrash && ::geteuid() != 0) continue;  // handing over needs root
        CleanFixture fx;
        const std::string name(row.nameLength, 'n');
        const std::string keep = fx.tree.file("home/Library/Caches/keep", "k");
        const std::string item = row.act == Act::cleaner || row.act == Act::kept
                                     ? fx.tree.dir("home/Library/Caches/deep")
                                 : row.act == Act::helperRemove ? fx.tree.dir("Library/Caches/deep")
                                                                : fx.tree.dir("Applications/Deep.app");
        // The Trash of the user the bundle is handed to: theirs alone.
        const std::string trash = fx.tree.dir("home/.Trash");
        ASSERT_EQ(::chmod(trash.c_str(), 0700), 0);
        if (row.act == Act::helperTrash) {
            ASSERT_EQ(::chown(trash.c_str(), kNobody, kNobody), 0);
        }
        const std::string to = trash + "/Deep.app";
        ASSERT_TRUE(makeChain(item, row.depth, name));

        const std::optional<std::string> report = inChild(
            [&]() -> std::string {
                switch (row.act) {
                    case Act::cleaner: {
                        const Finding f("known:deep", Section::caches, "", "Deep", "", {item}, 0,
                                        Safety::safe, CleanAction::delete_);
                        const CleanOutcome out = Cleaner::run(f, false, std::nullopt, std::nullopt);
                        return out.ok ? "" : out.message;
                    }
                    case Act::helperRemove: {
                        const AdminHelper::Status status = AdminHelper::remove(item);
                        return status.ok() ? "" : AdminHelper::reason(status, item);
                    }
                    case Act::helperTrash: {
                        const AdminHelper::Status status =
                            AdminHelper::moveToTrash(item, to, kNobody, kNobody);
                        if (status.state != AdminHelper::Status::State::done)
                            return AdminHelper::reason(status, to);
                        return chainNotOwnedBy(to, row.depth, name, kNobody);
                    }
                    case Act::kept: {
                        const UniqueFd parent(::open(std::string(Paths::parent(item)).c_str(),
                                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                        KeptRecord::Taken taken = KeptRecord::take(parent.get(), "deep");
                        if (!taken.record) return "not recorded: " + platform::errorText(taken.error);
                        taken.record->confirm(std::vector<char>(taken.record->entries().size(), 1));
                        const Removal::Outcome out = Removal::removeKept(parent.get(), "deep", *taken.record);
                        return out.ok() ? ""
                                        : platform::errorText(out.error) + " at " + out.where.substr(0, 40);
                    }
                }
                return "no act";
            },
            {.openFiles = 64});
        if (!report) GTEST_SKIP() << "the limit of open files cannot be lowered here";
        EXPECT_EQ(*report, "");
        EXPECT_FALSE(exists(item));
        EXPECT_EQ(Files::read(keep), "k");
        // What a failed run left would be too deep for the fixture to clear.
        for (const std::string& left : {item, to}) {
            const UniqueFd parent(::open(std::string(Paths::parent(left)).c_str(), O_RDONLY | O_DIRECTORY));
            if (exists(left)) Removal::remove(parent.get(), std::string(Paths::lastComponent(left)));
        }
    }
}

// Deep below the item the walk holds no handle of the upper folders. A folder it is leaving is moved
// elsewhere meanwhile: ".." then leads into a folder that is not the one it came down through, and
// the walk stops there, touching nothing of that other folder.
TEST(RemovalDepth, AFolderMovedWhileItsUpperFoldersWereLetGoStopsTheWalk) {
    TempTree t;
    const std::string item = t.dir("item");
    const int depth = int(FolderStack::kHeld) + 10;
    ASSERT_TRUE(makeChain(item, depth, "d"));
    const std::string precious = t.file("outside/f", "keep");
    const UniqueFd root(::open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string level6 = "d/d/d/d/d/d";
    const auto move = [&](const std::string& where) {
        if (where == level6) ::rename((item + "/" + where).c_str(), t.path("outside/d").c_str());
    };
    const Removal::Outcome out = Removal::remove(root.get(), "item", std::nullopt, move);
    EXPECT_TRUE(out.moved);
    EXPECT_EQ(out.where, level6);
    EXPECT_EQ(Files::listSorted(t.path("outside")), (std::vector<std::string>{"d", "f"}));
    EXPECT_EQ(Files::read(precious), "keep");
    EXPECT_TRUE(exists(item + "/d/d/d/d/d"));
}

}  // namespace

namespace {

// The entries below the folder `fd` holds, down a chain of folders named `name`, through handles.
std::size_t entriesDown(int fd, const std::string& name) {
    std::size_t count = 0;
    for (UniqueFd level(::dup(fd)); level;) {
        count += Files::listAt(level.get()).names.size();
        level =
            UniqueFd(::openat(level.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return count;
}

int components(const std::string& where) {
    return where.empty() ? 0 : 1 + int(std::count(where.begin(), where.end(), '/'));
}

// Removes "item" of `t`, a chain `depth` deep of folders named `name`; just before the folder at
// `depth` - 2 goes, the one at `movedLevel` (none: 0) is moved to "outside/moved". What it said,
// and how many entries of the moved folder went after it moved beyond those `allowed`.
std::string removeWhileMoving(const TempTree& t, int depth, int movedLevel, const std::string& name,
                              std::size_t allowed = 0) {
    const UniqueFd root(::open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd moved;
    std::size_t entries = 0;
    const auto move = [&, done = false](const std::string& where) mutable {
        if (done || movedLevel == 0 || components(where) != depth - 2) return;
        done = true;
        // Reached through handles: its path is longer than a path may be.
        UniqueFd folder(::openat(root.get(), "item", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int level = 1; level < movedLevel; ++level)
            folder = UniqueFd(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const UniqueFd into(::openat(root.get(), "outside", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ::renameat(folder.get(), name.c_str(), into.get(), "moved");
        moved = UniqueFd(::openat(into.get(), "moved", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        entries = entriesDown(moved.get(), name);
    };
    const Removal::Outcome out = Removal::remove(root.get(), "item", std::nullopt, move);
    if (out.ok()) return "gone";
    const std::size_t lost = moved ? entries - entriesDown(moved.get(), name) : 0;
    return std::string(out.moved ? "moved" : "not moved") + " at level " +
           std::to_string(components(out.where)) +
           (lost > allowed ? ", then " + std::to_string(lost) + " entries of it removed" : "");
}

// Deeper than a path reaches, a folder far above the one about to go is moved elsewhere: the walk
// notices before it removes anything more, not even the emptied folder. With the system's watches,
// and without any (a budget used up), where the walk climbs ".." instead: at every step in a tree
// of some dozens of levels, and in a deeper one once every so many steps.
TEST(RemovalDepth, AFolderMovedAboveThePathsReachStopsTheWalk) {
    struct Row {
        int depth;
        int movedLevel;
        std::optional<int> watches;  // the inotify watches allowed; nothing: as set
    };
    const Row rows[] = {{40, 35, std::nullopt}, {40, 35, 0}, {40, 3, 0}, {600, 300, 0}};
    const std::string name(200, 'n');
    for (const Row& row : rows) {
        SCOPED_TRACE("level " + std::to_string(row.movedLevel) + " of " + std::to_string(row.depth) +
                     (row.watches ? ", no watches" : ""));
        TempTree t;
        ASSERT_TRUE(makeChain(t.dir("item"), row.depth, name));
        t.dir("outside");
        const std::optional<std::string> report = inChild(
            [&] {
                return removeWhileMoving(t, row.depth, row.movedLevel, name,
                                         std::size_t(row.depth) / FolderStack::kClimbedPerStep);
            },
            {.inotifyWatches = row.watches});
        if (!report) GTEST_SKIP() << "no user namespace of the test's own here";
        EXPECT_EQ(*report, "moved at level " + std::to_string(row.movedLevel));
        const UniqueFd parent(::open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Removal::remove(parent.get(), "item");
        Removal::remove(parent.get(), "outside");
    }
}

// Walks made one after the other share one watch of the system's: each hears of the moves in its
// own tree, none of another's, also once a walk before it stopped with its levels watched.
TEST(RemovalDepth, WalksSharingOneWatchHearOnlyOfTheirOwnMoves) {
    const FolderStack::SharedWatch shared;
    const std::string name(200, 'n');
    for (const int movedLevel : {3, 0, 3, 0}) {
        SCOPED_TRACE(movedLevel);
        TempTree t;
        ASSERT_TRUE(makeChain(t.dir("item"), 40, name));
        t.dir("outside");
        EXPECT_EQ(removeWhileMoving(t, 40, movedLevel, name),
                  movedLevel == 0 ? "gone" : "moved at level " + std::to_string(movedLevel));
        if (movedLevel != 0) {
            // Moved on once more: the news is for no later walk.
            ASSERT_EQ(::rename(t.path("outside/moved").c_str(), t.path("again").c_str()), 0);
        }
        const UniqueFd parent(::open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (const char* left : {"item", "outside", "again"}) Removal::remove(parent.get(), left);
    }
}

}  // namespace
