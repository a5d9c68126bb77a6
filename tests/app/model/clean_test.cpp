// Cleaning from the model with fake clean services: the order, one finding at a time, the
// administrator batch at the end, merged outcomes, what leaves the lists, the clean log (also of a
// clean that stops early), and what a clean refuses to overlap.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>

#include "model/codec.hpp"
#include "model/format.hpp"
#include "present/clean_text.hpp"
#include "present/menu_bar_lines.hpp"
#include "present/overview_figures.hpp"
#include "store/clean_log.hpp"
#include "support/app/model_fixture.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::FakeClean;
using brimvale::test::FakeServices;
using brimvale::test::finding;
using brimvale::test::Gate;
using brimvale::test::resultWith;
using brimvale::test::settle;
using brimvale::test::TempTree;
using brimvale::test::waitUntil;
using Ids = std::unordered_set<std::string>;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t GB = 1'000'000'000;

// Runs cleans and uninstalls against fake services. A test sets `apps` and the running
// applications first, then calls showAndTick, which builds the model. Work goes on off the main
// thread, so results are read after settle, or while a hook holds the work at `gate`.
class Cleaning : public testing::Test {
  protected:
    // The gate opens first: a test that left early through a failed ASSERT may have a clean still
    // blocked on it, and settle could not finish. Settling here also keeps work from outliving the
    // members it uses.
    void TearDown() override {
        gate.open();
        if (model) {
            EXPECT_TRUE(settle(*model));
        }
    }

    // Shows `findings` and ticks every actionable one.
    void showAndTick(std::vector<Finding> findings) {
        ScanResult r = resultWith(std::move(findings));
        r.apps = apps;
        // A new model each time, on the same fake and support folder: a test that calls this in a
        // loop starts with fresh lists but keeps the log on disk.
        model = std::make_unique<AppModel>(fake.services());
        model->show(r);
        // Ticks by id whatever the finding's own recommendation is, so a test decides by its list
        // alone what gets cleaned.
        Ids all;
        for (const Finding& f : model->findings())
            if (f.isActionable()) all.insert(f.id);
        model->setSelected(all);
    }
    // "first", "second" and "third" of this user's, then "system" for the administrator batch.
    void showThreeAndOneForTheAdministrator() {
        // All four are safe, so they are cleaned in the order listed. "system" needs the
        // administrator and therefore comes after the other three.
        showAndTick({
            finding("first", Section::caches, 3 * GB, Safety::safe, true),
            finding("second", Section::caches, 2 * GB, Safety::safe, true),
            finding("third", Section::caches, 1 * GB, Safety::safe, true),
            finding("system", Section::system, 1 * GB, Safety::safe, true, CleanAction::adminDelete,
                    {"/Library/Caches/x"}),
        });
    }
    // Reads the folder with a store of its own, so it returns what a restarted program would find,
    // including the journal of a clean that is still running.
    std::vector<CleanRecord> logOnDisk() const { return CleanLogStore(fake.support + "/cleanups").load(); }
    // The paths an uninstall handed to the cleaner, one item a run.
    std::vector<std::string> ranPaths() const {
        std::vector<std::string> out;
        for (const FakeClean::Run& run : fake.clean.runs()) {
            // An EXPECT, so a run with more paths is reported while the list is still gathered for
            // the caller's comparison.
            EXPECT_EQ(run.finding.paths.size(), 1u);
            out.insert(out.end(), run.finding.paths.begin(), run.finding.paths.end());
        }
        return out;
    }
    // Needs a clean that has ended, since it dereferences the model's optional outcomes. Returns
    // null for an id without an outcome; the pointer goes stale when the outcomes change.
    const CleanOutcome* outcome(const std::string& id) const {
        for (const CleanOutcome& o : *model->outcomes())
            if (o.id == id) return &o;
        return nullptr;
    }

    // The order of these members matters: `fake` takes its support path from `tree`, and `model`,
    // declared last, is destroyed first, while the services and the gate it uses still exist.
    TempTree tree;
    FakeServices fake{tree.path("support")};
    std::vector<AppInfo> apps;
    Gate gate;
    std::unique_ptr<AppModel> model;
};

AppInfo appInfo(std::string name, std::string bundleID, std::string path) {
    AppInfo a;
    a.name = std::move(name);
    a.bundleID = std::move(bundleID);
    a.path = std::move(path);
    return a;
}

// Ties a finding to an application by the bundle's path. When that path is among the running
// applications, the clean skips the finding and says so.
Finding owned(Finding f, std::string app) {
    f.app = std::move(app);
    return f;
}

}  // namespace

