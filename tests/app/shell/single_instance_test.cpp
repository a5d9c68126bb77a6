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

// The later launch waits for the first window's answer, which this thread's events carry.
SingleInstance::Role laterLaunch(const std::string& support, const int& activated, int wanted) {
    std::atomic<int> later{-1};
    std::thread launch([&] { later = static_cast<int>(SingleInstance(support).role()); });
    brimvale::test::waitUntil([&] { return activated == wanted && later != -1; });
    launch.join();
    return static_cast<SingleInstance::Role>(later.load());
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// One window for each support folder, whatever state the folder is in: the lock does not live in
// it, so a read-only folder, one that is refused, and a location that is no folder at all each still
// bring the first window forward.
TEST(SingleInstance, ALaterLaunchBringsTheFirstForward) {
    TempTree tree;
    const brimvale::test::ScopedEnv runtime("XDG_RUNTIME_DIR", privateRuntime(tree).c_str());
    const std::string readOnly = tree.dir("read-only");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0500), 0);
    const std::string shared = tree.dir("shared");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    for (const std::string& support : {tree.path("support"), readOnly, shared, std::string("relative"),
                                       std::string(""), tree.symlink("link", shared)}) {
        SCOPED_TRACE(support);
        auto first = std::make_unique<SingleInstance>(support);
        ASSERT_EQ(first->role(), SingleInstance::Role::first);
        int activated = 0;
        QObject::connect(first.get(), &SingleInstance::activated, [&] { ++activated; });
        EXPECT_EQ(laterLaunch(support, activated, 1), SingleInstance::Role::forwarded);
        EXPECT_EQ(activated, 1);

        // Another support folder is another program's stores: a window of its own.
        EXPECT_EQ(SingleInstance(tree.path("elsewhere")).role(), SingleInstance::Role::first);
        // Once the first is gone (its lock with it), the next launch is the first.
        first.reset();
        EXPECT_EQ(SingleInstance(support).role(), SingleInstance::Role::first);
    }
    EXPECT_EQ(modeOf(shared), 01777u);
    EXPECT_TRUE(fs::is_empty(shared)) << "nothing of the window's in the support folder";
    EXPECT_TRUE(fs::is_empty(readOnly));
    EXPECT_FALSE(fs::exists(tree.path("support")));
}

// A window that holds the folder but cannot be reached is never joined by a second one.
TEST(SingleInstance, AWindowThatDoesNotAnswerIsNotJoinedByASecond) {
    TempTree tree;
    const brimvale::test::ScopedEnv runtime("XDG_RUNTIME_DIR", privateRuntime(tree).c_str());
    const std::string support = tree.path("support");
    const int held = ::open(SingleInstance::lockPath(support).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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

// Without a session's runtime folder the lock and the socket live in a folder of the user's alone
// in the temporary folder, made 0700; the lock is a file of ours whatever stood at its name, and a
// folder of that name that is not the user's own is refused as it is.
TEST(SingleInstance, TheSocketAndTheLockAreTheUsersOwn) {
    TempTree tree;
    const brimvale::test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const std::string temporary = tree.dir("tmp");
    const brimvale::test::ScopedEnv tmpdir("TMPDIR", temporary.c_str());
    const std::string support = tree.path("support");
    const std::string folder = temporary + "/brimvale-" + std::to_string(::geteuid());
    const std::string lock = SingleInstance::lockPath(support);
    EXPECT_EQ(fs::path(lock).parent_path(), folder);
    EXPECT_EQ(fs::path(SingleInstance::socketPath(support)).parent_path(), folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    const std::string elsewhere = tree.file("elsewhere", "not a lock");
    fs::create_symlink(elsewhere, lock);

    {
        const SingleInstance first(support);
        EXPECT_EQ(first.role(), SingleInstance::Role::first);
        EXPECT_EQ(fs::symlink_status(lock).type(), fs::file_type::regular);
        EXPECT_EQ(fs::status(SingleInstance::socketPath(support)).type(), fs::file_type::socket);
        EXPECT_EQ(fs::file_size(elsewhere), 10u);
        // A second in this process meets the lock and asks the first (whose events do not run here).
        const int held = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(held, 0);
        EXPECT_NE(::flock(held, LOCK_EX | LOCK_NB), 0) << "the first holds the lock on the new file";
        ::close(held);
    }

    // Others may write in the folder of that name: not used, not changed.
    fs::remove_all(folder);
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(SingleInstance(support).role(), SingleInstance::Role::alone);
    EXPECT_EQ(modeOf(folder), 0777u);
    EXPECT_TRUE(fs::is_empty(folder));
}

// The program itself: a second launch ends at once, the first stays; the background check runs
// beside the window. A support location that is no folder of the user's still has one window, and
// the check there fails, saying why.
TEST(SingleInstance, TheProgramRunsOneWindowAndTheCheckBesideIt) {
    TempTree tree;
    const std::string runtime = privateRuntime(tree);
    const brimvale::test::ScopedEnv sameRuntime("XDG_RUNTIME_DIR", runtime.c_str());
    const std::string cwd = tree.dir("cwd");
    for (const std::string& support : {tree.path("support"), std::string("relative")}) {
        SCOPED_TRACE(support);
        const bool usable = support != "relative";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", QString::fromStdString(tree.dir("home")));
        environment.insert("BRIMVALE_SUPPORT", QString::fromStdString(support));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
        const auto start = [&](const QStringList& arguments) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(environment);
            process->setWorkingDirectory(QString::fromStdString(cwd));
            process->start(BRIMVALE_APP_PATH, arguments);
            return process;
        };

        auto first = start({});
        ASSERT_TRUE(first->waitForStarted());
        // Up once it holds the window lock.
        const std::string lock = SingleInstance::lockPath(support);
        ASSERT_TRUE(brimvale::test::waitUntil(
            [&] {
                const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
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
        EXPECT_EQ(check->exitCode(), usable ? 0 : 1);
        EXPECT_FALSE(check->readAllStandardOutput().trimmed().isEmpty()) << "its note";
        EXPECT_EQ(check->readAllStandardError().contains("cannot keep its records in \"relative\""), !usable);
        EXPECT_EQ(first->state(), QProcess::Running);

        first->terminate();
        if (!first->waitForFinished(10'000)) first->kill();
        first->waitForFinished(5'000);
    }
    EXPECT_TRUE(fs::is_empty(cwd)) << "nothing written where a relative location would land";
}
