// One window at a time for one user and support folder; the background check is no window.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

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

    // The later launch waits for the first window's answer, which this thread's events carry.
    std::atomic<int> later{-1};
    std::thread launch([&] { later = static_cast<int>(SingleInstance(support).role()); });
    EXPECT_TRUE(brimvale::test::waitUntil([&] { return activated == 1 && later != -1; }));
    launch.join();
    EXPECT_EQ(later, static_cast<int>(SingleInstance::Role::forwarded));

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

    // One that listens but is stopped: the words are taken, and nothing comes forward.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket = SingleInstance::socketPath(support);
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_EQ(SingleInstance(support).role(), SingleInstance::Role::unanswered);
    ::close(listener);
    ::close(held);
}

// Without a session's runtime folder the socket lives in the support folder, the user's alone, where
// no other user can take its name first; the window lock is a file of ours whatever stood there.
TEST(SingleInstance, TheSocketAndTheLockAreTheUsersOwn) {
    TempTree tree;
    const brimvale::test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const std::string support = tree.dir("support");
    ASSERT_EQ(::chmod(support.c_str(), 0777), 0);
    EXPECT_EQ(SingleInstance::socketPath(support), support + "/window.socket");
    const std::string elsewhere = tree.file("elsewhere", "not a lock");
    tree.symlink("support/window.lock", elsewhere);

    const SingleInstance first(support);
    EXPECT_EQ(first.role(), SingleInstance::Role::first);
    EXPECT_EQ((fs::status(support).permissions() & fs::perms::all), fs::perms::owner_all);
    EXPECT_EQ(fs::symlink_status(support + "/window.lock").type(), fs::file_type::regular);
    EXPECT_EQ(fs::status(support + "/window.socket").type(), fs::file_type::socket);
    EXPECT_EQ(fs::file_size(elsewhere), 10u);
    // A second in this process meets the lock and asks the first (whose events do not run here).
    const int held = ::open((support + "/window.lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(held, 0);
    EXPECT_NE(::flock(held, LOCK_EX | LOCK_NB), 0) << "the first holds the lock on the new file";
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