TEST_F(Cleaning, SafeFirstOneAtATimeThenOneAdministratorBatch) {
    // The finding "app:/Applications/Old Game.app" carries this path in its id, which is how
    // cleaning it also removes the application from the result.
    apps = {appInfo("Old Game", "com.old.game", "/Applications/Old Game.app")};
    // One finding with two bundles, of which this user may move only the first, so its work is
    // split between the cleaner and the batch.
    Finding twoBundles = finding("bundles", Section::applications, 2 * GB, Safety::review, true,
                                 CleanAction::trash, {"/Applications/Mine.app", "/Applications/Shared.app"});
    fake.clean.adminBundles = {"/Applications/Shared.app", "/Applications/Locked.app"};
    // Listed out of cleaning order on purpose. The order is by safety first and then as listed:
    // safe-5, system, safe-1, then review-big, bundles, locked, and last the careful application.
    // What needs the administrator is taken out of that row and done at the end.
    showAndTick({
        finding("review-big", Section::caches, 9 * GB, Safety::review, true),
        finding("safe-5", Section::caches, 5 * GB, Safety::safe, true),
        twoBundles,
        finding("system", Section::system, 3 * GB, Safety::safe, true, CleanAction::adminDelete,
                {"/Library/Caches/x"}),
        finding("safe-1", Section::caches, 1 * GB, Safety::safe, true),
        finding("app:/Applications/Old Game.app", Section::applications, 1 * GB, Safety::careful, true),
        finding("locked", Section::applications, 500'000'000, Safety::review, true, CleanAction::trash,
                {"/Applications/Locked.app"}),
    });
    // At most one finding is cleaned at any time.
    std::atomic<int> inFlight = 0, most = 0;
    // Counts the runs under way and keeps the highest count. The short sleep holds each run open
    // long enough for a second one to overlap it if the model started two.
    fake.clean.duringRun = [&] {
        most = std::max(most.load(), ++inFlight);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --inFlight;
    };
    fake.volume.free = 100 * GB;

    // The arguments are permanent, archive and move, in that order, as the options test below
    // passes them.
    model->clean(false, true, false);
    EXPECT_FALSE(model->confirming());
    EXPECT_TRUE(model->cleaning());
    // Counts findings, not runs: "bundles" is one although it needs a run and a part of the batch.
    EXPECT_EQ(model->cleanTotal(), 7);
    fake.volume.free = 90 * GB;  // other programs wrote meanwhile
    ASSERT_TRUE(settle(*model));

    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(fake.clean.ranIds(), (std::vector<std::string>{"safe-5", "safe-1", "review-big", "bundles",
                                                             "app:/Applications/Old Game.app"}));
    // Only the bundle this user may move goes through the cleaner; the other waits for the batch.
    EXPECT_EQ(fake.clean.runs()[3].finding.paths, (std::vector<std::string>{"/Applications/Mine.app"}));
    ASSERT_EQ(fake.clean.batches().size(), 1u);
    const auto batch = fake.clean.batches().front();
    ASSERT_EQ(batch.admin.size(), 1u);
    EXPECT_EQ(batch.admin[0].id, "system");
    // Bundles go into the batch's Trash part, "system" with its adminDelete action into the other.
    // The first entry is only the held-back half of "bundles".
    ASSERT_EQ(batch.trash.size(), 2u);
    EXPECT_EQ(batch.trash[0].paths, (std::vector<std::string>{"/Applications/Shared.app"}));
    EXPECT_EQ(batch.trash[1].id, "locked");

    EXPECT_FALSE(model->cleaning());
    EXPECT_EQ(model->cleanDone(), 7);
    ASSERT_TRUE(model->outcomes());
    EXPECT_EQ(model->outcomes()->size(), 7u) << "one merged outcome per finding";
    EXPECT_TRUE(model->findings().empty());
    EXPECT_TRUE(model->selected().empty());
    EXPECT_TRUE(model->result()->apps.empty()) << "an app: finding takes its application along";
    // 9 + 5 + 2 + 3 + 1 + 1 + 0.5 GB, with the two findings done by the batch counted like the
    // rest.
    EXPECT_EQ(model->removedBytes(), 21'500'000'000);
    // Free space fell from 100 to 90 GB during the clean, so the plain difference would be -10 GB.
    EXPECT_EQ(model->freedBytes(), 0) << "never below 0";

    ASSERT_EQ(model->log().size(), 1u);
    const CleanRecord& record = model->log().front();
    ASSERT_EQ(record.items.size(), 7u);
    EXPECT_EQ(record.items[0].id, "safe-5");
    // It ran last, in the batch, but keeps the second place that its safety and its position in
    // the list give it.
    EXPECT_EQ(record.items[1].id, "system") << "recorded in cleaning order";
    ASSERT_EQ(logOnDisk().size(), 1u);
    EXPECT_EQ(logOnDisk().front().id, record.id) << "the journal's file is replaced, not kept beside";
}

TEST_F(Cleaning, FailuresAndSkipsStayListedAndTickedAndAreRecorded) {
    // Makes "slack-cache" a skip, because its owner has the same path as this running application.
    fake.clean.running = {{"Slack", "/Applications/Slack.app", "com.tinyspeck.slackmacgap"}};
    fake.clean.adminBundles = {"/Applications/Shared.app"};
    showAndTick({
        owned(finding("slack-cache", Section::caches, 2 * GB, Safety::safe, true), "/Applications/Slack.app"),
        finding("fails", Section::caches, 1 * GB, Safety::safe, true),
        finding("half", Section::applications, 1 * GB, Safety::review, true, CleanAction::trash,
                {"/Applications/Mine.app", "/Applications/Shared.app"}),
        finding("fine", Section::caches, 3 * GB, Safety::safe, true),
    });
    // Everything but "fails" succeeds, including the half of "half" that this user may move, so
    // only the batch can make that finding fail.
    fake.clean.answer = [](const Finding& f) {
        return CleanOutcome{
            f.id, f.title,      f.id != "fails", f.id == "fails" ? "x: No permission." : "Done.",
            {},   std::nullopt, std::nullopt};
    };
    // Answers for the first Trash entry alone, which is the held-back part of "half", under the
    // same id as the finding.
    fake.clean.batchAnswer = [](const test::FakeClean::Batch& b) {
        return std::vector<CleanOutcome>{{b.trash[0].id,
                                          b.trash[0].title,
                                          false,
                                          "The password dialog was cancelled.",
                                          {},
                                          std::nullopt,
                                          std::nullopt}};
    };

    model->clean(false, false, false);
    ASSERT_TRUE(settle(*model));

    // "fails" with 1 GB runs before "fine" with 3 GB: among findings of equal safety the order of
    // the list decides, not the size.
    EXPECT_EQ(fake.clean.ranIds(), (std::vector<std::string>{"fails", "fine", "half"}))
        << "the skipped one never runs";
    EXPECT_EQ(outcome("slack-cache")->message, "Not removed: Slack is open. Quit it, then clean again.");
    EXPECT_FALSE(outcome("half")->ok) << "one part failed in the batch";
    // The merged outcome takes its message from the part that failed; the "Done." of the other
    // bundle is not shown.
    EXPECT_EQ(outcome("half")->message, "The password dialog was cancelled.");
    EXPECT_EQ(model->selected(), (Ids{"slack-cache", "fails", "half"}));
    EXPECT_EQ(model->findings().size(), 3u);
    // Only "fine" counts. "half" adds nothing although one of its bundles did move, because a
    // finding counts as a whole or not at all.
    EXPECT_EQ(model->removedBytes(), 3 * GB);
    ASSERT_EQ(model->log().size(), 1u);
    EXPECT_EQ(model->log().front().items.size(), 4u) << "failures and skips are recorded too";
}

// What lies inside another finding goes first also across the administrator batch, and a finding
// holding one that was not cleaned (skipped, failed, its password refused) stays where it is.
TEST_F(Cleaning, WhatLiesInsideGoesFirstAlsoAcrossTheBatch) {
    const std::string tool = "/Library/Application Support/Tool";
    const std::string caches = "/Users/al/Library/Caches/Tool";
    // Every finding weighs 1 GB and has one path, so the steps depend only on safety, on who must
    // do the work and on what lies inside what.
    const auto at = [](std::string id, Safety safety, CleanAction::Kind action, std::string path) {
        return finding(std::move(id), Section::leftovers, 1 * GB, safety, true, action, {std::move(path)});
    };
    // `failed` must name each finding that is expected to fail: the loop below requires success of
    // any id that is not in it.
    struct Case {
        const char* what;
        std::vector<Finding> findings;
        bool cancelled;                                           // the password dialog
        std::vector<std::string> steps;                           // the cleaner's runs and the batch, in turn
        std::vector<std::pair<std::string, std::string>> failed;  // id and message
    };
    // In these cases the folder is safe and what lies inside it is careful, so ordering by safety
    // alone would take the folder first. Nesting has to win over safety, and in the second case
    // also over the rule that the batch comes last: "folder" runs after it.
    const std::vector<Case> cases{
        {"a Trash move inside the administrator's folder goes before the batch",
         {at("folder", Safety::safe, CleanAction::adminDelete, tool),
          at("file", Safety::careful, CleanAction::trash, tool + "/x")},
         false,
         {"file", "batch: folder"},
         {}},
        {"a folder holding the administrator's item waits for the batch",
         {at("folder", Safety::safe, CleanAction::trash, tool),
          at("root", Safety::careful, CleanAction::adminDelete, tool + "/Root")},
         false,
         {"batch: root", "folder"},
         {}},
        {"and stays when the password is refused",
         {at("folder", Safety::safe, CleanAction::trash, tool),
          at("root", Safety::careful, CleanAction::adminDelete, tool + "/Root")},
         true,
         {"batch: root"},
         {{"root", "The password dialog was cancelled."},
          {"folder", "Not removed: Title root inside it was not cleaned."}}},
        {"a folder holding a skipped finding stays",
         {at("folder", Safety::safe, CleanAction::delete_, caches),
          owned(at("file", Safety::careful, CleanAction::trash, caches + "/x"), "/Applications/Slack.app"),
          at("other", Safety::review, CleanAction::trash, "/Users/al/Downloads/y")},
         false,
         {"other"},
         {{"file", "Not removed: Slack is open. Quit it, then clean again."},
          {"folder", "Not removed: Title file inside it was not cleaned."}}},
    };
    // Stays open through all the cases, but only the "file" of the last one belongs to it.
    fake.clean.running = {{"Slack", "/Applications/Slack.app", "com.tinyspeck.slackmacgap"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> steps;
        // Both answers hold this round's locals by reference, so the clean has to settle before
        // the round ends.
        fake.clean.answer = [&](const Finding& f) {
            steps.push_back(f.id);
            return CleanOutcome{f.id, f.title, true, "Done.", {}, std::nullopt, std::nullopt};
        };
        fake.clean.batchAnswer = [&](const test::FakeClean::Batch& b) {
            std::vector<CleanOutcome> out;
            // One step for the whole batch, to which the ids are appended: "batch: root" shows one
            // request with one finding, and where it came among the single runs.
            steps.push_back("batch:");
            for (const auto* part : {&b.trash, &b.admin})
                for (const Finding& f : *part) {
                    steps.back() += " " + f.id;
                    out.push_back({f.id,
                                   f.title,
                                   !c.cancelled,
                                   c.cancelled ? "The password dialog was cancelled." : "Done.",
                                   {},
                                   std::nullopt,
                                   std::nullopt});
                }
            return out;
        };
        showAndTick(c.findings);
        model->clean(false, false, false);
        ASSERT_TRUE(settle(*model));
        EXPECT_EQ(steps, c.steps);
        // Skipped findings and folders left in place count as done too, so progress reaches its
        // total in the failing cases as well.
        EXPECT_EQ(model->cleanDone(), model->cleanTotal());
        ASSERT_EQ(model->outcomes()->size(), c.findings.size());
        for (const CleanOutcome& o : *model->outcomes()) {
            // The message is compared only for expected failures; for the others it is enough that
            // they succeeded.
            const auto failed = std::find_if(c.failed.begin(), c.failed.end(),
                                             [&](const auto& f) { return f.first == o.id; });
            EXPECT_EQ(o.ok, failed == c.failed.end()) << o.id;
            if (failed != c.failed.end()) {
                EXPECT_EQ(o.message, failed->second);
            }
        }
    }
}

TEST_F(Cleaning, ZipAndCopyFoldersFollowTheOptions) {
    // The three flags go to clean as they are; `archiveTo` and `copyTo` are what the cleaner must
    // receive in return, none meaning that no such folder is passed.
    struct Case {
        const char* name;
        bool permanent, archive, move;
        std::optional<std::string> moveFolder;
        std::optional<std::string> archiveTo, copyTo;
    };
    const std::optional<std::string> none;
    // Deleting for good overrules the zip. A copy asked for without a chosen folder does not stop
    // the clean: the finding still runs, with no copy folder.
    const std::vector<Case> cases{
        {"zip into the default folder", false, true, false, none, "/Users/al/Documents/Brimvale Archives",
         none},
        {"no zip when deleting for good", true, true, false, none, none, none},
        {"copy without a chosen folder passes none", false, false, true, none, none, none},
        {"copy into the chosen folder", false, false, true, "/media/disk/Keep", none, "/media/disk/Keep"},
    };
    for (const Case& c : cases) {
        // The fake outlives the round, so its earlier runs are dropped for the check of exactly
        // one run to hold.
        fake.clean.forgetCalls();
        showAndTick(
            {finding("project:/Users/al/Code/shop", Section::developer, 1 * GB, Safety::review, true)});
        // Set for every case, also with no folder, so that none can depend on the folder of the
        // case before.
        Settings settings = model->settings();
        settings.moveFolder = c.moveFolder;
        model->setSettings(settings);
        model->clean(c.permanent, c.archive, c.move);
        ASSERT_TRUE(settle(*model));
        ASSERT_EQ(fake.clean.runs().size(), 1u) << c.name;
        EXPECT_EQ(fake.clean.runs()[0].permanent, c.permanent) << c.name;
        EXPECT_EQ(fake.clean.runs()[0].archiveTo, c.archiveTo) << c.name;
        EXPECT_EQ(fake.clean.runs()[0].copyTo, c.copyTo) << c.name;
    }
}

TEST_F(Cleaning, StoppedEarlyRecordsWhatWasDoneAndLeavesTheRest) {
    fake.clean.adminBundles = {};
    showThreeAndOneForTheAdministrator();
    std::atomic<int> calls = 0;
    // Lets the first run pass and holds the second one, a fixed moment at which one finding is
    // done, one is under way and two are waiting.
    fake.clean.duringRun = [&] {
        if (++calls == 2) gate.wait();
    };

    model->clean(false, false, false);
    ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
    // The first finding's move is on disk already, while the second one runs; the rest are
    // recorded as not finished.
    const std::vector<CleanRecord> journal = logOnDisk();
    // One record that already lists all four findings, those not yet reached included, so a crash
    // here would not lose sight of them.
    ASSERT_EQ(journal.size(), 1u);
    ASSERT_EQ(journal.front().items.size(), 4u);
    for (const CleanRecord::Item& item : journal.front().items) {
        EXPECT_EQ(item.ok, item.id == "first") << item.id;
        // The second finding has begun but shows no move yet: the hook holds its run before any
        // move is entered.
        EXPECT_EQ(item.moved.size(), item.id == "first" ? 1u : 0u) << item.id;
    }

    // A scan, a saved result (the window's launch options, applied again) and an uninstall asked
    // for now are refused.
    model->scan(false);
    model->load(tree.file("saved.json", ScanResults::toJsonText(resultWith({}))));
    model->uninstall(appInfo("Game", "com.game", "/Applications/Game.app"), {});
    EXPECT_EQ(fake.scansStarted(), 0);
    EXPECT_EQ(model->phase(), AppModel::Phase::ready);
    EXPECT_FALSE(model->readOnly());
    // Still four, though the first one is cleaned: this list changes when the clean ends, not
    // along the way.
    EXPECT_EQ(model->findings().size(), 4u);
    EXPECT_EQ(model->cleanTotal(), 4);

    // Only asks for the stop. The held run cannot be broken off, so cleaning stays true until the
    // gate lets it finish.
    model->stopClean();
    EXPECT_TRUE(model->cleaning()) << "the finding being cleaned finishes first";
    gate.open();
    ASSERT_TRUE(settle(*model));

    EXPECT_EQ(fake.clean.ranIds(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(fake.clean.batches().empty()) << "no password is asked for on the way out";
    EXPECT_FALSE(model->cleaning());
    // "second" was being cleaned when the stop came and finished normally, so only the two that
    // were never started keep their ticks.
    EXPECT_EQ(model->selected(), (Ids{"third", "system"}));
    // Every ticked finding is in the record, in cleaning order; what was not reached says why.
    const std::vector<CleanRecord> saved = logOnDisk();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.front(), model->log().front());
    // Turns each item into its id followed by "ok" or its message, so one comparison covers order,
    // success and reason.
    std::vector<std::string> items;
    for (const CleanRecord::Item& item : saved.front().items)
        items.push_back(item.id + (item.ok ? " ok" : " " + item.message));
    const std::string quit = AppModel::notCleanedOnQuit;
    EXPECT_EQ(items, (std::vector<std::string>{"first ok", "second ok", "third " + quit, "system " + quit}));
    EXPECT_EQ(model->outcomes()->size(), 4u);
}

// Each move into the Trash is in the journal before it is made: where the item is about to go,
// with what of its finding went before, as not finished. Killed at that moment, the next start
// offers its Put Back; once the finding is done, its own line follows.
TEST_F(Cleaning, AMoveIsInTheJournalBeforeItIsMade) {
    // Two paths in one finding, so that the journal can be seen to grow within it. "b" is there to
    // show that an untouched finding is recorded as well.
    showAndTick({finding("a", Section::caches, 2 * GB, Safety::safe, true, CleanAction::trash,
                         {"/Users/al/Caches/one", "/Users/al/Caches/two"}),
                 finding("b", Section::caches, 1 * GB, Safety::safe, true)});
    const std::string killed = tree.path("killed");
    std::vector<std::vector<Moved>> seen;  // the journal's moves of "a" at each of its moves
    // Called for each move before it is made. What the journal holds at that moment is what a kill
    // would leave behind.
    fake.clean.duringMove = [&](const Moved& move) {
        // Leaves out the move of "b", whose path lies elsewhere; only the moves of "a" are
        // collected in `seen`.
        if (!move.from.starts_with("/Users/al/Caches/")) return;
        const std::vector<CleanRecord> journal = logOnDisk();
        ASSERT_EQ(journal.size(), 1u);
        for (const CleanRecord::Item& item : journal.front().items) {
            if (item.id != "a") continue;
            EXPECT_FALSE(item.ok);
            EXPECT_EQ(item.message, AppModel::cleanUnfinished);
            seen.push_back(item.moved);
        }
        // The process killed right after the second move: its journal is all that is left.
        if (move.from.ends_with("two"))
            for (const auto& entry : fs::directory_iterator(fake.support + "/cleanups"))
                if (entry.path().extension() == ".journal") {
                    // Copies the journal while the clean goes on, so the copy stays as it was in
                    // mid-move even after the original has been replaced by the final record.
                    fs::create_directories(killed + "/cleanups");
                    fs::copy_file(entry.path(), killed + "/cleanups/" + entry.path().filename().string());
                }
    };

    model->clean(false, false, false);
    ASSERT_TRUE(settle(*model));
    const Moved one{"/Users/al/Caches/one", "/Users/al/.Trash/one"};
    const Moved two{"/Users/al/Caches/two", "/Users/al/.Trash/two"};
    // The first look already shows "one" and the second shows both: each move is entered before it
    // happens, and the earlier entry is not lost.
    EXPECT_EQ(seen, (std::vector<std::vector<Moved>>{{one}, {one, two}}));
    ASSERT_EQ(model->log().size(), 1u);
    EXPECT_TRUE(model->log().front().items.front().ok);

    // A second set of services on the copied folder, which holds nothing but the journal. Its fake
    // Trash is filled with both items, as if the second move had still succeeded before the kill.
    FakeServices after{killed};
    after.clean.inTrash = {one.to, two.to};
    AppModel restarted(after.services());
    ASSERT_EQ(restarted.log().size(), 1u);
    const CleanRecord record = restarted.log().front();
    // The recovered record has both findings, although "b" had not begun at the time of the copy.
    ASSERT_EQ(record.items.size(), 2u);
    ASSERT_EQ(record.items.front().id, "a");
    EXPECT_EQ(record.items.front().moved, (std::vector<Moved>{one, two}));
    ASSERT_TRUE(restarted.canPutBack(record.items.front()));
    // One Put Back returns both moves of the finding, which is why the record must hold the
    // complete list.
    EXPECT_TRUE(restarted.putBack(record.items.front(), record));
    EXPECT_TRUE(after.clean.inTrash.empty()) << "both came back";
    EXPECT_TRUE(settle(restarted));
}

// A line the journal cannot take (a full disk) ends the clean at once: the item whose move it
// was to record stays, nothing more moves, what was not reached says why, and what went to the
// Trash has its Put Back after a restart.
TEST_F(Cleaning, AJournalLineThatFailsStopsTheClean) {
    fake.clean.adminBundles = {};
    std::atomic<int> writes = 0;
    // The first finding's move and its outcome are written; the second finding's move is not.
    fake.journalIo.write = [&](int fd, const char* data, std::size_t size) -> ssize_t {
        // From the third write on, each one fails as on a full disk; the first two reach the real
        // file, so the journal stays readable up to there.
        if (++writes < 3) return ::write(fd, data, size);
        errno = ENOSPC;
        return -1;
    };
    showThreeAndOneForTheAdministrator();

    model->clean(false, false, false);
    ASSERT_TRUE(settle(*model));
    // "second" counts as run because the cleaner was called for it; the refused line stopped it
    // before its move, as its empty list of moves shows below.
    EXPECT_EQ(fake.clean.ranIds(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(fake.clean.batches().empty());
    ASSERT_TRUE(model->storesNote());
    // Searched for rather than compared whole, because the note may say more than this sentence.
    EXPECT_NE(model->storesNote()->find(AppModel::cleanRecordLost), std::string::npos);
    std::vector<std::string> outcomes;
    for (const CleanOutcome& o : *model->outcomes()) outcomes.push_back(o.id + " " + o.message);
    const std::string lost = AppModel::cleanRecordLost;
    // Three different endings: done, stopped at its own move, and never reached. The last one also
    // covers the batch, for which no password is asked.
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{
                  "first Done.", "second second: the record of this clean could not be saved, so it stays.",
                  "third " + lost, "system " + lost}));
    EXPECT_TRUE(outcome("second")->moved.empty());

    // Puts into the fake Trash exactly what the log says has moved. If the log claimed a move that
    // was never made, the check after the restart would offer it for Put Back.
    for (const CleanRecord::Item& item : model->log().front().items)
        for (const Moved& m : item.moved) fake.clean.inTrash.insert(m.to);
    const AppModel restarted(fake.services());
    ASSERT_EQ(restarted.log().size(), 1u);
    for (const CleanRecord::Item& item : restarted.log().front().items)
        EXPECT_EQ(restarted.canPutBack(item), item.id == "first") << item.id;
    EXPECT_TRUE(settle(restarted));
}

// A finding whose other part waited for the password is not cleaned when the clean stops first.
TEST_F(Cleaning, StoppedBeforeThePasswordLeavesAHalfMovedFindingUncleaned) {
    fake.clean.adminBundles = {"/Applications/Shared.app"};
    showAndTick({finding("half", Section::applications, 2 * GB, Safety::safe, true, CleanAction::trash,
                         {"/Applications/Mine.app", "/Applications/Shared.app"})});
    std::atomic<int> calls = 0;
    // Holds the run that moves Mine.app, so the stop arrives while the part for the administrator
    // is still waiting.
    fake.clean.duringRun = [&] {
        ++calls;
        gate.wait();
    };

    model->clean(false, false, false);
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    model->stopClean();
    gate.open();
    ASSERT_TRUE(settle(*model));

    EXPECT_TRUE(fake.clean.batches().empty());
    // The finished half and the half never started are merged into one outcome, and that outcome
    // failed.
    ASSERT_EQ(model->outcomes()->size(), 1u);
    EXPECT_FALSE(model->outcomes()->front().ok);
    EXPECT_EQ(model->outcomes()->front().message, AppModel::notCleanedOnQuit);
    EXPECT_EQ(model->outcomes()->front().moved.size(), 1u) << "what went to the Trash can be put back";
    // None of the 2 GB counts, although one bundle has gone: a finding is counted only when all of
    // it is done.
    EXPECT_EQ(model->removedBytes(), 0);
    EXPECT_EQ(model->findings().size(), 1u) << "still listed, still ticked";
    EXPECT_FALSE(model->log().front().items[0].ok);
}

// A batch that throws has done nothing anyone knows of: the part of a finding it held back fails,
// so the finding is not counted, forgotten or read as done.
TEST_F(Cleaning, ABatchThatThrowsFailsWhatItHeldBack) {
    fake.clean.adminBundles = {"/Applications/Shared.app"};
    // Throws instead of returning outcomes, so the model has no answer for either finding and must
    // fill in the failures itself.
    fake.clean.batchAnswer = [](const FakeClean::Batch&) -> std::vector<CleanOutcome> {
        throw std::runtime_error("lost");
    };
    // "half" has already moved one bundle when the batch throws, while "whole" depends on the
    // batch entirely; both must end as failed.
    showAndTick({finding("half", Section::applications, 2 * GB, Safety::safe, true, CleanAction::trash,
                         {"/Applications/Mine.app", "/Applications/Shared.app"}),
                 finding("whole", Section::applications, 1 * GB, Safety::safe, true, CleanAction::trash,
                         {"/Applications/Shared.app"})});
    model->clean(false, false, false);
    ASSERT_TRUE(settle(*model));

    ASSERT_EQ(fake.clean.batches().size(), 1u);
    ASSERT_EQ(model->outcomes()->size(), 2u);
    for (const CleanOutcome& o : *model->outcomes()) {
        EXPECT_FALSE(o.ok) << o.id;
        // The sentence only has to occur in the message, so the text around it is left open.
        EXPECT_NE(o.message.find("The administrator batch stopped unexpectedly."), std::string::npos) << o.id;
    }
    EXPECT_EQ(model->removedBytes(), 0);
    EXPECT_EQ(model->findings().size(), 2u) << "still listed, still ticked";
    for (const CleanRecord::Item& item : model->log().front().items) EXPECT_FALSE(item.ok) << item.id;
}

TEST_F(Cleaning, RefusedWhenNothingIsTicked) {
    showAndTick({finding("a", Section::caches, 1 * GB, Safety::safe, true)});
    model->setSelected({});
    // Opens the sheet by hand. A clean that starts closes it, as the first test shows; this one
    // must return before it gets that far.
    model->setConfirming(true);
    model->clean(false, true, false);
    EXPECT_TRUE(model->confirming()) << "the sheet stays open";
    EXPECT_FALSE(model->cleaning());
    EXPECT_TRUE(fake.clean.runs().empty());
}

// The totals of a selection count a finding inside another ticked finding's folder once, where
// both remove files; rows keep their own sizes.
TEST_F(Cleaning, NestedRemovalsCountOnceInEveryTotal) {
    // Project and build folders nest, so the smaller ones add nothing while the project is ticked.
    // The command also names a path inside the project, but it is a command and not a removal of
    // that path.
    Finding project = finding("project:/Users/al/Code/shop", Section::developer, 5 * GB, Safety::review, true,
                              CleanAction::trash, {"/Users/al/Code/shop"});
    Finding modules = finding("build:/Users/al/Code/shop/node_modules", Section::developer, 2 * GB,
                              Safety::safe, true, CleanAction::trash, {"/Users/al/Code/shop/node_modules"});
    Finding command =
        finding("tool:npm", Section::developer, 1 * GB, Safety::safe, true,
                CleanAction(CleanAction::command, {"npm", "cache", "clean"}), {"/Users/al/Code/shop/.npm"});
    Finding measured = modules;
    measured.id = "build:/Users/al/Code/shop/target";
    measured.paths = {"/Users/al/Code/shop/target"};
    // Set apart from its size of 2 GB: where `frees` is given, the totals use it instead of the
    // size.
    measured.frees = 100;
    showAndTick({project, modules, command, measured});

    // 5 GB for the project with both build folders inside it, plus 1 GB for the command.
    EXPECT_EQ(model->selectedBytes(), 6 * GB)
        << "the project holds the build folders; the command keeps its own";
    EXPECT_EQ(model->reclaimable(Pane::plan), 6 * GB);
    EXPECT_EQ(model->reclaimable(Pane::developer), 6 * GB);
    // Saved while all four are ticked, so the preset must reach the same 6 GB by the same rule.
    model->savePreset("All");
    EXPECT_EQ(model->presetBytes("All"), 6 * GB);
    model->toggle(model->findings()[0]);  // the project
    // Without the project its contents count for themselves: 2 GB of modules, 1 GB of the command
    // and the 100 bytes that the measured folder frees.
    EXPECT_EQ(model->selectedBytes(), 2 * GB + 1 * GB + 100);

    model->setSelected({project.id, modules.id});
    model->clean(false, false, false);
    ASSERT_TRUE(settle(*model));
    // The project's 5 GB alone; adding the modules would give 7 GB although they were part of it.
    EXPECT_EQ(model->removedBytes(), 5 * GB);
}

// Every total the user sees leaves a finding out only when each of its paths lies in another
// counted finding, and the menu-bar menu shows the window's figures.
TEST_F(Cleaning, TotalsCountWhatLiesInAnotherFindingOnce) {
    // The largest value a total can hold, used below to show that adding one more byte neither
    // wraps nor overflows.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const std::string caches = "/Users/al/Library/Caches";
    const auto in = [](std::string id, Section section, std::int64_t bytes, Safety safety,
                       std::vector<std::string> paths) {
        return finding(std::move(id), section, bytes, safety, true, CleanAction::trash, std::move(paths));
    };
    // `safe` is the safe tier counted by itself, `all` the whole plan, and each pane is counted
    // from its own findings. The same files can therefore appear in more than one of these
    // figures, and they need not add up.
    struct Case {
        const char* what;
        std::vector<Finding> plan;
        std::int64_t safe, all;
        std::vector<std::pair<Pane, std::int64_t>> panes;
    };
    // In the first case one path of the leftover lies in the cache and the other does not, so it
    // counts in full: 10 + 5 = 15 GB. In the second the safe tier shows 2 GB, since the project
    // holding the modules is not in that tier, while the plan shows only the project's 5.
    const std::vector<Case> cases{
        {"a leftover partly inside a cache counts for its other folder",
         {in("cache", Section::caches, 10 * GB, Safety::safe, {caches + "/com.app"}),
          in("leftover", Section::leftovers, 5 * GB, Safety::review,
             {caches + "/com.app/sub", "/Users/al/Library/Application Support/App"})},
         10 * GB,
         15 * GB,
         {{Pane::caches, 10 * GB}, {Pane::leftovers, 5 * GB}}},
        {"a build folder inside its project",
         {in("project", Section::developer, 5 * GB, Safety::review, {"/Users/al/Code/shop"}),
          in("modules", Section::developer, 2 * GB, Safety::safe, {"/Users/al/Code/shop/node_modules"})},
         2 * GB,
         5 * GB,
         {{Pane::developer, 5 * GB}}},
        {"a pair in two sections: each pane counts its own",
         {in("caches", Section::caches, 8 * GB, Safety::safe, {caches}),
          in("chrome", Section::browsers, 3 * GB, Safety::safe, {caches + "/Google/Chrome"})},
         8 * GB,
         8 * GB,
         {{Pane::caches, 8 * GB}, {Pane::browsers, 3 * GB}}},
        {"the very same path counts once",
         {in("download", Section::downloads, 4 * GB, Safety::review, {"/Users/al/Downloads/x.dmg"}),
          in("large", Section::largeFiles, 4 * GB, Safety::review, {"/Users/al/Downloads/x.dmg"})},
         0,
         4 * GB,
         {{Pane::downloads, 4 * GB}, {Pane::largeFiles, 4 * GB}}},
        {"sizes stop at the largest count",
         {in("huge", Section::largeFiles, most, Safety::safe, {"/Users/al/huge"}),
          in("one", Section::largeFiles, 1, Safety::safe, {"/Users/al/one"})},
         most,
         most,
         {{Pane::largeFiles, most}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        showAndTick(c.plan);
        EXPECT_EQ(model->selectedBytes(), c.all);
        EXPECT_EQ(model->reclaimable(Pane::plan), c.all);
        for (const auto& [pane, bytes] : c.panes)
            EXPECT_EQ(model->reclaimable(pane), bytes) << Panes::rawValue(pane);
        const std::vector<Finding> plan = model->plan();
        // Expects the safe tier at the front of the list. In the case without a safe finding it is
        // still there, with 0 bytes.
        EXPECT_EQ(OverviewFigures::tiers(plan).front().bytes, c.safe) << "the overview's safe tier";
        // The second line of the menu must be built from the same two figures as the window, with
        // the same formatting.
        EXPECT_EQ(MenuBarLines::lines(model->volume(), true, plan, model->settings(), false)[1].text,
                  "Last scan: " + Format::bytes(c.safe) + " safe to clean, " + Format::bytes(c.all) +
                      " in the plan");

        model->clean(false, false, false);
        ASSERT_TRUE(settle(*model));
        EXPECT_EQ(model->removedBytes(), c.all);
        // The support folder is kept between the cases, so the log grows by one record each round;
        // the newest is at the front.
        EXPECT_EQ(model->log().front().bytes(), c.all) << "the log's header";
    }
}

// The record of a clean and of an uninstall is dated when it is recorded, not when it started.
TEST_F(Cleaning, TheRecordIsDatedWhenItIsRecorded) {
    showAndTick({finding("a", Section::caches, 2 * GB, Safety::safe, true),
                 finding("b", Section::caches, 1 * GB, Safety::safe, true)});
    // Taken before the clean, because the hook below moves the fake clock on with each run.
    const Date started = fake.now;
    fake.clean.duringRun = [&] { fake.now = fake.now + 600; };  // each item takes ten minutes

    model->clean(false, false, false);
    ASSERT_TRUE(settle(*model));
    ASSERT_EQ(model->log().size(), 1u);
    // Two runs of 600 seconds each. A record dated at the start would show `started` itself.
    EXPECT_EQ(model->log().front().date, started + 1200);
    EXPECT_EQ(logOnDisk(), model->log()) << "the journal written on the way is replaced, not kept beside it";
    // One file in the folder: the record has taken the journal's place, and nothing temporary is
    // left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(fake.support + "/cleanups"), fs::directory_iterator()), 1);

    const AppInfo app = appInfo("Editor", "com.example.editor", "/Applications/Editor.app");
    // An uninstall judges by what still exists, so the fake has to know the bundle before it can
    // go.
    fake.clean.present = {app.path};
    model->uninstall(app, {});
    ASSERT_TRUE(settle(*model));
    ASSERT_EQ(model->log().size(), 2u);
    // The uninstall has one item to move and so adds one more step of 600. Its record stands in
    // front of the older one.
    EXPECT_EQ(model->log().front().date, started + 1800);
    EXPECT_EQ(logOnDisk(), model->log());
}

// Uninstalling with fake services.

TEST_F(Cleaning, UninstallCountsOnlyWhatIsGone) {
    AppInfo app = appInfo("Editor", "com.example.editor", "/Applications/Editor.app");
    app.bytes = 400;
    app.caskToken = "editor";
    // Each related file ends differently: the first goes, the second refuses to move, the third
    // needs the administrator and the fourth is left unticked.
    app.related = {{"/Users/al/Library/Caches/com.example.editor", 30, "Cache"},
                   {"/Users/al/Library/Stuck", 20, "Support"},
                   {"/Library/LaunchDaemons/com.example.editor.plist", 5, "Launch daemon"},
                   {"/Users/al/Library/Kept", 7, "Preferences"}};
    apps = {app};
    showAndTick({finding("app:/Applications/Editor.app", Section::applications, 400, Safety::review, false)});
    // The fake's view of the disk. The uninstall counts what has vanished from here, whatever the
    // cleaner reports.
    fake.clean.present = {app.path, app.related[0].path, app.related[1].path, app.related[2].path,
                          app.related[3].path};
    fake.clean.systemFiles = {app.related[2].path};
    // The stuck file does not move; the cleaner still says what it says.
    fake.clean.answer = [&](const Finding& f) {
        for (const std::string& p : f.paths)
            if (p != app.related[1].path) fake.clean.present.erase(p);
        return CleanOutcome{f.id, f.title, true, "Done.", {}, std::nullopt, std::nullopt};
    };
    fake.clean.batchAnswer = [](const test::FakeClean::Batch& b) {
        return std::vector<CleanOutcome>{{b.admin[0].id,
                                          b.admin[0].title,
                                          false,
                                          "Operation not permitted.",
                                          {},
                                          std::nullopt,
                                          std::nullopt}};
    };

    model->setUninstalling(app);
    // The fourth related file is not passed on and must be left alone, although it belongs to the
    // application.
    model->uninstall(app, {app.related[0].path, app.related[1].path, app.related[2].path});
    EXPECT_FALSE(model->uninstalling());
    // The first stage is quitting the application, before any of its files is touched.
    EXPECT_EQ(model->cleanStage(), "Quitting Editor");
    ASSERT_TRUE(settle(*model));

    // The bundle goes first, then the files in the order they were passed. The system file is
    // missing here because it goes through the batch.
    EXPECT_EQ(ranPaths(), (std::vector<std::string>{app.path, app.related[0].path, app.related[1].path}));
    ASSERT_EQ(fake.clean.batches().size(), 1u);
    EXPECT_EQ(fake.clean.batches()[0].admin[0].paths, (std::vector<std::string>{app.related[2].path}));
    // An uninstall has one outcome for all its parts, and a single part that stayed makes it a
    // failure.
    ASSERT_EQ(model->outcomes()->size(), 1u);
    EXPECT_FALSE(model->outcomes()->front().ok);
    EXPECT_EQ(model->outcomes()->front().message,
              "The application is in the Trash. Its system files stayed: Operation not permitted.");
    EXPECT_TRUE(fake.clean.casks.empty()) << "no cask uninstall when something stayed";
    // 400 for the bundle and 30 for the cache.
    EXPECT_EQ(model->removedBytes(), 430) << "the bundle and the cache; not the file that stayed, the system "
                                             "file or the unticked one";
    // The application leaves the lists although the uninstall failed: its bundle is gone, and that
    // decides.
    EXPECT_TRUE(model->result()->apps.empty());
    EXPECT_TRUE(model->findings().empty());
    EXPECT_EQ(model->log().front().items.size(), 1u);
    EXPECT_EQ(model->log().front().items[0].title, "Editor");
}

TEST_F(Cleaning, UninstallOfAnAdministratorBundleAndOfAnOpenApplication) {
    AppInfo app = appInfo("Shared", "com.example.shared", "/Applications/Shared.app");
    app.bytes = 900;
    app.caskToken = "shared";
    apps = {app};
    showAndTick({});
    fake.clean.present = {app.path};
    fake.clean.adminBundles = {app.path};

    model->uninstall(app, {});
    ASSERT_TRUE(settle(*model));
    EXPECT_TRUE(fake.clean.runs().empty()) << "the bundle goes through the batch";
    ASSERT_EQ(fake.clean.batches().size(), 1u);
    // A bundle that this user may not move still goes to the Trash through the batch, not into its
    // list of deletions.
    EXPECT_TRUE(fake.clean.batches()[0].admin.empty());
    EXPECT_EQ(fake.clean.batches()[0].trash[0].paths, (std::vector<std::string>{app.path}));
    EXPECT_TRUE(model->outcomes()->front().ok);
    // Everything went, so the cask's own uninstall follows, which the test above must not see
    // after a partial failure.
    EXPECT_EQ(fake.clean.casks, (std::vector<std::string>{"shared"}));
    EXPECT_EQ(model->removedBytes(), 900);

    // Still open after the wait: nothing is touched.
    apps = {app};
    showAndTick({});
    fake.clean.forgetCalls();
    // Makes the bundle present again for the second part, after the first uninstall took it away.
    fake.clean.present = {app.path};
    // The application ignores the request to quit, so the uninstall ends before the first move.
    fake.clean.quits = false;
    model->uninstall(app, {});
    ASSERT_TRUE(settle(*model));
    EXPECT_TRUE(fake.clean.runs().empty());
    EXPECT_EQ(fake.clean.quitRequests, (std::vector<std::vector<std::string>>{{app.path, "15"}}));
    EXPECT_EQ(model->outcomes()->front().message,
              "Not removed: Shared is still open (it may be asking about an unsaved document). Quit it, then "
              "uninstall again.");
    // Nothing was removed, so the application is still listed and can be uninstalled again.
    EXPECT_EQ(model->result()->apps.size(), 1u);
    // The refused attempt is recorded all the same, as a failure.
    EXPECT_EQ(model->log().front().items[0].ok, false);
}

// Only what the scan tied to the application goes with it, and a part of the system never goes.
TEST_F(Cleaning, UninstallRemovesNothingTheApplicationDoesNotKeep) {
    AppInfo app = appInfo("Editor", "com.example.editor", "/Applications/Editor.app");
    app.related = {{"/Users/al/Library/Caches/com.example.editor", 30, "Cache"}};
    apps = {app};
    showAndTick({});
    fake.clean.present = {app.path, app.related[0].path};

    // The first path is no related file of the application and must be dropped; the second is
    // given twice and must run once.
    model->uninstall(app, {"/Users/al/Documents", app.related[0].path, app.related[0].path});
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(ranPaths(), (std::vector<std::string>{app.path, app.related[0].path}));

    AppInfo safari = appInfo("Safari", "com.apple.Safari", "/Applications/Safari.app");
    // Protection is checked before anything starts: no stage, no request to quit and no outcome,
    // not even a failed one.
    safari.isProtected = true;
    apps = {safari};
    showAndTick({});
    fake.clean.forgetCalls();
    model->uninstall(safari, {});
    EXPECT_FALSE(model->cleaning());
    ASSERT_TRUE(settle(*model));
    EXPECT_TRUE(fake.clean.runs().empty());
    EXPECT_TRUE(fake.clean.quitRequests.empty());
    EXPECT_FALSE(model->outcomes());
}

// A finding that failed, or that was not ticked, while a finding inside it was cleaned: what went
// leaves its figures, so its row, the plan, its pane, the selection and the log count every byte once.
TEST_F(Cleaning, WhatWentFromInsideAFindingThatStaysLeavesItsFigures) {
    // Four nested levels: the code folder holds the project, which holds the modules, which hold
    // one big file. What leaves a lower level has to come off every level above that stays.
    const std::string shop = "/Users/al/Code/shop";
    Finding project = finding("project:" + shop, Section::developer, 10 * GB, Safety::review, true,
                              CleanAction::trash, {shop});
    Finding modules = finding("build:" + shop + "/node_modules", Section::developer, 4 * GB, Safety::safe,
                              true, CleanAction::trash, {shop + "/node_modules"});
    Finding big = finding("large:" + shop + "/node_modules/big.bin", Section::largeFiles, 1 * GB,
                          Safety::review, true, CleanAction::trash, {shop + "/node_modules/big.bin"});
    Finding code = finding("old:/Users/al/Code", Section::git, 30 * GB, Safety::careful, false,
                           CleanAction::trash, {"/Users/al/Code"});
    code.frees = 25 * GB;
    Finding command = finding("tool:npm", Section::developer, 2 * GB, Safety::safe, true,
                              CleanAction(CleanAction::command, {"npm", "cache", "clean"}), {shop + "/.npm"});
    // Only the project fails. The others return the moves they made.
    fake.clean.answer = [&](const Finding& f) {
        if (f.id == project.id)
            return CleanOutcome{f.id, f.title,      false,       "shop: Operation not permitted.",
                                {},   std::nullopt, std::nullopt};
        CleanOutcome out{f.id, f.title, true, "Done.", {}, std::nullopt, std::nullopt};
        for (const std::string& path : f.paths)
            out.moved.push_back({path, "/Users/al/.Trash/" + std::string(fs::path(path).filename())});
        return out;
    };
    showAndTick({project, modules, big, code, command});
    model->setSelected({project.id, modules.id, big.id});
    // The project alone, since the other two ticked findings lie inside it.
    EXPECT_EQ(model->selectedBytes(), 10 * GB);

    model->clean(false, false, false);
    ASSERT_TRUE(settle(*model));
    // From the inside out: the big file needs review and the modules are safe, yet the file goes
    // first because it lies within them.
    EXPECT_EQ(fake.clean.ranIds(), (std::vector<std::string>{big.id, modules.id, project.id}));
    // The modules' 4 GB include the big file's 1 GB, so the two together are not 5.
    EXPECT_EQ(model->removedBytes(), 4 * GB);
    // Looks the finding up anew on each call, because the clean may have replaced the list.
    const auto listed = [&](const std::string& id) -> const Finding* {
        for (const Finding& f : model->findings())
            if (f.id == id) return &f;
        return nullptr;
    };
    ASSERT_TRUE(listed(project.id));
    // 10 GB less the 4 GB that went from inside it.
    EXPECT_EQ(listed(project.id)->bytes, 6 * GB) << "the failed project's row";
    EXPECT_EQ(model->selectedBytes(), 6 * GB) << "still ticked: 6 GB, not 10";
    // 6 GB left of the project and 2 GB of the command. The unticked code folder is in neither
    // total.
    EXPECT_EQ(model->reclaimable(Pane::plan), 6 * GB + 2 * GB);
    EXPECT_EQ(model->reclaimable(Pane::developer), 6 * GB + 2 * GB);
    ASSERT_TRUE(listed(code.id));
    // 30 less 4 GB for the size, and below 25 less 4 GB for what it frees: both figures shrink by
    // the same amount.
    EXPECT_EQ(listed(code.id)->bytes, 26 * GB) << "a holder that was not ticked loses it too";
    EXPECT_EQ(listed(code.id)->frees, 21 * GB);
    EXPECT_EQ(listed(command.id)->bytes, 2 * GB) << "a command finding keeps what it frees";

    const CleanRecord& record = model->log().front();
    ASSERT_EQ(record.items.size(), 3u);
    EXPECT_EQ(record.items[2].id, project.id);
    EXPECT_FALSE(record.items[2].ok);
    EXPECT_EQ(record.items[2].bytes, 6 * GB) << "the log's failed project weighs what stayed";
    // The big file and the modules share these 4 GB, so their two log lines must split them
    // instead of showing 1 and 4.
    EXPECT_EQ(record.items[0].bytes + record.items[1].bytes, 4 * GB);
    EXPECT_EQ(logOnDisk().front(), record);
}

// An uninstall is in the log before its first item moves and after each step, as a clean is: a crash
// during the password dialog or the cask's own uninstall leaves every moved item a Put Back.
TEST_F(Cleaning, AnUninstallIsRecordedAsItGoes) {
    AppInfo app = appInfo("Editor", "com.example.editor", "/Applications/Editor.app");
    app.bytes = 400;
    app.caskToken = "editor";
    app.related = {{"/Users/al/Library/Caches/com.example.editor", 30, "Cache"},
                   {"/Library/LaunchDaemons/com.example.editor.plist", 5, "Launch daemon"}};
    apps = {app};
    showAndTick({});
    fake.clean.present = {app.path, app.related[0].path, app.related[1].path};
    fake.clean.systemFiles = {app.related[1].path};
    // A second gate, so the test can stop once during the moves and once more during the password
    // dialog.
    Gate password;
    // Releases the batch on every way out of the test. A failed ASSERT returns early, and
    // `password` must not be destroyed while the batch still waits on it.
    struct Opens {
        Gate& gate;
        ~Opens() { gate.open(); }
    } openAtTheEnd{password};
    std::atomic<int> step = 0;
    fake.clean.duringRun = [&] {
        step = 1;
        gate.wait();
    };
    fake.clean.batchAnswer = [&](const FakeClean::Batch& batch) {
        step = 2;
        password.wait();
        std::vector<CleanOutcome> out;
        for (const Finding& f : batch.admin)
            out.push_back({f.id, f.title, true, "Done.", {}, std::nullopt, std::nullopt});
        return out;
    };
    // Returns an empty list when there is no record, so the callers' ASSERT on the size stops the
    // test before an index goes out of range.
    const auto journal = [&]() -> std::vector<CleanRecord::Item> {
        const std::vector<CleanRecord> saved = logOnDisk();
        EXPECT_EQ(saved.size(), 1u);
        return saved.empty() ? std::vector<CleanRecord::Item>{} : saved.front().items;
    };

    model->uninstall(app, {app.related[0].path, app.related[1].path});
    ASSERT_TRUE(waitUntil([&] { return step == 1; }));
    std::vector<CleanRecord::Item> items = journal();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].ok) << "not said to be done before it is";
    EXPECT_EQ(items[0].message, AppModel::uninstallUnfinished);
    // The record exists before the first move is entered: the hook holds the run ahead of that.
    EXPECT_TRUE(items[0].moved.empty());

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return step == 2; }));
    items = journal();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].ok);
    EXPECT_EQ(items[0].message, AppModel::uninstallUnfinished);
    // Both moves belong to the one item that stands for the uninstall. The launch daemon is not
    // among them, since it is in the batch and not a move to the Trash.
    ASSERT_EQ(items[0].moved.size(), 2u) << "the bundle and the cache, while the password is asked for";
    EXPECT_EQ(items[0].moved[0].from, app.path);
    EXPECT_TRUE(model->log().empty()) << "the window shows the record when it is done";
    // Killed here, the next start finds the bundle in the log with its Put Back.
    fake.clean.inTrash = {items[0].moved[0].to};
    // Built while the first model is still in the middle of its uninstall, so all it knows comes
    // from the disk.
    const AppModel restarted(fake.services());
    ASSERT_EQ(restarted.log().size(), 1u);
    EXPECT_TRUE(restarted.canPutBack(restarted.log().front().items[0]));

    password.open();
    ASSERT_TRUE(settle(*model));
    // The cask's uninstall comes after the batch, once nothing has stayed behind.
    EXPECT_EQ(fake.clean.casks, (std::vector<std::string>{"editor"}));
    ASSERT_EQ(model->log().size(), 1u);
    EXPECT_TRUE(model->log().front().items[0].ok);
    EXPECT_EQ(model->log().front().items[0].moved.size(), 2u);
    EXPECT_EQ(logOnDisk(), model->log()) << "the record replaces what was written on the way";
    EXPECT_EQ(std::distance(fs::directory_iterator(fake.support + "/cleanups"), fs::directory_iterator()), 1);
}

