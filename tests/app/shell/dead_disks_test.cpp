// The desktop program as a process, with disks that do not answer in the home, among the other
// disks and outside both: the background check ends, and the window quits in the middle of a scan,
// each with its output closed. A thread left waiting on such a disk would keep the process, and its
// output, open for good. Then a disk that answers slowly, and one that never answers, under the
// window's Quit and its event loop. Needs root and /dev/fuse; skips without them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/personal/sqlite_fixture.hpp"
#include "platform/shell.hpp"
#include "support/dead_fuse.hpp"
#include "support/fixture_system.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
namespace DeadFuse = brimvale::test::DeadFuse;

namespace {

// Where the disks sit: folders the scan reads, a disk in the volumes folder, and one elsewhere.
const char* const kDeadAt[] = {"home/Library/Messages", "home/Library/Caches", "system/Volumes/Share",
                               "elsewhere"};

}  // namespace

TEST(AppWithDeadDisks, TheBackgroundCheckEndsAndTheWindowQuits) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    test::TempTree t;
    test::fixtureSystem(t);
    t.file("home/Library/Caches/com.example.app/blob", "cache");
    std::vector<DeadFuse::Mount> mounts;
    // Each takes every request and answers none, as an sshfs whose server vanished.
    for (const char* at : kDeadAt) mounts.push_back({"fuse.sshfs", "me@gone:/", t.dir(at), "takes"});
    const Shell::Output out = DeadFuse::runInside(mounts, "AppWithDeadDisks.InsideTheNamespace",
                                                  {{"BRIMVALE_DEAD_TREE", t.root()}}, 300);
    if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    test::LoopMount::expectInsidePassed(out);
}

