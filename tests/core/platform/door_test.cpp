// The door's watchdog: a read that stops answering is left behind, with what it owns, and the
// caller goes on at once; one that keeps making progress may take as long as it needs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/door.hpp"
#include "platform/mount_gate.hpp"
#include "support/child_process.hpp"
#include "support/temp_tree.hpp"
#include "util/read_budget.hpp"

using namespace brimvale;
namespace Door = brimvale::platform::Door;
using brimvale::test::TempTree;
using ::testing::ElementsAre;

namespace {

constexpr double kDeadline = 0.2;
// Long enough for the gate's look along a path to have reached its mount on a busy machine.
constexpr double kLookDeadline = 1;

// A read that waits until the test lets it go, then writes into what it owns.
struct Stuck {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
};

// A gate over `mounts` whose mounts all answer at once.
std::shared_ptr<platform::MountGate> answeringGate(std::vector<std::string> mounts) {
    return std::make_shared<platform::MountGate>(
        std::move(mounts), [](const std::string&) {}, 1);
}

// Waits until `flag` is set, for a second at the most.
void waitFor(const std::atomic<int>& flag) {
    for (int i = 0; i < 500 && flag == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace

TEST(DoorWatchdog, AReadThatStopsAnsweringIsLeftBehindAndItsPlaceIsNotReadAgain) {
    TempTree t;
    const std::string stuckPath = t.dir("stuck");
    t.file("stuck/file", "x");
    t.file("other/file", "y");
    Door::Scope door(nullptr, kDeadline);
    Stuck stuck;
    auto wrote = std::make_shared<std::atomic<int>>(0);

    const auto began = std::chrono::steady_clock::now();
    const std::optional<int> answer = Door::watched<int>(stuckPath, [released = stuck.released, wrote] {
        released.wait();
        *wrote = 1;
        return 7;
    });
    EXPECT_FALSE(answer.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_THAT(Door::leftBehind(), ElementsAre(Door::Left{stuckPath, false}));
    // What lies there is not asked again; elsewhere the door reads as before.
    EXPECT_FALSE(Door::exists(stuckPath + "/file"));
    EXPECT_FALSE(Door::read(stuckPath + "/file").has_value());
    EXPECT_EQ(Door::read(t.path("other/file")), "y");

    // The late answer lands in what the read owns, and harms nothing.
    stuck.release->set_value();
    for (int i = 0; i < 500 && *wrote == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(*wrote, 1);
}

TEST(DoorWatchdog, AReadThatMakesProgressMayOutlastTheDeadline) {
    Door::Scope door(nullptr, kDeadline);
    const std::optional<int> answer = Door::watched<int>("/slow", [] {
        for (int i = 0; i < 25; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Door::progress();
        }
        return 3;
    });
    EXPECT_EQ(answer, 3);
    EXPECT_TRUE(Door::leftBehind().empty());
}

TEST(DoorWatchdog, EachChunkAFileReadIsHandedIsProgress) {
    // A disk that hands a file over slowly, chunk by chunk, answers: the whole may take far longer
    // than the deadline.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread disk([in = ends[1]] {
        const std::string chunk(65536, 'x');
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(::write(in, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        }
        ::close(in);
    });
    Door::Scope door(nullptr, kDeadline);
    const std::optional<std::optional<std::string>> read = Door::watched<std::optional<std::string>>(
        "/slow", [out = ends[0]] { return Files::readAll(out, 1LL << 30); });
    disk.join();
    ::close(ends[0]);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->size(), 12u * 65536u);
    EXPECT_TRUE(Door::leftBehind().empty());
}

TEST(DoorWatchdog, ProgressOfTheThreadsAReadStartsIsItsProgress) {
    // A walk behind the watchdog hands its folders to threads of its own and waits for them: a
    // slow disk answering them is no disk that does not answer.
    Door::Scope door(nullptr, kDeadline);
    const std::optional<int> answer = Door::watched<int>("/slow", [] {
        std::thread helper(Door::carry([] {
            for (int i = 0; i < 25; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                Door::progress();
            }
        }));
        helper.join();
        return 4;
    });
    EXPECT_EQ(answer, 4);
    EXPECT_TRUE(Door::leftBehind().empty());
}

TEST(DoorWatchdog, MemoryRunningOutInAReadReachesTheCaller) {
    Door::Scope door(nullptr, kDeadline);
    EXPECT_THROW(Door::watched<int>("/any", []() -> int { throw std::bad_alloc(); }), std::bad_alloc);
}

TEST(DoorWatchdog, WithoutAScopeTheDoorIsThePlainCall) {
    TempTree t;
    t.file("a", "text");
    EXPECT_EQ(Door::read(t.path("a")), "text");
    EXPECT_TRUE(Door::isFolder(t.root()));
    EXPECT_FALSE(Door::exists(t.path("missing")));
    EXPECT_EQ(Door::watched<int>("/x", [] { return 1; }), 1);
    EXPECT_TRUE(Door::leftBehind().empty());
}

TEST(DoorGate, APathOnAMountThatDidNotAnswerIsNotThere) {
    TempTree t;
    const std::string mount = t.dir("mnt");
    t.file("mnt/file", "x");
    t.file("elsewhere", "y");
    Stuck stuck;
    auto gate = std::make_shared<platform::MountGate>(
        std::vector<std::string>{mount}, [released = stuck.released](const std::string&) { released.wait(); },
        0.1);
    Door::Scope door(gate, 5);
    EXPECT_FALSE(Door::exists(mount + "/file"));
    EXPECT_TRUE(Door::list(mount).empty());
    EXPECT_FALSE(Door::answers(mount));
    EXPECT_EQ(Door::read(t.path("elsewhere")), "y");
    EXPECT_THAT(gate->silent(), ElementsAre(mount));
    // The gate named it; the watchdog had nothing to leave behind.
    EXPECT_TRUE(Door::leftBehind().empty());
    stuck.release->set_value();
}

TEST(DoorWatchdog, AReadLeftBehindThroughALinkGivesUpTheDiskItReached) {
    TempTree t;
    const std::string disk = t.dir("disk");
    t.file("disk/Tool.app/Contents/Info.plist", "tool");
    t.file("disk/Other.app/Contents/Info.plist", "other");
    t.file("Applications/Local.app/Contents/Info.plist", "local");
    t.symlink("Applications/Tool.app", disk + "/Tool.app");
    t.symlink("Applications/Other.app", "../disk/Other.app");
    Door::Scope door(answeringGate({disk}), kLookDeadline);
    Stuck stuck;
    // Spelled below a folder of the root disk; the link leads onto the other one.
    EXPECT_FALSE(Door::readWith<int>(t.path("Applications/Tool.app/Contents/Info.plist"),
                                     [released = stuck.released]() -> std::optional<int> {
                                         released.wait();
                                         return 1;
                                     })
                     .has_value());
    EXPECT_THAT(Door::leftBehind(), ElementsAre(Door::Left{disk, true}));
    // The disk reached is not read again, by any name; the disk the path was spelled on still is.
    EXPECT_FALSE(Door::read(t.path("Applications/Other.app/Contents/Info.plist")).has_value());
    EXPECT_FALSE(Door::exists(disk + "/Other.app"));
    EXPECT_EQ(Door::read(t.path("Applications/Local.app/Contents/Info.plist")), "local");
    stuck.release->set_value();
}

TEST(DoorScope, ScansAtOnceKeepTheirOwnDoors) {
    TempTree t;
    t.file("a", "text");
    // A scope on another thread, made before this one's and gone before it: neither replaces nor
    // takes away the other.
    std::promise<void> made, ended;
    std::promise<void> mayEnd;
    std::shared_future<void> mayEndNow = mayEnd.get_future().share();
    std::jthread other([&] {
        Door::Scope otherDoor(nullptr, kDeadline);
        made.set_value();
        mayEndNow.wait();
        EXPECT_FALSE(Door::watched<int>("/other", [] {
                         std::this_thread::sleep_for(std::chrono::milliseconds(600));
                         return 1;
                     }).has_value());
        EXPECT_THAT(Door::leftBehind(), ElementsAre(Door::Left{"/other", false}));
        ended.set_value();
    });
    made.get_future().wait();
    Door::Scope door(nullptr, kDeadline);
    mayEnd.set_value();
    ended.get_future().wait();
    other.join();
    EXPECT_TRUE(Door::leftBehind().empty());
    // The threads this scan starts read through its door, and no other thread does.
    std::vector<Door::Left> seen;
    std::thread(Door::carry([&] {
        (void)Door::watched<int>("/mine", [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            return 1;
        });
        seen = Door::leftBehind();
    })).join();
    EXPECT_THAT(seen, ElementsAre(Door::Left{"/mine", false}));
    EXPECT_THAT(Door::leftBehind(), ElementsAre(Door::Left{"/mine", false}));
    std::thread([&] { seen = Door::leftBehind(); }).join();
    EXPECT_TRUE(seen.empty());
}

TEST(DoorScope, AForkedChildReadsThroughADoorOfItsOwn) {
    TempTree t;
    t.file("a", "text");
    {
        // The door's threads are there, waiting, when the child is made.
        Door::Scope door(nullptr, kDeadline);
        EXPECT_EQ(Door::read(t.path("a")), "text");
    }
    const std::optional<std::string> report = test::inChild([&] {
        ::alarm(20);  // a child that hangs dies and says so
        Door::Scope door(nullptr, 5);
        return Door::read(t.path("a")) == "text" && Door::leftBehind().empty() ? "" : "not read";
    });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, "");
}

TEST(DoorBudget, AWaitForReadersMemoryIsNoDiskThatDoesNotAnswer) {
    ReadBudget account(100);
    Door::Scope door(nullptr, kDeadline);
    ReadBudget::Reservation ahead = account.reserve(100);
    std::jthread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ahead = ReadBudget::Reservation();
    });
    EXPECT_EQ(Door::watched<bool>("/waits", [&] { return static_cast<bool>(account.reserve(60)); }), true);
    EXPECT_TRUE(Door::leftBehind().empty());
}

