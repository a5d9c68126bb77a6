// The door's watchdog: a read that stops answering is left behind, with what it owns, and the
// caller goes on at once; one that keeps making progress may take as long as it needs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <thread>

#include "platform/door.hpp"
#include "platform/mount_gate.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
namespace Door = brimvale::platform::Door;
using brimvale::test::TempTree;
using ::testing::ElementsAre;

namespace {

constexpr double kDeadline = 0.2;

// A read that waits until the test lets it go, then writes into what it owns.
struct Stuck {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
};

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
    EXPECT_THAT(Door::leftBehind(), ElementsAre(stuckPath));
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
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            Door::progress();
        }
        return 3;
    });
    EXPECT_EQ(answer, 3);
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
