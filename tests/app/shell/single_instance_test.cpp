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
#include <vector>

#include "shell/single_instance.hpp"
#include "store/store_file.hpp"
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

// Every place a window may keep its lock, in the test's own folders: the runtime folder, the
// temporary folder and the home (whose cache stands in for a support folder that takes no lock).
struct Sandbox {
    TempTree tree;
    std::string runtime = privateRuntime(tree);
    std::string temporary = tree.dir("tmp");
    std::string home = tree.dir("home");
    brimvale::test::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.c_str()};
    brimvale::test::ScopedEnv temporaryEnv{"TMPDIR", temporary.c_str()};
    brimvale::test::ScopedEnv homeEnv{"HOME", home.c_str()};

    std::string ownTemporary() const { return temporary + "/brimvale-" + std::to_string(::geteuid()); }
    void useRuntime(bool on) const {
        if (on)
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
};

bool heldByAnother(const std::string& lock) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    return held;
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

// One window for each support folder, whatever state the folder is in: a read-only folder, one
// that is refused, and a location that is no folder at all each still bring the first window
// forward, and only a folder of the user's that may be written holds a lock of the window's.
TEST(SingleInstance, ALaterLaunchBringsTheFirstForward) {
    const Sandbox box;
    const TempTree& tree = box.tree;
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
        // Once the first is gone (its locks with it), the next launch is the first.
        first.reset();
        EXPECT_EQ(SingleInstance(support).role(), SingleInstance::Role::first);
    }
    EXPECT_EQ(modeOf(shared), 01777u);
    EXPECT_TRUE(fs::is_empty(shared)) << "nothing of the window's in a folder that is not the user's own";
    EXPECT_TRUE(fs::is_empty(readOnly));
    EXPECT_EQ(modeOf(tree.path("support")), 0700u) << "made as the stores make it";
    EXPECT_TRUE(fs::exists(tree.path("support/window.lock")));
}

// Two launches for one support folder that see different places still meet in one of them: the
// runtime folder in one launch only, a temporary folder another user made first, a support folder
// that takes no lock, a home (and so the support folder) reached through a link.
TEST(SingleInstance, LaunchesThatSeeDifferentPlacesShareOneWindow) {
    struct Row {
        const char* name;
        bool firstRuntime;
        bool laterRuntime;
        bool temporaryTaken;  // by another user, as root can show
        bool readOnly;
        bool throughLink;  // the first launch names the support folder through a linked home
    };
    const Row rows[] = {
        {"runtime folder in the first launch only", true, false, false, false, false},
        {"runtime folder in the later launch only", false, true, false, false, false},
        {"read-only support, runtime folder in one launch", true, false, false, true, false},
        {"temporary folder taken, no runtime folder", false, false, true, false, false},
        {"temporary folder taken, read-only support, runtime folder in one", true, false, true, true, false},
        {"home through a link", true, true, false, false, true},
        {"home through a link, read-only support, no runtime folder", false, false, false, true, true},
    };
    constexpr uid_t kOther = 2001;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.temporaryTaken && ::geteuid() != 0) continue;  // only root can give a folder away
        const Sandbox box;
        const std::string realHome = box.tree.dir("real-home");
        const std::string support = box.tree.dir("real-home/support");
        ASSERT_EQ(::chmod(support.c_str(), row.readOnly ? 0500 : 0700), 0);
        const std::string linkedHome = box.tree.symlink("linked-home", realHome);
        const brimvale::test::ScopedEnv home("HOME", (row.throughLink ? linkedHome : realHome).c_str());
        if (row.temporaryTaken) {
            ASSERT_EQ(::mkdir(box.ownTemporary().c_str(), 0700), 0);
            ASSERT_EQ(::chown(box.ownTemporary().c_str(), kOther, kOther), 0);
        }

        box.useRuntime(row.firstRuntime);
        const SingleInstance first(row.throughLink ? linkedHome + "/support" : support);
        ASSERT_EQ(first.role(), SingleInstance::Role::first);
        int activated = 0;
        QObject::connect(&first, &SingleInstance::activated, [&] { ++activated; });
        box.useRuntime(row.laterRuntime);
        EXPECT_EQ(laterLaunch(support, activated, 1), SingleInstance::Role::forwarded);
        EXPECT_EQ(activated, 1);

        if (row.temporaryTaken) {
            struct stat st {};
            ASSERT_EQ(::lstat(box.ownTemporary().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kOther);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            EXPECT_TRUE(fs::is_empty(box.ownTemporary())) << "refused as it is";
            EXPECT_EQ(StoreFile::openOwnFolder(box.ownTemporary(), false).refusal,
                      box.ownTemporary() + " is another user's");
        }
        if (row.readOnly) {
            EXPECT_TRUE(fs::is_empty(support));
        }
    }
}

