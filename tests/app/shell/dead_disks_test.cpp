// The desktop program as a process, with disks that do not answer in the home, among the other
// disks and outside both: the background check ends, and the window quits in the middle of a scan,
// each with its output closed. A thread left waiting on such a disk would keep the process, and its
// output, open for good. Needs root and /dev/fuse; skips without them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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
