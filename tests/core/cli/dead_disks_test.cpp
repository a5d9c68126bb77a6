// The command-line tool as a process, with a disk that does not answer at every folder a scan of a
// fixture reads and one outside the home: `brimvale-cli --json | cat` ends, its output closed, with
// the whole report and a note naming each disk. A thread of the tool left waiting on such a disk
// would keep the process, and its output, open for good. Needs root and /dev/fuse; skips without.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sstream>

#include "model/codec.hpp"
#include "platform/shell.hpp"
#include "support/dead_fuse.hpp"
#include "support/dead_places.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

using namespace brimvale;
namespace DeadFuse = brimvale::test::DeadFuse;
namespace DeadPlaces = brimvale::test::DeadPlaces;
using brimvale::test::TempTree;
using ::testing::Contains;

namespace {

// The ways a disk fails to answer that a process must outlive:
// requests left waiting unread, and requests taken and never answered (a thread waiting on one
// cannot be ended, not even by SIGKILL).
const char* const kBehaviours[] = {"nothing", "takes"};

}  // namespace

TEST(DeadDisksForTheTool, TheOutputEndsWithTheWholeReport) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    TempTree fixture;
    DeadPlaces::buildFixture(fixture);
    const std::vector<std::vector<std::string>> scans =
        DeadPlaces::groups(DeadPlaces::foldersRead(fixture.root()));
    std::vector<std::unique_ptr<TempTree>> trees;
    std::vector<std::future<Shell::Output>> runs;
    for (const char* answers : kBehaviours) {
        const TempTree& tree = *trees.emplace_back(std::make_unique<TempTree>());
        // One outside every copy: only the mount table and the list of disks lead there.
        std::vector<DeadFuse::Mount> mounts{{"fuse.sshfs", "me@gone:/", tree.dir("elsewhere"), answers}};
        std::ostringstream table;
        for (std::size_t i = 0; i < scans.size(); ++i) {
            const std::string copy = tree.path(std::to_string(i));
            const Shell::Output cp = Shell::run({"/bin/cp", "-a", fixture.root(), copy}, 30);
            ASSERT_TRUE(cp.ok()) << cp.stderr;
            table << copy;
            for (const std::string& folder : scans[i]) {
                mounts.push_back({"fuse.sshfs", "me@gone:/", copy + "/" + folder, answers});
                table << '\t' << copy + "/" + folder;
            }
            table << '\n';
        }
        runs.push_back(std::async(std::launch::async, [mounts, table = table.str()] {
            return DeadFuse::runInside(mounts, "DeadDisksForTheTool.InsideTheNamespace",
                                       {{"BRIMVALE_DEAD_TABLE", table}}, 300);
        }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(kBehaviours[i]);
        const Shell::Output out = runs[i].get();
        if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
        test::LoopMount::expectInsidePassed(out);
    }
}

// Run by the test above where the disks do not answer; skips anywhere else.
TEST(DeadDisksForTheTool, InsideTheNamespace) {
    const char* table = std::getenv("BRIMVALE_DEAD_TABLE");
    if (!table) GTEST_SKIP() << "runs only inside the dead-disk test";
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) lines.push_back(DeadPlaces::tabFields(line));
    // Every copy at once: each tool waits out its own disks.
    std::vector<std::future<Shell::Output>> runs;
    for (const std::vector<std::string>& fields : lines) {
        const std::string copy = fields.front();
        runs.push_back(std::async(std::launch::async, [copy] {
            // The tool's output goes through a pipe whose end the reader must see.
            // Only the first questions' giving up matters here: a short patience for them, the
            // readers' own for the rest.
            return Shell::run({"/bin/sh", "-c",
                               "HOME=\"$1/home\" BRIMVALE_TEST_PATIENCE=1,20 \"$0\" \"$1\" 0 --json | cat > "
                               "\"$1/report.json\"",
                               BRIMVALE_ALLOC_FAIL, copy},
                              200);
        }));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& copy = lines[i].front();
        const std::string home = copy + "/home";
        SCOPED_TRACE(copy);
        const Shell::Output run = runs[i].get();
        ASSERT_TRUE(run.ok()) << run.status << " " << run.stderr;
        std::string error;
        const std::optional<ScanResult> report =
            ScanResults::fromJsonText(Files::read(copy + "/report.json").value_or(""), &error);
        ASSERT_TRUE(report) << error;
        for (auto dead = lines[i].begin() + 1; dead != lines[i].end(); ++dead) {
            if (*dead == home) {
                EXPECT_THAT(report->notes, Contains("The disk mounted at " + home +
                                                    " does not answer, so the home folder could not be read "
                                                    "and nothing was scanned."));
                continue;
            }
            EXPECT_THAT(report->notes, Contains("The disk mounted at " + Paths::homeForm(*dead, home) +
                                                " does not answer, so what lies on it was left out."));
        }
    }
}