TEST(DoorBudget, AReadLeftBehindKeepsNoLaterReaderWaiting) {
    ReadBudget account(100);
    Door::Scope door(nullptr, kDeadline);
    Stuck stuck;
    auto done = std::make_shared<std::atomic<int>>(0);
    EXPECT_FALSE(Door::watched<int>("/stuck", [&account, released = stuck.released, done] {
                     ReadBudget::Reservation held = account.reserve(100);
                     released.wait();
                     held = ReadBudget::Reservation();
                     *done = 1;
                     return 1;
                 }).has_value());
    // What it held went back when it was left behind; its late return gives back nothing more.
    EXPECT_TRUE(account.reserve(100, 1));
    stuck.release->set_value();
    waitFor(*done);
    EXPECT_EQ(account.inUse(), 0);
}

TEST(DoorGate, OnlyAPathOnALocalDiskAllTheWayIsReadWithoutTheWatchdog) {
    TempTree t;
    t.file("folder/file", "x");
    t.symlink("link", t.path("folder"));
    t.symlink("folder/inner-link", "file");
    platform::MountGate gate;  // the mount table's gate, which knows the local disks
    if (!gate.localAllTheWay(t.path("folder/file")))
        GTEST_SKIP() << "the temporary folder is not on a local disk here";
    const struct {
        std::string path;
        bool inPlace;
    } cases[] = {
        {t.path("folder"), true},
        {t.path("folder/missing"), true},  // the look stops on that disk, as the read will
        {t.path("folder/missing/deeper"), true},
        {t.path("link/file"), false},          // a link on the way may lead anywhere
        {t.path("folder/inner-link"), false},  // and so may one at the end
        {t.path("folder/../folder/file"), false},
        {t.path("folder/./file"), false},
        {"relative/file", false},
        {"/", false},
        {"/proc/self/status", false},  // no disk's own file system
    };
    for (const auto& c : cases) EXPECT_EQ(gate.localAllTheWay(c.path), c.inPlace) << c.path;
    // A gate given its mount points knows no local disk: every read stands behind the watchdog.
    EXPECT_FALSE(platform::MountGate({}, [](const std::string&) {}).localAllTheWay(t.path("folder/file")));
}

