// The gate in front of every read outside the home walk: each mount on a path's way is asked once,
// within a limit, and a path on one that does not answer is not read. Mounts here are folders of a
// temporary tree named as mount points, with questions that hang for the ones called "dead".

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "platform/mount_gate.hpp"
#include "platform/mounted_volumes.hpp"
#include "support/temp_tree.hpp"
#include "util/paths.hpp"

using namespace brimvale;
using namespace brimvale::platform;
using brimvale::test::TempTree;

namespace {

// Questions that count themselves and, for a mount point named "dead", hang until the test ends.
struct Hanging {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);

    ~Hanging() { end(); }
    void end() const {
        try {
            release->set_value();
        } catch (const std::future_error&) {  // ended already
        }
    }
    MountGate::Question question() const {
        return [released = released, asked = asked](const std::string& mountPoint) {
            ++*asked;
            if (Paths::lastComponent(mountPoint) == "dead") released.wait();
        };
    }
};

}  // namespace

TEST(MountGate, APathOnAMountThatDoesNotAnswerIsNotRead) {
    TempTree t;
    const std::string live = t.dir("live");
    const std::string dead = t.dir("dead");
    t.file("live/file");
    t.symlink("live/to-dead", dead + "/x");
    t.symlink("live/up", "../dead");
    Hanging hanging;
    MountGate gate({"/", live, dead}, hanging.question(), 0.2);

    struct Case {
        std::string path;
        std::optional<std::string> silent;
    };
    const Case cases[] = {
        {live + "/file", std::nullopt},
        {live + "/missing/dead", std::nullopt},  // ends before any other mount
        {"relative/dead", std::nullopt},
        {dead, dead},
        {dead + "/a/b", dead},
        {live + "/to-dead", dead},  // a link leads there
        {live + "/up/y", dead},     // a relative one too
        {live + "/../dead/z", dead},
    };
    for (const Case& c : cases) EXPECT_EQ(gate.silentMount(c.path), c.silent) << c.path;
    EXPECT_EQ(gate.silent(), std::vector<std::string>{dead});
    // "/", the live mount and the dead one, each asked once however often a path needed it.
    EXPECT_EQ(*hanging.asked, 3);
}

TEST(MountGate, AQuestionStillRunningIsWaitedForRatherThanAskedAgain) {
    Hanging hanging;
    auto probe = [&](bool joins) {
        return Probe{"/gate-test/dead", [q = hanging.question()] { q("/gate-test/dead"); }, joins};
    };
    EXPECT_FALSE(answeredWithin({probe(false)}, 0.05).front());  // left behind, still asking
    EXPECT_FALSE(answeredWithin({probe(false)}, 5).front());     // not asked again: no answer
    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hanging.end();
    });
    EXPECT_TRUE(answeredWithin({probe(true)}, 30).front());  // the running question's end counts
    answer.join();
    EXPECT_EQ(*hanging.asked, 1);
}