// Run by the test above where the disks do not answer; skips anywhere else.
TEST(AppWithDeadDisks, InsideTheNamespace) {
    const char* tree = std::getenv("BRIMVALE_DEAD_TREE");
    if (!tree) GTEST_SKIP() << "runs only inside the dead-disk test";
    const std::string root = tree;
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        // The check only needs its silent disks given up: a short patience for the first questions,
        // the readers' own for the rest. The window keeps the program's own, to quit in the middle
        // of its scan.
        std::string patience;
    };
    const std::vector<Case> cases = {
        {"background check", {"--background-check"}, "1,20"},
        {"window", {"--quit-after", "2", "--scan"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = root + "/output";
        // The program's output goes through a pipe whose end the reader must see.
        std::vector<std::string> command{"/bin/sh",
                                         "-c",
                                         "out=$1; shift; HOME=\"$1/home\" \"$0\" \"$@\" | cat > \"$out\"",
                                         BRIMVALE_FIXTURE_APP,
                                         output,
                                         root};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        Shell::Environment environment;
        if (!c.patience.empty()) environment.emplace_back("BRIMVALE_TEST_PATIENCE", c.patience);
        const Shell::Output run = Shell::run(command, 200, std::nullopt, environment);
        EXPECT_TRUE(run.ok()) << run.status << " " << run.stderr;
        // The check's one line is written whole.
        if (c.arguments.front() == "--background-check") {
            EXPECT_TRUE(Files::read(output).value_or("").ends_with(".\n"))
                << Files::read(output).value_or("");
        }
    }
}

namespace {

constexpr const char* kSlowTreeVariable = "BRIMVALE_SLOW_TREE";

// The program with HOME in `root`/home and the session's folders its own, one line of arguments
// after the fixture app's; its exit status and the moment it ended (milliseconds since `start`, the
// shell's `date +%s%3N` of the run's start) go to `end`. Run in the background.
std::string launch(const std::string& arguments, const std::string& output, const std::string& end) {
    return "( HOME=\"$root/home\" XDG_RUNTIME_DIR=\"$root/run\" TMPDIR=\"$root/tmp\" \"$app\" \"$root\" " +
           arguments + " > \"" + output + "\" 2>&1; echo \"$? $(( $(date +%s%3N) - start ))\" > \"" + end +
           "\" ) &\n";
}

// The exit status and end (ms after the start) a launch wrote.
std::pair<int, long> endOf(const std::string& file) {
    const std::string text = Files::read(file).value_or("-1 -1");
    int status = -1;
    long ms = -1;
    std::sscanf(text.c_str(), "%d %ld", &status, &ms);
    return {status, ms};
}

// The shell's frame around `launches`: the run's start, the folders each launch uses, then waiting
// for all of them.
Shell::Output runLaunches(const std::string& root, const std::string& launches, double limit) {
    const std::string script =
        "root=$1; app=$2; mkdir -p \"$root/run\" \"$root/tmp\"; chmod 700 \"$root/run\"\n"
        "start=$(date +%s%3N)\n" +
        launches + "wait\n";
    return Shell::run({"/bin/sh", "-c", script, "sh", root, BRIMVALE_FIXTURE_APP}, limit);
}

}  // namespace

// A home whose Messages folder is on a disk that answers each request a second late, with a history
// whose reading takes far longer than that: Quit ends the process within seconds, the scan
// cancelled or not, while the reader still waits on that disk; a launch while the first window ends
// opens a window of its own. And behind a disk that never answers, the window keeps answering while
// it scans. Needs root and /dev/fuse; skips without them.
TEST(AppWithSlowDisks, QuitEndsWithinSecondsAndTheWindowKeepsAnswering) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    test::TempTree t;
    test::fixtureSystem(t);
    t.dir("home/Library/Messages");
    t.dir("home/Library/Caches");
    t.dir("messages");
    std::string rows = "BEGIN;";
    for (int i = 0; i < 4000; ++i)
        rows += "INSERT INTO attachment VALUES (" + std::to_string(i) + ", '~/Library/Messages/Attachments/" +
                std::to_string(i) + "/photo.jpg', 'image/jpeg', 0);";
    rows += "COMMIT;";
    test::writeDatabase(
        t.path("messages/chat.db"),
        "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, "
        "created_date INTEGER);"
        "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
        "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, display_name TEXT, chat_identifier TEXT);" +
            rows);
    t.filled("messages/Attachments/1/photo.jpg", 100'000);
    const std::vector<DeadFuse::Mount> slow{{.type = "fuse.sshfs",
                                             .source = "me@far:/messages",
                                             .target = t.path("home/Library/Messages"),
                                             .serves = t.path("messages"),
                                             .delayMs = 1000}};
    Shell::Output out = DeadFuse::runInside(slow, "AppWithSlowDisks.QuitInsideTheNamespace",
                                            {{kSlowTreeVariable, t.root()}}, 240);
    if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    test::LoopMount::expectInsidePassed(out);

    // Never answering, as an sshfs whose server vanished.
    out =
        DeadFuse::runInside({{"fuse.sshfs", "me@gone:/", t.path("home/Library/Messages"), "takes"}},
                            "AppWithSlowDisks.StallInsideTheNamespace", {{kSlowTreeVariable, t.root()}}, 120);
    if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    test::LoopMount::expectInsidePassed(out);
}

// Run by the test above where Messages answers a second late; skips anywhere else.
TEST(AppWithSlowDisks, QuitInsideTheNamespace) {
    const char* tree = std::getenv(kSlowTreeVariable);
    if (!tree) GTEST_SKIP() << "runs only inside the slow-disk test";
    const std::string root = tree;
    // Quit 8 s after the start; the second launch comes while the first ends.
    constexpr long kQuitMs = 8000;
    for (const char* cancel : {"--cancel-after 4", ""}) {
        SCOPED_TRACE(*cancel ? "a cancelled scan" : "a scan still running");
        const std::string run = *cancel ? "/cancelled" : "/running";
        const std::string first = root + run + "-first", second = root + run + "-second";
        // The second launch comes once the first has been asked to quit, whenever its start let it.
        const Shell::Output launched = runLaunches(
            root,
            launch(std::string("--quit-after 8 ") + cancel + " --scan", first + ".out", first + ".end") +
                "until grep -q 'quit chosen' \"" + first + ".out\" || [ -e \"" + first +
                ".end\" ]; do sleep 0.05; done\n"
                "echo \"0 $(( $(date +%s%3N) - start ))\" > \"" +
                first + ".quit\"\n" + launch("--quit-after 3", second + ".out", second + ".end"),
            200);
        ASSERT_TRUE(launched.ok()) << launched.status << " " << launched.stderr;
        const long quitAt = endOf(first + ".quit").second;
        ASSERT_GE(quitAt, kQuitMs) << Files::read(first + ".out").value_or("");
        const auto [firstStatus, firstEnd] = endOf(first + ".end");
        EXPECT_EQ(firstStatus, 0) << Files::read(first + ".out").value_or("");
        // Ended within seconds of its Quit, though its reader of Messages waits a second a request for
        // minutes to come.
        EXPECT_LT(firstEnd, quitAt + 8000) << Files::read(first + ".out").value_or("");
        const auto [secondStatus, secondEnd] = endOf(second + ".end");
        const std::string said = Files::read(second + ".out").value_or("");
        EXPECT_EQ(secondStatus, 0) << said;
        EXPECT_EQ(said.find("already open"), std::string::npos) << "it opened a window of its own: " << said;
        EXPECT_GE(secondEnd, quitAt + 3000) << "its window was there until its own Quit";
    }
}

// Run by the test above where Messages never answers; skips anywhere else.
TEST(AppWithSlowDisks, StallInsideTheNamespace) {
    const char* tree = std::getenv(kSlowTreeVariable);
    if (!tree) GTEST_SKIP() << "runs only inside the slow-disk test";
    const std::string root = tree;
    const std::string first = root + "/stalls";
    const Shell::Output run =
        runLaunches(root, launch("--stalls --quit-after 10 --scan", first + ".out", first + ".end"), 100);
    ASSERT_TRUE(run.ok()) << run.status << " " << run.stderr;
    const auto [status, end] = endOf(first + ".end");
    const std::string said = Files::read(first + ".out").value_or("");
    EXPECT_EQ(status, 0) << said;
    long stall = -1;
    if (const auto at = said.find("longest stall: "); at != std::string::npos)
        stall = std::atol(said.c_str() + at + std::strlen("longest stall: "));
    ASSERT_GE(stall, 0) << said;
    // The access check and the scan wait on the disk on workers; the window turns its loop the while.
    // The bound is generous: a busy machine delays a turn, a wait on the disk takes 20 s.
    EXPECT_LT(stall, 3000) << said;
    EXPECT_LT(end, 10000 + 8000) << "and Quit ends it: " << said;
}
