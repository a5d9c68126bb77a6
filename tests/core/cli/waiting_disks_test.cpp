// The command-line tool as a process with disks that keep it waiting: one that answers each request
// just within the patience is read, not given up; the home's own disk stopping in the middle of the
// walk still gives the report, with a note naming it; and a kill, an interrupt or a hangup ends the
// tool by that signal with the children it left waiting on silent disks, one for each disk. Needs
// root and /dev/fuse; skips without them.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/codec.hpp"
#include "support/dead_fuse.hpp"
#include "support/fixture_system.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
namespace DeadFuse = brimvale::test::DeadFuse;
using brimvale::test::TempTree;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char* kRootVariable = "BRIMVALE_WAITING_ROOT";

// Seconds a disk may stay silent in these runs: short, as a whole scan waits it out once or more.
constexpr double kPatience = 1;

// The copy of the fixture inside a run, or none elsewhere.
std::optional<std::string> rootInside() {
    const char* root = std::getenv(kRootVariable);
    if (!root) return std::nullopt;
    return std::string(root);
}

void expectPassedInside(const std::vector<DeadFuse::Mount>& mounts, const std::string& inner,
                        const TempTree& t) {
    const Shell::Output out = DeadFuse::runInside(mounts, inner, {{kRootVariable, t.root()}}, 120);
    if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    test::LoopMount::expectInsidePassed(out);
}

// The tool's report once it is whole, while the tool itself may still be there: nothing when none
// came within `limit` seconds.
std::optional<ScanResult> reportWhenWhole(const std::string& file, double limit) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (std::chrono::steady_clock::now() < until) {
        if (std::optional<ScanResult> result = ScanResults::fromJsonText(Files::read(file).value_or("")))
            return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// The children of `parent` that are forks of the tool itself (no program of their own), by id.
std::vector<pid_t> forksOf(pid_t parent) {
    const std::filesystem::path self =
        std::filesystem::read_symlink("/proc/" + std::to_string(parent) + "/exe");
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(c); }))
            continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        std::getline(file, stat);
        const std::size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) == self)
            out.push_back(std::stoi(name));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Each request of the disk answered a little before the patience runs out: the first question,
// which opens the disk's root (two requests in one call), and the walk of the account on it, each
// of whose calls sends several, still hear it. Before, a silence of a whole call was counted, and
// the disk was given up.
TEST(WaitingDisksForTheTool, ADiskAnsweringEachRequestWithinThePatienceIsRead) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    test::fixtureSystem(t);
    t.dir("home");
    t.dir("system/Users/bob");
    t.filled("account/Library/letters.bin", 2'000'000);
    DeadFuse::Mount bob{"fuse.sshfs", "me@far:/", t.path("system/Users/bob")};
    bob.serves = t.path("account");
    bob.delayMs = static_cast<int>(kPatience * 700);
    expectPassedInside({bob}, "WaitingDisksForTheTool.SlowInsideTheNamespace", t);
}

// Run by the test above where the account's disk answers slowly; skips anywhere else.
TEST(WaitingDisksForTheTool, SlowInsideTheNamespace) {
    const std::optional<std::string> root = rootInside();
    if (!root) GTEST_SKIP() << "runs only inside the waiting-disks test";
    const Shell::Output out =
        Shell::run({BRIMVALE_ALLOC_FAIL, *root, "0", "--json"}, 100, std::nullopt,
                   {{"HOME", *root + "/home"}, {"BRIMVALE_TEST_PATIENCE", std::to_string(kPatience)}});
    ASSERT_EQ(out.status, 0) << out.stderr;
    std::string error;
    const std::optional<ScanResult> r = ScanResults::fromJsonText(out.stdout, &error);
    ASSERT_TRUE(r) << error;
    for (const std::string& note : r->notes) EXPECT_THAT(note, Not(HasSubstr("answer")));
    const std::string bob = *root + "/system/Users/bob";
    const auto account = std::find_if(r->findings.begin(), r->findings.end(),
                                      [&](const Finding& f) { return f.id == "account:" + bob; });
    ASSERT_NE(account, r->findings.end());
    EXPECT_GE(account->bytes, 2'000'000);
}

