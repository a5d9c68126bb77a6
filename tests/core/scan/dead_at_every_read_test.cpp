// A dead or half-dead mount at every folder a scan reads outside its walk: not places picked by
// hand, but those the door was asked about in a scan of the same fixture. Each scan ends and names
// the mount. Needs root and /dev/fuse; skips without them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "driver/scanner.hpp"
#include "platform/door.hpp"
#include "scan/progress.hpp"
#include "support/dead_fuse.hpp"
#include "support/dead_places.hpp"
#include "support/fixture_system.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"
#include "util/paths.hpp"

using namespace brimvale;
namespace DeadFuse = brimvale::test::DeadFuse;
namespace Door = brimvale::platform::Door;
using brimvale::test::ScopedEnv;
using brimvale::test::TempTree;
using ::testing::Contains;
using namespace brimvale::test::DeadPlaces;

namespace {

// Scaled down so that a table of scans, each waiting out one probe, stays quick.
constexpr Door::Times kTestTimes{0.15, 2};

}  // namespace

TEST(DeadAtEveryRead, EachScanEndsAndNamesTheMount) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    const std::string base = t.dir("base");
    TempTree fixture;
    buildFixture(fixture);
    const std::vector<std::string> folders = foldersRead(fixture.root());
    // The places the last rounds missed are among them, and the search path for tools. (Mail's
    // attachment folders are read by the walk of each mailbox's data, which leaves mounts alone.)
    for (const char* expected :
         {"bin", "home/Library/Mail/V10/ACCOUNT/INBOX.mbox", "home/Library/Messages",
          "home/Library/Application Support/Code", "system/Applications/Tool.app/Contents/PlugIns",
          "system/Applications/Tool.app/Contents/XPCServices"})
        EXPECT_THAT(folders, Contains(expected));

    // One copy of the fixture for each group of folders, the mounts in it: one namespace run for
    // each behaviour, all at once. A search path whose disk answers all but the start of a program
    // gets a run of its own: the gate lets it by, and the watchdog leaves the start behind. A disk
    // that fails every request at once is as good as one that does not answer.
    struct Run {
        std::string answers;
        std::vector<std::vector<std::string>> scans;
    };
    const std::vector<Run> behaviours = {{"nothing", groups(folders)},
                                         {"statfs", groups(folders)},
                                         {"attributes", groups(folders)},
                                         {"errors", groups(folders)},
                                         {"tools", {{"bin"}}}};
    std::vector<std::unique_ptr<TempTree>> copies;
    std::vector<std::future<Shell::Output>> runs;
    for (const Run& run : behaviours) {
        const TempTree& tree = *copies.emplace_back(std::make_unique<TempTree>());
        std::vector<DeadFuse::Mount> mounts;
        std::ostringstream table;
        for (std::size_t i = 0; i < run.scans.size(); ++i) {
            const std::string copy = tree.path(std::to_string(i));
            const Shell::Output cp = Shell::run({"cp", "-a", fixture.root(), copy}, 30);
            ASSERT_TRUE(cp.ok()) << cp.stderr;
            table << copy;
            for (const std::string& folder : run.scans[i]) {
                mounts.push_back({"fuse.sshfs", "me@gone:/", copy + "/" + folder, run.answers});
                table << '\t' << copy + "/" + folder;
            }
            table << '\n';
        }
        const Shell::Environment environment = {
            {"BRIMVALE_DEAD_TABLE", table.str()},
            {"BRIMVALE_DEAD_LEFT_BEHIND", run.answers == "tools" ? "1" : "0"}};
        runs.push_back(std::async(std::launch::async, [mounts, environment] {
            return DeadFuse::runInside(mounts, "DeadAtEveryRead.InsideTheNamespace", environment, 240);
        }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(behaviours[i].answers);
        const Shell::Output out = runs[i].get();
        if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
        test::LoopMount::expectInsidePassed(out);
    }
}

// Run by the test above where the mounts hang; skips anywhere else.
TEST(DeadAtEveryRead, InsideTheNamespace) {
    const char* table = std::getenv("BRIMVALE_DEAD_TABLE");
    if (!table) GTEST_SKIP() << "runs only inside the dead-mount test";
    // Mounts that answer the gate and are left behind by the watchdog, rather than named by the gate.
    const char* left = std::getenv("BRIMVALE_DEAD_LEFT_BEHIND");
    const bool leftBehind = left && std::string(left) == "1";
    const Door::Times saved = Door::times();
    Door::setTimes(kTestTimes);
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        // The copy of the fixture, then the mounts in it.
        const std::vector<std::string> fields = tabFields(line);
        const std::string home = fields.front() + "/home";
        SCOPED_TRACE(line);
        ScopedSystemLocations places(test::fixtureSystem(fields.front()));
        ScopedEnv env("HOME", home.c_str());
        ScanProgress progress;
        const ScanResult r = Scanner(progress, ScannerTable::standard()).scan();
        for (auto dead = fields.begin() + 1; dead != fields.end(); ++dead) {
            if (*dead == home) {
                EXPECT_THAT(r.notes, Contains("The disk mounted at " + home +
                                              " does not answer, so the home folder could not be read and "
                                              "nothing was scanned."));
                continue;
            }
            EXPECT_THAT(r.notes, Contains("The disk mounted at " + Paths::homeForm(*dead, home) +
                                          (leftBehind ? " did not answer" : " does not answer") +
                                          ", so what lies on it was left out."));
        }
    }
    Door::setTimes(saved);
}
