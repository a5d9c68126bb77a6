// One window at a time for one user and support folder; the background check is no window.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>

#include "shell/single_instance.hpp"
#include "support/app/model_fixture.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::TempTree;
namespace fs = std::filesystem;

namespace {

// The sockets go to a runtime folder of the test's own, not to the session's or /tmp.
std::string privateRuntime(const TempTree& tree) {
    const std::string runtime = tree.dir("runtime");
    fs::permissions(runtime, fs::perms::owner_all);
    return runtime;
}

}  // namespace

TEST(SingleInstance, ALaterLaunchBringsTheFirstForward) {
    TempTree tree;
    const brimvale::test::ScopedEnv runtime("XDG_RUNTIME_DIR", privateRuntime(tree).c_str());
    const std::string support = tree.path("support");
    auto first = std::make_unique<SingleInstance>(support);
    ASSERT_EQ(first->role(), SingleInstance::Role::first);
    int activated = 0;
    QObject::connect(first.get(), &SingleInstance::activated, [&] { ++activated; });

    {
        const SingleInstance later(support);
        EXPECT_EQ(later.role(), SingleInstance::Role::forwarded);
    }
    EXPECT_TRUE(brimvale::test::waitUntil([&] { return activated == 1; }));

    // Another support folder is another program's stores: a window of its own.
    EXPECT_EQ(SingleInstance(tree.path("elsewhere")).role(), SingleInstance::Role::first);
    // No folder to share: nothing to keep apart.
    EXPECT_EQ(SingleInstance("relative").role(), SingleInstance::Role::alone);

    // Once the first is gone (its lock with it), the next launch is the first.
    first.reset();
    EXPECT_EQ(SingleInstance(support).role(), SingleInstance::Role::first);
}

// A window that holds the folder but cannot be reached is never joined by a second one.
TEST(SingleInstance, AWindowThatDoesNotAnswerIsNotJoinedByASecond) {
    TempTree tree;
    const brimvale::test::ScopedEnv runtime("XDG_RUNTIME_DIR", privateRuntime(tree).c_str());
    const std::string support = tree.dir("support");
    const int held = ::open((support + "/window.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as a window that hangs before it listens
    EXPECT_EQ(SingleInstance(support).role(), SingleInstance::Role::unanswered);
    ::close(held);
}

// The program itself: a second launch ends at once, the first stays; the background check runs
// beside the window.
TEST(SingleInstance, TheProgramRunsOneWindowAndTheCheckBesideIt) {
    TempTree tree;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", QString::fromStdString(tree.dir("home")));
    environment.insert("BRIMVALE_SUPPORT", QString::fromStdString(tree.path("support")));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(privateRuntime(tree)));
    const auto start = [&](const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(BRIMVALE_APP_PATH, arguments);
        return process;
    };

    auto first = start({});
    ASSERT_TRUE(first->waitForStarted());
    // Up once it holds the window lock.
    ASSERT_TRUE(brimvale::test::waitUntil(
        [&] {
            const int fd = ::open(tree.path("support/window.lock").c_str(), O_RDWR | O_CLOEXEC);
            const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            if (fd >= 0) ::close(fd);
            return held;
        },
        30'000));

    auto second = start({"--pane", "plan"});
    ASSERT_TRUE(second->waitForFinished(20'000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardOutput().contains("already open")) << "and says so";
    EXPECT_EQ(first->state(), QProcess::Running);

    auto check = start({"--background-check"});
    ASSERT_TRUE(check->waitForFinished(60'000));
    EXPECT_EQ(check->exitCode(), 0);
    EXPECT_FALSE(check->readAllStandardOutput().trimmed().isEmpty()) << "its note";
    EXPECT_EQ(first->state(), QProcess::Running);

    first->terminate();
    if (!first->waitForFinished(10'000)) first->kill();
    first->waitForFinished(5'000);
}
