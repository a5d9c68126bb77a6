// The child process that asks a disk first holds nothing of the program's but its channel: were it
// to hold standard output, a file or a folder, a disk that never answers would keep them open. A
// child left waiting on a disk that answers late is reaped once it ends, not at the next question.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_ops.hpp"
#include "platform/first_question.hpp"
#include "support/dead_fuse.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
namespace DeadFuse = brimvale::test::DeadFuse;
namespace FirstQuestion = brimvale::platform::FirstQuestion;

namespace {

// The children of this process that have ended and were not reaped.
int zombieChildren() {
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(file, stat)) continue;
        const std::size_t end = stat.rfind(')');
        char state = 0;
        int parent = 0;
        if (end == std::string::npos || std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) != 2)
            continue;
        if (parent == ::getpid() && state == 'Z') ++zombies;
    }
    return zombies;
}

}  // namespace

TEST(FirstQuestion, TheChildHoldsOnlyItsChannel) {
    test::TempTree t;
    const platform::UniqueFd held(::open(t.file("held", "x").c_str(), O_RDONLY | O_CLOEXEC));
    const platform::UniqueFd inherited(::open(t.file("inherited", "x").c_str(), O_RDONLY));
    ASSERT_TRUE(held && inherited);
    struct Case {
        std::string path;
        bool there;
    };
    const std::vector<Case> cases = {
        {"/proc/self/fd/0", true},  // the channel
        {"/proc/self/fd/1", false},
        {"/proc/self/fd/2", false},
        {"/proc/self/fd/" + std::to_string(held.get()), false},
        {"/proc/self/fd/" + std::to_string(inherited.get()), false},
    };
    std::vector<FirstQuestion::Step> steps;
    for (const Case& c : cases) steps.push_back({FirstQuestion::Ask::stat, c.path});
    steps.push_back({FirstQuestion::Ask::stat, "/proc/self/cwd"});

    const FirstQuestion::Answers answers = FirstQuestion::ask(steps, 60);
    ASSERT_TRUE(answers.complete);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(answers.replies[i].error == 0, cases[i].there) << cases[i].path;
    EXPECT_TRUE(S_ISFIFO(answers.replies[0].st.st_mode));
    // Its working folder is the root, on no disk of anyone's.
    struct stat root {};
    ASSERT_EQ(::stat("/", &root), 0);
    EXPECT_EQ(answers.replies.back().st.st_ino, root.st_ino);
    EXPECT_EQ(answers.replies.back().st.st_dev, root.st_dev);
}

TEST(FirstQuestion, AChildLeftWaitingIsReapedWhenItEnds) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    test::TempTree t;
    DeadFuse::Mount late{"fuse.sshfs", "me@far:/", t.dir("mnt")};
    late.serves = t.dir("source");
    late.wakeAfterMs = 1000;
    const Shell::Output out = DeadFuse::runInside({late}, "FirstQuestion.LeftInsideTheNamespace",
                                                  {{"BRIMVALE_LATE_DISK", t.path("mnt")}});
    if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    test::LoopMount::expectInsidePassed(out);
}

// Run by the test above where the disk wakes late; skips anywhere else.
TEST(FirstQuestion, LeftInsideTheNamespace) {
    const char* disk = std::getenv("BRIMVALE_LATE_DISK");
    if (!disk) GTEST_SKIP() << "runs only inside the late-disk test";
    // Given up long before the disk wakes: its child is left waiting.
    const FirstQuestion::Answers answers = FirstQuestion::ask({{FirstQuestion::Ask::stat, disk}}, 0.3);
    EXPECT_TRUE(answers.started);
    EXPECT_FALSE(answers.complete);
    // The disk wakes, the child has its answer and nobody to give it to, and ends.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(zombieChildren(), 0);
}