// What the administrator batch moves to the Trash is in the record, at the place planned for it,
// before the password is asked for: killed during the dialog or the batch, the next start offers
// its Put Back. After the batch the record says how it went. So for a clean and for an uninstall.
TEST_F(Cleaning, WhatTheBatchMovesIsRecordedBeforeItRuns) {
    const std::string shared = "/Applications/Shared.app", mine = "/Applications/Mine.app";
    struct Case {
        const char* what;
        bool uninstall;
        std::string unfinished;
        // Holds finished moves and planned ones alike: what the user could move has gone, and the
        // bundle for the administrator is entered at its intended place.
        std::vector<Moved> planned;  // in the record while the batch runs
    };
    const std::vector<Case> cases{
        {"a clean",
         false,
         "Not finished: Brimvale stopped during the clean.",
         {{mine, "/Users/al/.Trash/Mine.app"}, {shared, "/Users/al/.Trash/Shared.app"}}},
        {"an uninstall",
         true,
         "Not finished: Brimvale stopped during the uninstall.",
         {{"/Users/al/Library/Caches/com.example.shared", "/Users/al/.Trash/com.example.shared"},
          {shared, "/Users/al/.Trash/Shared.app"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases expect exactly one record, so the log of the first must not reach the second.
        fs::remove_all(fake.support);
        AppInfo app = appInfo("Shared", "com.example.shared", shared);
        app.related = {{"/Users/al/Library/Caches/com.example.shared", 30, "Cache"}};
        apps = {app};
        Finding bundles = finding("bundles", Section::applications, 2 * GB, Safety::review, true,
                                  CleanAction::trash, {mine, shared});
        // An uninstall takes the application itself, so it needs no findings; the clean gets one
        // finding with a bundle of each kind.
        showAndTick(c.uninstall ? std::vector<Finding>{} : std::vector<Finding>{bundles});
        fake.clean.forgetCalls();
        fake.clean.adminBundles = {shared};
        fake.clean.present = {shared, mine, app.related[0].path};
        Gate password;
        struct Opens {
            Gate& gate;
            ~Opens() { gate.open(); }
        } openAtTheEnd{password};
        std::atomic<bool> asked = false;
        // Blocks before it answers, which is where the password dialog would be open, and then
        // reports each bundle at the place the record already names.
        fake.clean.batchAnswer = [&](const FakeClean::Batch& batch) {
            asked = true;
            password.wait();
            std::vector<CleanOutcome> out;
            for (const Finding& f : batch.trash) {
                out.push_back({f.id,
                               f.title,
                               true,
                               "Moved to the Trash as administrator.",
                               {},
                               std::nullopt,
                               std::nullopt});
                for (const std::string& path : f.paths)
                    out.back().moved.push_back(
                        {path, "/Users/al/.Trash/" + std::string(fs::path(path).filename())});
            }
            return out;
        };

        if (c.uninstall)
            model->uninstall(app, {app.related[0].path});
        else
            model->clean(false, false, false);
        ASSERT_TRUE(waitUntil([&] { return asked.load(); }));
        std::vector<CleanRecord> saved = logOnDisk();
        ASSERT_EQ(saved.size(), 1u);
        ASSERT_EQ(saved[0].items.size(), 1u);
        EXPECT_FALSE(saved[0].items[0].ok);
        EXPECT_EQ(saved[0].items[0].message, c.unfinished);
        // The password has not been given yet, but the shared bundle's target is on disk already.
        EXPECT_EQ(saved[0].items[0].moved, c.planned);
        // Killed here, after the batch moved the bundle: the next start puts it back.
        fake.clean.inTrash = {"/Users/al/.Trash/Shared.app"};
        const AppModel restarted(fake.services());
        ASSERT_EQ(restarted.log().size(), 1u);
        EXPECT_TRUE(restarted.canPutBack(restarted.log().front().items[0]));

        password.open();
        ASSERT_TRUE(settle(*model));
        ASSERT_EQ(fake.clean.batches().size(), 1u);
        // The plan covers the administrator's move alone and has the same target as the record. If
        // the two differed, Put Back would look for the bundle in the wrong place.
        EXPECT_EQ(fake.clean.batches()[0].plan, (Admin::TrashPlan{{{shared, "/Users/al/.Trash/Shared.app"}}}))
            << "the batch moves it where the record says";
        saved = logOnDisk();
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_TRUE(saved[0].items[0].ok) << saved[0].items[0].message;
        // Unchanged by the batch: the reported move matches the planned one and is not added a
        // second time.
        EXPECT_EQ(saved[0].items[0].moved, c.planned);
        fake.clean.inTrash.clear();
        // The answer refers to this round's locals, so it is dropped before they go out of scope.
        fake.clean.batchAnswer = nullptr;
    }
}

// An uninstall is recorded after each item it moves, as a clean is after each finding: killed
// between the bundle and the next item, the bundle has its Put Back.
TEST_F(Cleaning, AnUninstallIsRecordedAfterEachItem) {
    AppInfo app = appInfo("Editor", "com.example.editor", "/Applications/Editor.app");
    app.related = {{"/Users/al/Library/Caches/com.example.editor", 30, "Cache"},
                   {"/Users/al/Library/Logs/Editor", 20, "Logs"}};
    apps = {app};
    showAndTick({});
    fake.clean.present = {app.path, app.related[0].path, app.related[1].path};
    std::atomic<int> calls = 0;
    // Lets the bundle pass and holds the next item, so the record is read exactly between two
    // moves.
    fake.clean.duringRun = [&] {
        if (++calls == 2) gate.wait();
    };

    model->uninstall(app, {app.related[0].path, app.related[1].path});
    ASSERT_TRUE(waitUntil([&] { return calls == 2; }));
    std::vector<CleanRecord> saved = logOnDisk();
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved[0].items.size(), 1u);
    EXPECT_EQ(saved[0].items[0].message, AppModel::uninstallUnfinished);
    // Only the finished move of the bundle: neither the item being held nor the one after it is
    // entered yet.
    EXPECT_EQ(saved[0].items[0].moved, (std::vector<Moved>{{app.path, "/Users/al/.Trash/Editor.app"}}));

    gate.open();
    ASSERT_TRUE(settle(*model));
    // One run for the bundle and one for each of the two related files.
    EXPECT_EQ(calls.load(), 3);
    saved = logOnDisk();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved[0].items[0].ok);
    EXPECT_EQ(saved[0].items[0].moved.size(), 3u);
    EXPECT_EQ(model->outcomes()->front().message, "Done.");
}

// Another copy of the program holds the log's lock: the clean waits for it off the main thread,
// says why, and records once the lock is free; what it journals on the way waits for no lock.
TEST_F(Cleaning, WaitingForAnotherCopysLockIsSaidAndBlocksNothing) {
    showAndTick({finding("a", Section::caches, 2 * GB, Safety::safe, true),
                 finding("b", Section::caches, 1 * GB, Safety::safe, true)});
    // No clean has run yet, so the folder for the lock file has to be made first.
    fs::create_directories(fake.support);
    // An flock lock belongs to the open file description, so this descriptor blocks the model's
    // own open of the same file even within one process, just as another copy would.
    const int held = ::open((fake.support + "/cleanups.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    model->clean(false, false, false);
    // The stage text is the sign that the clean has reached the lock and is waiting there, while
    // the main thread is free to look at it.
    ASSERT_TRUE(waitUntil([&] { return model->cleanStage() == AppModel::lockWaitNote; }));
    EXPECT_TRUE(model->cleaning());
    EXPECT_TRUE(fake.clean.runs().empty()) << "nothing moves before its record can be written";

    ::flock(held, LOCK_UN);
    ::close(held);
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(fake.clean.ranIds(), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(logOnDisk().size(), 1u);
    EXPECT_EQ(logOnDisk(), model->log());
    EXPECT_EQ(std::distance(fs::directory_iterator(fake.support + "/cleanups"), fs::directory_iterator()), 1)
        << "the journal goes once the record is saved";
}

// A record of an uninstall that cannot be saved on the way ends it at once, as it ends a clean.
TEST_F(Cleaning, AnUninstallWhoseRecordFailsStopsAtOnce) {
    AppInfo app = appInfo("Editor", "com.example.editor", "/Applications/Editor.app");
    app.related = {{"/Users/al/Library/Caches/com.example.editor", 30, "Cache"}};
    apps = {app};
    showAndTick({});
    fake.clean.present = {app.path, app.related[0].path};
    // The support folder opens to others: no record is written into it any more.
    fake.clean.duringRun = [&] { fs::permissions(fake.support, fs::perms::all); };

    model->uninstall(app, {app.related[0].path});
    ASSERT_TRUE(settle(*model));
    // The bundle's run began, but its move could not be recorded; the cache is never tried.
    EXPECT_EQ(fake.clean.runs().size(), 1u) << "nothing more moves";
    EXPECT_TRUE(fake.clean.present.contains(app.path)) << "nor the bundle, whose move was not recorded";
    EXPECT_FALSE(model->outcomes()->front().ok);
    EXPECT_EQ(model->outcomes()->front().message, AppModel::cleanRecordLost);
}

namespace {

// Cleans "held" (kept by an open application) and "free" with the stores in `support`, whose
// record cannot be written: the clean ends at once, nothing moves, and each finding says why on the
// result sheet, the held one in its own words.
void expectEndsAtOnceWithWhy(const std::string& support, const std::string& why) {
    FakeServices fake(support);
    fake.clean.running = {{"Slack", "/Applications/Slack.app", "com.tinyspeck.slackmacgap"}};
    AppModel model(fake.services());
    // The first finding is skipped for its open application in any case; the second would be
    // cleaned if its record could be written.
    model.show(resultWith(
        {owned(finding("held", Section::caches, 2 * GB, Safety::safe, true), "/Applications/Slack.app"),
         finding("free", Section::caches, 1 * GB, Safety::safe, true)}));
    model.setSelected({"held", "free"});
    model.clean(false, false, false);
    ASSERT_TRUE(waitUntil([&] { return !model.cleaning(); }, 10'000));
    ASSERT_TRUE(settle(model));
    EXPECT_TRUE(fake.clean.ranIds().empty()) << "nothing moves without a record";
    ASSERT_TRUE(model.outcomes());
    std::vector<std::string> said;
    for (const CleanOutcome& o : *model.outcomes()) said.push_back(o.id + " " + o.message);
    // The reason of the skip goes before the failed record: quitting Slack would still be needed
    // once the folder works.
    EXPECT_EQ(said,
              (std::vector<std::string>{"held Not removed: Slack is open. Quit it, then clean again.",
                                        "free The record of this clean could not be saved: " + why + "."}));
    EXPECT_EQ(model.removedBytes(), 0);
    // No record is kept in memory either, so the window does not show a clean that the disk does
    // not know.
    EXPECT_TRUE(model.log().empty());
    EXPECT_EQ(model.findings().size(), 2u);
}

}  // namespace

// A clean whose record cannot be started ends at once with its reason: a support folder that is
// no folder, and one on a full disk.
TEST(CleanWithoutRecord, EndsAtOnceWithWhy) {
    {
        SCOPED_TRACE("no folder");
        TempTree tree;
        // A regular file stands where the folder should be, so nothing can be created below it.
        const std::string support = tree.file("support", "not a folder");
        expectEndsAtOnceWithWhy(support, "a part of its path is not a folder");

        // An uninstall likewise, with its one outcome.
        FakeServices fake(support);
        AppModel model(fake.services());
        const AppInfo app = appInfo("Editor", "com.example.editor", "/Applications/Editor.app");
        fake.clean.present = {app.path};
        // Uninstalls without a scan result being shown; the application passed in is enough.
        model.uninstall(app, {});
        ASSERT_TRUE(settle(model));
        EXPECT_TRUE(fake.clean.runs().empty());
        ASSERT_TRUE(model.outcomes());
        ASSERT_EQ(model.outcomes()->size(), 1u);
        EXPECT_EQ(model.outcomes()->front().message,
                  "Nothing was removed: the record of this uninstall could not be saved.");
        EXPECT_FALSE(model.cleaning());
    }
    // Runs the next test by name in a mount namespace, where a small disk can be mounted. A
    // returned text is the reason for not running it, and this test is then skipped with it.
    if (auto skip = test::MountNamespace::expectPassedInside("CleanWithoutRecord.InsideTheNamespace"))
        GTEST_SKIP() << *skip;
}

// Run by the test above inside its mount namespace; skips anywhere else.
TEST(CleanWithoutRecord, InsideTheNamespace) {
    if (!test::MountNamespace::inside()) GTEST_SKIP() << "runs only inside its mount namespace";
    TempTree tree;
    const std::string disk = tree.dir("disk");
    // A tiny file system in memory, so that filling it is quick and touches no real disk.
    if (!test::MountNamespace::tmpfs(disk, 0, "64k")) test::MountNamespace::refuse();
    // Filled to the last block.
    const int fd = ::open((disk + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    // Writes until the kernel takes no more. The write that fails or returns 0 ends the loop, and
    // no room is left for the support folder's files.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    // The folder does not exist yet, so the failure meets the very start of the record, before any
    // finding is touched.
    expectEndsAtOnceWithWhy(disk + "/support", "no space left on device");
    ::umount2(disk.c_str(), MNT_DETACH);
}
