/*
 * Checks the self-test's helpers one by one: the tally that turns step results into printed lines
 * and an exit status, the writer of marked files, the removal of what a run left in the Trash, and
 * the wait for a clean to end. The first three work on plain values and temporary folders. The
 * last drives an AppModel over fake services and runs the coroutine to its end with
 * QCoro::waitFor. The Trash test depends on call order, since the helper has to be told of each
 * stage as it happens.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "model/app_model.hpp"
#include "shell/self_test.hpp"
#include "support/app/model_fixture.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace std::chrono_literals;
using brimvale::AppModel;
using brimvale::Safety;
using brimvale::Section;
using brimvale::SelfTest::CleanEnd;
using brimvale::SelfTest::Tally;
using brimvale::test::FakeServices;
using brimvale::test::finding;
using brimvale::test::resultWith;
using brimvale::test::TempTree;

namespace {

// A tally that keeps its lines.
struct Printed {
    std::vector<std::string> lines;
    // The callback captures this object's address, so a Printed must stay where it was made; a
    // copied or moved tally could still write to the old object's lines.
    Tally tally{[this](const std::string& line) { lines.push_back(line); }};
};

}  // namespace

TEST(SelfTestTally, LinesAndVerdictFollowFailuresAndSkips) {
    struct Case {
        int passes, failures, skips;
        const char* verdict;
        int status;
    };
    // Failures alone decide the status: skips leave it 0 even when nothing passed, as in {0, 0,
    // 2}. The wording also changes between "1 step" and "2 steps".
    const std::vector<Case> cases{
        {3, 0, 0, "Self-test passed.", 0},
        {3, 0, 1, "Self-test passed with 1 step skipped (not checked here).", 0},
        {1, 0, 2, "Self-test passed with 2 steps skipped (not checked here).", 0},
        {0, 0, 2, "Self-test passed with 2 steps skipped (not checked here).", 0},
        {2, 2, 0, "Self-test: 2 failed.", 1},
        {2, 1, 1, "Self-test: 1 failed, 1 step skipped (not checked here).", 1},
    };
    for (const Case& c : cases) {
        Printed run;
        run.tally.heading("Stage");
        for (int i = 0; i < c.passes; ++i) EXPECT_TRUE(run.tally.check(true, "good"));
        for (int i = 0; i < c.failures; ++i) EXPECT_FALSE(run.tally.check(false, "bad"));
        for (int i = 0; i < c.skips; ++i) run.tally.skip("cannot run here");
        EXPECT_EQ(run.tally.finish(), c.status) << c.verdict;
        EXPECT_EQ(run.tally.passes(), c.passes);

        // Built in the order the loops above ran: passes, failures, skips, then the verdict that
        // finish() prints. A count of 0 inserts nothing, so one construction fits all the cases.
        std::vector<std::string> expected{"Stage"};
        expected.insert(expected.end(), c.passes, "  ok    good");
        expected.insert(expected.end(), c.failures, "  FAIL  bad");
        expected.insert(expected.end(), c.skips, "  skip  cannot run here");
        expected.emplace_back(c.verdict);
        EXPECT_EQ(run.lines, expected);
    }
}

TEST(SelfTestWrite, MarksEveryPageAndWrapsAfter256) {
    TempTree tree;
    const std::string small = tree.path("a/b/small.bin"), large = tree.path("large.bin");
    brimvale::SelfTest::write(small, 10'000);
    brimvale::SelfTest::write(large, 2'000'000);
    tree.file("empty.bin", "old contents");
    // Writing 0 bytes over an existing file must empty it; the read below expects an empty string,
    // not a missing file.
    brimvale::SelfTest::write(tree.path("empty.bin"), 0);

    const auto bytes = brimvale::Files::read(small);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 10'000u);
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        // The first byte of each 4096-byte page holds the page's index plus one, and the rest stay
        // zero. 10,000 bytes reach into three pages, so the markers sit at 0, 4096 and 8192.
        const char want = i == 0 ? 1 : i == 4096 ? 2 : i == 8192 ? 3 : 0;
        ASSERT_EQ((*bytes)[i], want) << "offset " << i;
    }
    const auto big = brimvale::Files::read(large);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), 2'000'000u);
    // Index 254 gives 255, the last value that fits a byte. The cast matters where char is signed,
    // as the byte then reads back as -1. The next page, at 4096 * 255 = 1,044,480, wraps to 0.
    EXPECT_EQ((*big)[4096 * 254], static_cast<char>(255));
    EXPECT_EQ((*big)[1'044'480], 0);  // page 256: the marker wrapped
    EXPECT_EQ((*big)[1'044'480 + 4096], 1);
    EXPECT_EQ(brimvale::Files::read(tree.path("empty.bin")), std::string());
}

// The run moves a folder and a file into the Trash, and, unless it was stopped, puts them back;
// meanwhile the user trashes a folder and a file of their own under the same names. At the end only
// the run's own items go, and the Trash folder only when the run made it.
TEST(SelfTestTrash, RemovesOnlyWhatTheRunMovedThereAndIsStillIt) {
    struct Row {
        bool trashBefore;  // the user had a Trash folder before the run
        bool putBack;      // the run got its items back
        bool trashAfter;   // a Trash folder is left
    };
    // In the first row the run made the Trash, but the user's items keep it; in the second only
    // the run's items were there, so it goes with them. In the third it predates the run and
    // stays.
    const Row rows[] = {{false, true, true}, {false, false, false}, {true, false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.trashBefore) + std::to_string(row.putBack));
        TempTree t;
        const std::string home = t.dir("home");
        if (row.trashBefore) t.dir("home/.Trash");
        const std::string folder = t.file("home/fixture/site/index.html", "run's");
        const std::string file = t.file("home/fixture/movie.bin", "run's");
        const std::string site = t.path("home/fixture/site");
        // Made before the Trash folder is created below, while it can still be seen whether the
        // user already had one.
        brimvale::SelfTest::TrashLeftovers leftovers(home);
        leftovers.mayMove(site);
        leftovers.mayMove(file);

        // The run's clean.
        ::mkdir((home + "/.Trash").c_str(), 0700);
        const std::vector<brimvale::Moved> moved = {{site, home + "/.Trash/site"},
                                                    {file, home + "/.Trash/movie.bin"}};
        for (const auto& m : moved) ASSERT_EQ(std::rename(m.from.c_str(), m.to.c_str()), 0);
        // Has to come while the run's own items are in the Trash: the user's items later take the
        // same paths, so a path alone could not tell them apart.
        leftovers.afterClean();
        if (row.putBack) {
            for (const auto& m : moved) ASSERT_EQ(std::rename(m.to.c_str(), m.from.c_str()), 0);
            t.file("home/.Trash/site/mine.txt", "user's");
            t.file("home/.Trash/movie.bin", "user's");
        }
        // Gets the same list whether or not the items were put back, so a listed destination may
        // now hold something of the user's.
        leftovers.removeLeft(moved);

        EXPECT_EQ(brimvale::Files::read(home + "/.Trash/site/mine.txt"),
                  row.putBack ? std::optional<std::string>("user's") : std::nullopt);
        EXPECT_EQ(brimvale::Files::read(home + "/.Trash/movie.bin"),
                  row.putBack ? std::optional<std::string>("user's") : std::nullopt);
        struct stat st {};
        EXPECT_EQ(::lstat((home + "/.Trash").c_str(), &st) == 0, row.trashAfter);
        EXPECT_EQ(brimvale::Files::read(file),
                  row.putBack ? std::optional<std::string>("run's") : std::nullopt);
    }
}

// A clean whose record cannot be written ends at once, and the run's check says why; a clean that
// cannot start is said so too, not waited for.
TEST(SelfTestClean, SaysAtOnceWhyACleanDidNotRun) {
    TempTree tree;
    // A regular file stands where the support folder should be, so no record can be created
    // beneath it, even by root.
    FakeServices fake(tree.file("support", "not a folder"));
    AppModel model(fake.services());
    model.show(resultWith({finding("a", Section::caches, 10, Safety::safe, true),
                           finding("b", Section::caches, 20, Safety::safe, true)}));
    model.setSelected({"a", "b"});
    const std::string lost =
        "The record of this clean could not be saved: a part of its path is not a folder.";
    const CleanEnd ended = QCoro::waitFor(brimvale::SelfTest::cleanAndWait(model, false, false, false, 120s));
    EXPECT_EQ(ended.unfinished, std::nullopt);
    EXPECT_EQ(ended.problems(), lost + " | " + lost);

    // With nothing selected the clean has nothing to start on, which is a different refusal from
    // the failed record above.
    model.setSelected({});
    const CleanEnd refused =
        QCoro::waitFor(brimvale::SelfTest::cleanAndWait(model, false, false, false, 120s));
    EXPECT_EQ(refused.problems(), "the clean did not start");
    EXPECT_TRUE(brimvale::test::settle(model));
}