// The whole home on a disk that answers the first question and the walk's first requests, then
// takes every request and never answers: the report comes, with a note naming the disk. The tool
// itself may stay, its walk's threads waiting on that disk.
TEST(WaitingDisksForTheTool, AHomeWhoseDiskStopsInTheWalkStillGivesTheReport) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    test::fixtureSystem(t);
    t.dir("home");
    // Far more requests in the walk than before it, so that the disk stops in the middle of it.
    for (int folder = 0; folder < 60; ++folder)
        for (int file = 0; file < 100; ++file)
            t.file("source/Documents/" + std::to_string(folder) + "/" + std::to_string(file) + ".txt", "x");
    DeadFuse::Mount home{"fuse.sshfs", "me@far:/", t.path("home")};
    home.serves = t.path("source");
    home.stopsAfter = 8000;
    expectPassedInside({home}, "WaitingDisksForTheTool.StoppingInsideTheNamespace", t);
}

// Run by the test above where the home's disk stops; skips anywhere else.
TEST(WaitingDisksForTheTool, StoppingInsideTheNamespace) {
    const std::optional<std::string> root = rootInside();
    if (!root) GTEST_SKIP() << "runs only inside the waiting-disks test";
    const std::string report = *root + "/report.json";
    // In the background: the tool may not end while its walk waits, and the pipe stays open with it.
    const Shell::Output started = Shell::run({"/bin/sh", "-c",
                                              "(HOME=\"$1/home\" BRIMVALE_TEST_PATIENCE=\"$2\" \"$0\" \"$1\" "
                                              "0 --json 2>/dev/null | cat >\"$1/report.json\") "
                                              "</dev/null >/dev/null 2>&1 &",
                                              BRIMVALE_ALLOC_FAIL, *root, std::to_string(kPatience)},
                                             10);
    ASSERT_TRUE(started.ok()) << started.stderr;
    const std::optional<ScanResult> r = reportWhenWhole(report, 60);
    ASSERT_TRUE(r) << "no whole report: " << Files::read(report).value_or("");
    EXPECT_THAT(r->notes, Contains("The disk mounted at ~ did not answer, so what lies on it was left out."));
    EXPECT_FALSE(r->volume.capacityRead);
}

// A kill, an interrupt or a hangup sent to the tool alone, while the children of its first questions
// wait on disks whose server never reads a request: the tool ends by that signal, and the children
// with it. One child waits on each disk, however often the scan asks it.
TEST(WaitingDisksForTheTool, AnEndingSignalTakesTheWaitingChildrenAlong) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    test::fixtureSystem(t);
    t.dir("home/Projects/remote");
    t.dir("elsewhere");
    expectPassedInside({{"fuse.sshfs", "me@gone:/", t.path("home/Projects/remote")},
                        {"fuse.sshfs", "me@gone:/", t.path("elsewhere")}},
                       "WaitingDisksForTheTool.SignalledInsideTheNamespace", t);
}

// Run by the test above where the disks do not answer; skips anywhere else.
TEST(WaitingDisksForTheTool, SignalledInsideTheNamespace) {
    const std::optional<std::string> root = rootInside();
    if (!root) GTEST_SKIP() << "runs only inside the waiting-disks test";
    // Children the tool leaves behind come to this process, to be seen ending.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // This run's environment, with the fixture's home.
    const std::string home = "HOME=" + *root + "/home";
    std::vector<char*> envp{const_cast<char*>(home.c_str())};
    for (char** variable = environ; *variable; ++variable)
        if (!std::string_view(*variable).starts_with("HOME=")) envp.push_back(*variable);
    envp.push_back(nullptr);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // Whatever this run was started to ignore, the tool is not.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t ending;
        sigemptyset(&ending);
        for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
        posix_spawnattr_setsigdefault(&attributes, &ending);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const std::string program = BRIMVALE_ALLOC_FAIL;
        std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(root->c_str()),
                                const_cast<char*>("0"), const_cast<char*>("--json"), nullptr};
        pid_t tool = 0;
        ASSERT_EQ(::posix_spawn(&tool, program.c_str(), &files, &attributes, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);

        // Both disks asked, the one in the home by the list of disks and by the scan alike.
        std::vector<pid_t> waiting;
        for (int look = 0; look < 100 && waiting.size() < 2; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            waiting = forksOf(tool);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        waiting = forksOf(tool);
        EXPECT_EQ(waiting.size(), 2u) << "one child for each silent disk";

        ASSERT_EQ(::kill(tool, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(tool, &status, 0), tool);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        // A child still waiting comes to this process once the tool is gone; one that ended was
        // reaped by the tool, or comes here to be.
        for (const pid_t child : waiting) {
            pid_t ended = 0;
            for (int look = 0; look < 30 && ended == 0; ++look) {
                ended = ::waitpid(child, &status, WNOHANG);
                if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            EXPECT_NE(ended, 0) << "a child still waits";
            if (ended == 0) ::kill(child, SIGKILL);
        }
    }
}