// A window that holds the folder but cannot be reached is never joined by a second one.
TEST(SingleInstance, AWindowThatDoesNotAnswerIsNotJoinedByASecond) {
    const Sandbox box;
    const std::string support = box.tree.path("support");
    const SingleInstance::Place place = SingleInstance::places(support).front();
    const int held = ::open(place.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as a window that hangs before it listens
    EXPECT_EQ(SingleInstance(support).role(), SingleInstance::Role::unanswered);

    // One that listens but is stopped: the words are taken, and nothing comes forward.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, place.socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_EQ(SingleInstance(support).role(), SingleInstance::Role::unanswered);
    ::close(listener);
    ::close(held);
}

// Without a session's runtime folder a lock and a socket live in a folder of the user's alone in
// the temporary folder, made 0700; the lock is a file of ours whatever stood at its name, and a
// folder of that name that is not the user's own is refused as it is. With no place at all the
// window is alone, and says so.
TEST(SingleInstance, TheSocketAndTheLockAreTheUsersOwn) {
    const Sandbox box;
    box.useRuntime(false);
    const std::string support = box.tree.path("support");
    const std::string folder = box.ownTemporary();
    const std::vector<SingleInstance::Place> places = SingleInstance::places(support);
    ASSERT_EQ(places.size(), 3u) << "the temporary folder, the support folder, the home's cache";
    const std::string lock = places[0].lock;
    EXPECT_EQ(fs::path(lock).parent_path(), folder);
    EXPECT_EQ(fs::path(places[0].socket).parent_path(), folder);
    EXPECT_EQ(places[1].lock, support + "/window.lock");
    EXPECT_EQ(fs::path(places[2].lock).parent_path(), box.home + "/.cache/brimvale");
    EXPECT_EQ(modeOf(folder), 0700u);
    const std::string elsewhere = box.tree.file("elsewhere", "not a lock");
    fs::create_symlink(elsewhere, lock);

    {
        const SingleInstance first(support);
        EXPECT_EQ(first.role(), SingleInstance::Role::first);
        EXPECT_EQ(fs::symlink_status(lock).type(), fs::file_type::regular);
        for (const SingleInstance::Place& place : places) {
            EXPECT_EQ(fs::status(place.socket).type(), fs::file_type::socket) << place.socket;
            EXPECT_TRUE(heldByAnother(place.lock)) << place.lock;
        }
        EXPECT_EQ(fs::file_size(elsewhere), 10u);
    }

    // Others may write in the folder of that name: not used, not changed; the support folder
    // still keeps the window single.
    fs::remove_all(folder);
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(SingleInstance(support).role(), SingleInstance::Role::first);
    // Nor a support folder nor a home of the user's alone: nowhere.
    fs::remove_all(box.home + "/.cache");
    ASSERT_EQ(::chmod(box.home.c_str(), 0777), 0);
    EXPECT_TRUE(SingleInstance::places("relative").empty());
    EXPECT_EQ(SingleInstance("relative").role(), SingleInstance::Role::alone);
    EXPECT_EQ(modeOf(folder), 0777u);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(fs::is_empty(box.home));
}

// The program itself: a second launch ends at once, the first stays; the background check runs
// beside the window. A support location that is no folder of the user's still has one window, and
// the check there fails, saying why.
TEST(SingleInstance, TheProgramRunsOneWindowAndTheCheckBesideIt) {
    const Sandbox box;
    const TempTree& tree = box.tree;
    const std::string cwd = tree.dir("cwd");
    for (const std::string& support : {tree.path("support"), std::string("relative")}) {
        SCOPED_TRACE(support);
        const bool usable = support != "relative";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("BRIMVALE_SUPPORT", QString::fromStdString(support));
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
        const std::string lock = SingleInstance::places(support).front().lock;
        ASSERT_TRUE(brimvale::test::waitUntil([&] { return heldByAnother(lock); }, 30'000));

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
