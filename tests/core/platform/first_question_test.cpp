// The child process that asks a disk first holds nothing of the program's but its channel: were it
// to hold standard output, a file or a folder, a disk that never answers would keep them open.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_ops.hpp"
#include "platform/first_question.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
namespace FirstQuestion = brimvale::platform::FirstQuestion;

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