TEST(DoorWatchdog, AReadLeftBehindOnADiskMountedSinceTheScanBeganGivesUpThatDisk) {
    // The gate knows no mount point: every one in the table now came after it, as /proc stands
    // for here.
    Door::Scope door(answeringGate({}), kDeadline);
    Stuck stuck;
    EXPECT_FALSE(
        Door::readWith<int>("/proc/self/status", [released = stuck.released]() -> std::optional<int> {
            released.wait();
            return 1;
        }).has_value());
    EXPECT_THAT(Door::leftBehind(), ElementsAre(Door::Left{"/proc", true}));
    stuck.release->set_value();
}

TEST(DoorGate, AMountAskedWithoutDescriptorsToSpareIsNoDiskThatFails) {
    TempTree t;
    const std::string mount = t.dir("mnt");
    const std::optional<std::string> report = test::inChild([mount] {
        const int lowestFree = ::dup(STDERR_FILENO);
        ::close(lowestFree);
        const rlimit none{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return std::string("limit refused");
        platform::MountGate gate({mount}, platform::MountGate::askAsReadsWill, 2);
        return gate.answers(mount + "/file") ? std::string() : std::string("taken for a failing disk");
    });
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "");
}

TEST(DoorWatchdog, AReadLeftBehindWhileItsMountIsAskedGivesUpThatMount) {
    // The gate's question outlasts the watchdog: the read waits on the mount being asked, not on
    // the disk the path began on.
    TempTree t;
    const std::string mount = t.dir("mnt");
    t.file("elsewhere", "y");
    t.symlink("link", mount);
    Stuck stuck;
    auto gate = std::make_shared<platform::MountGate>(
        std::vector<std::string>{mount}, [released = stuck.released](const std::string&) { released.wait(); },
        5);
    Door::Scope door(gate, kLookDeadline);
    EXPECT_FALSE(Door::exists(t.path("link/file")));
    EXPECT_THAT(Door::leftBehind(), ElementsAre(Door::Left{mount, true}));
    EXPECT_EQ(Door::read(t.path("elsewhere")), "y");
    stuck.release->set_value();
}
