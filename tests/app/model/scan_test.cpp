/*
 * Drives scans through a real AppModel on fake services and checks what reaches the model and
 * when. A test queues a scripted scan, which runs on another thread and can be held at a Gate;
 * meanwhile the test looks at the progress, cancels, or starts a second scan. Opening the gate
 * lets the result come in, and waitUntil or settle gives the model the time to apply it. Gates
 * have to be open before the model goes. The last test saves history entries first and then checks
 * which of them the model holds in full.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "model/codec.hpp"
#include "present/volume_rows.hpp"
#include "scan/progress.hpp"
#include "support/app/model_fixture.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::FakeServices;
using brimvale::test::finding;
using brimvale::test::Gate;
using brimvale::test::resultWith;
using brimvale::test::settle;
using brimvale::test::spin;
using brimvale::test::TempTree;
using brimvale::test::waitUntil;
using Ids = std::unordered_set<std::string>;
using Phase = AppModel::Phase;
namespace fs = std::filesystem;

namespace {

class Scanning : public testing::Test {
  protected:
    void SetUp() {
        model = std::make_unique<AppModel>(fake.services());
        EXPECT_TRUE(test::settle(*model)) << "the stores are read";
    }
    void TearDown() {
        // Every held scan returns before the model goes.
        for (Gate* gate : {&gate1, &gate2, &gate3}) gate->open();
        EXPECT_TRUE(settle(*model));
    }

    // Counts what is on disk, independent of the model's own history. The folder may not exist
    // before the first save, and a directory_iterator on a missing folder would throw, so that
    // case is answered with 0.
    std::size_t historyFiles() const {
        const fs::path folder = fs::path(fake.support) / "history";
        if (!fs::exists(folder)) return 0;
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    }

    // The model is declared last and so is destroyed first, while the gates that a scan waits on
    // and the folder it saves into still exist.
    TempTree tree;
    FakeServices fake{tree.path("support")};
    Gate gate1, gate2, gate3;
    std::unique_ptr<AppModel> model;
};

// A scan that reports `files` and `stage`, waits at `gate` and returns `result`.
FakeServices::Scan heldScan(std::int64_t files, std::string stage, Gate& gate, ScanResult result) {
    // The values are captured by copy because the scan runs after heldScan has returned. The gate
    // is captured by reference, so that the test can open the very one the scan waits at, and it
    // must outlive the scan. Progress is reported before the wait, which lets a test see it while
    // the scan is held.
    return [=, &gate](ScanProgress& p) {
        p.add(files);
        p.setStage(stage);
        gate.wait();
        return result;
    };
}

}  // namespace

TEST_F(Scanning, ProgressThenTheResultIsApplied) {
    ScanResult r = resultWith({
        finding("plan-safe", Section::caches, 100, Safety::safe, true),
        finding("plan-review", Section::developer, 200, Safety::review, true),
        finding("safe-outside-plan", Section::caches, 300, Safety::safe, false),
        finding("excluded", Section::caches, 400, Safety::safe, true, CleanAction::trash,
                {"/Users/al/Old/x"}),
    });
    r.volume.free = 123;
    // Documents and Music tie at 300 bytes and are given in the wrong order on purpose of the
    // check below: children come out largest first, and equal ones by path, so Library, Documents,
    // Music.
    r.tree = {{"/Users/al", 1000},
              {"/Users/al/Library", 600},
              {"/Users/al/Music", 300},
              {"/Users/al/Documents", 300},
              {"/Users/al/Library/Caches", 400}};
    // The folder is excluded before the scan starts. The finding under it is then missing from the
    // list of three and from the ticks, although it is a safe one in the plan.
    model->excludeFolder("/Users/al/Old");
    fake.queueScan(heldScan(5, "Walking", gate1, r));

    model->scan(false);
    EXPECT_EQ(model->phase(), Phase::scanning);
    EXPECT_EQ(model->stage(), AppModel::checkingAccess) << "the access check, on a worker";
    EXPECT_EQ(model->filesScanned(), 0);
    ASSERT_TRUE(waitUntil([&] { return model->filesScanned() == 5 && model->stage() == "Walking"; }));

    gate1.open();
    ASSERT_TRUE(waitUntil([&] { return model->phase() == Phase::ready; }));
    EXPECT_EQ(model->selected(), Ids{"plan-safe"}) << "the listed safe plan, nothing excluded";
    EXPECT_EQ(model->findings().size(), 3u);
    EXPECT_EQ(model->volume().free, 123);
    ASSERT_EQ(model->history().size(), 1u);
    EXPECT_EQ(model->history()[0].date, fake.now);
    // The sum is 700. The finding of 300 bytes is outside the plan and does not count.
    EXPECT_EQ(model->history()[0].planBytes, 100 + 200 + 400) << "the entry counts excluded findings too";
    ASSERT_TRUE(settle(*model));  // saved off the main thread
    EXPECT_EQ(historyFiles(), 1u);

    EXPECT_EQ(model->mapRoot(), "/Users/al");
    EXPECT_EQ(model->mapPath(), "/Users/al");
    EXPECT_EQ(model->mapRootName(), "Home");
    const auto& children = model->treeChildren();
    ASSERT_EQ(children.count("/Users/al"), 1u);
    std::vector<std::string> homeChildren;
    for (const auto& child : children.at("/Users/al")) homeChildren.push_back(child.path);
    EXPECT_EQ(homeChildren,
              (std::vector<std::string>{"/Users/al/Library", "/Users/al/Documents", "/Users/al/Music"}));
    EXPECT_EQ(children.at("/Users/al/Library").size(), 1u);
    EXPECT_EQ(children.count("/Users"), 0u) << "the home folder is never listed as a child";
}

TEST_F(Scanning, StartsOnceAndAsksForAccessFirst) {
    fake.fullDiskAccess = false;
    model->scan(false);
    ASSERT_TRUE(test::settle(*model));
    EXPECT_TRUE(model->askingForAccess());
    EXPECT_EQ(model->phase(), Phase::idle);
    EXPECT_EQ(model->progress(), nullptr);

    fake.queueScan(heldScan(1, "Walking", gate1, resultWith({})));
    // Access is still missing at this point. Passing true starts the scan in spite of it, where
    // false stopped at the question. The second call finds a scan running and does nothing, so one
    // start is counted in all.
    model->scan(true);
    model->scan(true);
    EXPECT_EQ(model->phase(), Phase::scanning);
    gate1.open();
    ASSERT_TRUE(waitUntil([&] { return model->phase() == Phase::ready; }));
    EXPECT_EQ(fake.scansStarted(), 1);

    // A scan that answers at once still leaves the phase at scanning until the answer applies.
    model->scan(true);
    EXPECT_EQ(model->phase(), Phase::scanning);
    ASSERT_TRUE(waitUntil([&] { return model->phase() == Phase::ready; }));

    // One that throws ends as a cancel would.
    fake.queueScan([](ScanProgress&) -> ScanResult { throw std::runtime_error("broken"); });
    model->scan(true);
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(model->phase(), Phase::ready);
    EXPECT_EQ(model->progress(), nullptr);
    // Two scans have landed so far, the held one and the one that answered at once. The one that
    // threw adds no entry, and the phase is ready and not idle because an earlier result is still
    // there to show.
    EXPECT_EQ(model->history().size(), 2u);

    // One that ran out of memory says so in place of a result, which the history does not keep.
    fake.queueScan([](ScanProgress&) -> ScanResult { throw std::bad_alloc(); });
    model->scan(true);
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(model->phase(), Phase::ready);
    EXPECT_EQ(model->progress(), nullptr);
    ASSERT_TRUE(model->result());
    EXPECT_TRUE(model->findings().empty());
    EXPECT_EQ(model->result()->notes,
              std::vector<std::string>{"The scan ran out of memory, so it has nothing to show."});
    EXPECT_EQ(model->history().size(), 2u);
}

TEST_F(Scanning, ACancelledScanNeitherWritesProgressNorLandsAfterANewOneStarts) {
    std::atomic<bool> oldScanMovedOn = false;
    fake.queueScan([&](ScanProgress& p) {
        p.add(5);
        p.setStage("Old");
        gate1.wait();
        p.add(1000);
        p.setStage("Old, still going");
        // Set after both writes, so once the test sees the flag the cancelled scan has certainly
        // reported its 1000 files and its stage. Without it the checks on the new scan's figures
        // could run too early to prove anything.
        oldScanMovedOn = true;
        gate2.wait();
        return resultWith({finding("old", Section::caches, 1, Safety::safe, true)});
    });
    fake.queueScan(
        heldScan(7, "New", gate3, resultWith({finding("new", Section::caches, 1, Safety::safe, true)})));

    model->scan(false);
    ASSERT_TRUE(waitUntil([&] { return model->filesScanned() == 5; }));
    model->cancelScan();
    EXPECT_EQ(model->phase(), Phase::idle) << "no earlier result to return to";
    EXPECT_EQ(model->progress(), nullptr);

    // The old scan is still held at gate1 when this one starts, so two scans are alive at once and
    // each reports progress of its own.
    model->scan(false);
    ASSERT_TRUE(waitUntil([&] { return model->filesScanned() == 7 && model->stage() == "New"; }));
    gate1.open();
    ASSERT_TRUE(waitUntil([&] { return oldScanMovedOn.load(); }));
    spin(400);  // several polls
    EXPECT_EQ(model->filesScanned(), 7);
    EXPECT_EQ(model->stage(), "New");

    gate2.open();
    // Waits until the cancelled scan has handed back its result; the short spin after it gives the
    // model the chance to apply that result wrongly. The new scan is still held at gate3, so the
    // phase must stay at scanning.
    ASSERT_TRUE(waitUntil([&] { return fake.scansReturned() == 1; }));
    spin(50);
    EXPECT_EQ(model->phase(), Phase::scanning);
    EXPECT_FALSE(model->result().has_value()) << "the cancelled scan's result is dropped";
    EXPECT_TRUE(model->history().empty());

    gate3.open();
    ASSERT_TRUE(waitUntil([&] { return model->phase() == Phase::ready; }));
    EXPECT_EQ(model->findings().at(0).id, "new");
    EXPECT_EQ(model->history().size(), 1u);
}

TEST_F(Scanning, CancelReturnsToTheShownResultAndShowDoesNotStopAScan) {
    model->show(resultWith({finding("a", Section::caches, 1, Safety::safe, true),
                            finding("b", Section::caches, 2, Safety::review, true)}));
    model->toggle(model->findings()[1]);
    const Ids ticked = model->selected();

    fake.queueScan(
        heldScan(1, "Walking", gate1, resultWith({finding("late", Section::caches, 1, Safety::safe, true)})));
    model->scan(false);
    // Waiting for the start makes sure that the cancel meets a scan that is running, and not the
    // access check that comes before it.
    ASSERT_TRUE(waitUntil([&] { return fake.scansStarted() == 1; }));
    model->cancelScan();
    EXPECT_EQ(model->phase(), Phase::ready);
    model->cancelScan();
    EXPECT_EQ(model->phase(), Phase::ready) << "cancelling when no scan runs does nothing";
    gate1.open();
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(model->findings().size(), 2u);
    EXPECT_EQ(model->selected(), ticked);
    EXPECT_TRUE(model->history().empty());

    // `show` while a scan runs shows its result at once; the scan's own result still follows.
    fake.queueScan(heldScan(1, "Walking", gate2,
                            resultWith({finding("scanned", Section::caches, 1, Safety::safe, true)})));
    model->scan(false);
    ASSERT_TRUE(waitUntil([&] { return fake.scansStarted() == 2; }));
    model->show(resultWith({finding("shown", Section::caches, 1, Safety::safe, true)}));
    EXPECT_EQ(model->phase(), Phase::ready);
    EXPECT_EQ(model->findings().at(0).id, "shown");
    gate2.open();
    // The shown result has set the phase to ready already, so the phase cannot tell when the
    // scan's own result arrives. The test waits for the finding to change instead.
    ASSERT_TRUE(waitUntil([&] { return model->findings().at(0).id == "scanned"; }));
    EXPECT_EQ(model->history().size(), 1u);
}

TEST_F(Scanning, AResultOpenedFromAFileIsShownOnly) {
    // A file may carry any action; nothing of it is ticked or can be.
    ScanResult fromFile = resultWith(
        {
            finding("safe", Section::caches, 10, Safety::safe, true,
                    CleanAction(CleanAction::command, {"rm", "-rf", "/"})),
            finding("review", Section::caches, 20, Safety::review, true),
        },
        "/Users/bo");
    MountedVolume image;
    image.path = "/Volumes/Old";
    image.kind = VolumeKind::diskImage;
    image.imagePath = "/Users/bo/Images/old.dmg";
    fromFile.volumes = {image};
    const std::string path = tree.file("result.json", ScanResults::toJsonText(fromFile));
    // The preset names both findings of the file. Applying it below would tick them if a read-only
    // result allowed that, so an empty selection means something.
    Settings settings;
    settings.presets["saved"] = {"safe", "review"};
    model->setSettings(settings);

    EXPECT_EQ(model->shownHome(), "/Users/al");
    model->load(path);
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(model->phase(), Phase::ready);
    EXPECT_TRUE(model->readOnly());
    // Its paths, the disk image's among them, are shown against the home folder it was made in.
    EXPECT_EQ(model->shownHome(), "/Users/bo");
    EXPECT_TRUE(VolumeRows::freeLine(model->result()->volumes.at(0), model->shownHome())
                    .ends_with("image: ~/Images/old.dmg"));
    EXPECT_EQ(model->findings().size(), 2u);
    EXPECT_TRUE(model->selected().empty());
    EXPECT_TRUE(model->history().empty());
    EXPECT_EQ(historyFiles(), 0u);

    // Goes through the ways of ticking one after another: a single toggle, a list, the plan, a set
    // of ids and the saved preset. Each has to respect the read-only state.
    model->toggle(model->findings()[1]);
    model->select(model->findings(), true);
    model->selectPlan(Safety::info);
    model->setSelected({"safe"});
    model->applyPreset("saved");
    EXPECT_TRUE(model->selected().empty());
    EXPECT_EQ(model->selectedBytes(), 0);

    // Files that are missing or not a result change nothing.
    model->load(tree.path("missing.json"));
    ASSERT_TRUE(test::settle(*model));
    model->load(tree.file("broken.json", "{\"findings\": 3}"));
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(model->findings().size(), 2u);
    EXPECT_TRUE(model->readOnly());

    // A scan of this Mac ends it.
    model->scan(false);
    ASSERT_TRUE(waitUntil([&] { return model->phase() == Phase::ready; }));
    EXPECT_FALSE(model->readOnly());
    model->show(resultWith({finding("mine", Section::caches, 1, Safety::safe, true)}));
    EXPECT_FALSE(model->readOnly());
    EXPECT_EQ(model->selected(), Ids{"mine"});
}

TEST(History, HoldsTheDetailsOfTheComparedScansOnlyAndReadsAPickedOne) {
    TempTree tree;
    FakeServices fake(tree.path("support"));
    std::vector<HistoryEntry> saved(4);
    for (std::size_t i = 0; i < saved.size(); ++i) {
        saved[i].date = Date{1'700'000'000 + static_cast<std::int64_t>(i) * 86'400};
        saved[i].free = 1'000'000'000 * static_cast<std::int64_t>(i + 1);
        // Each entry gets an item and a folder of its own, so details that end up in the wrong
        // entry make the comparison in held fail.
        saved[i].items["id" + std::to_string(i)] = {"Item", Section::caches, 6'000'000};
        saved[i].folders["/Users/al/f" + std::to_string(i)] = 60'000'000;
        ASSERT_TRUE(
            test::byTest([&] { return HistoryStore(fake.support + "/history").save(saved[i]); }).written);
    }
    AppModel model(fake.services());
    ASSERT_TRUE(settle(model));
    // Compares the whole history with what was saved: an entry marked true must equal the saved
    // one in full, the others its summary(). The free space is checked for both kinds, since the
    // summary keeps it.
    const auto held = [&](std::vector<bool> detailed) {
        ASSERT_EQ(model.history().size(), saved.size());
        for (std::size_t i = 0; i < saved.size(); ++i) {
            EXPECT_EQ(model.history()[i].free, saved[i].free);
            EXPECT_EQ(model.historyDetailed(i), detailed[i]) << i;
            EXPECT_EQ(model.history()[i], detailed[i] ? saved[i] : saved[i].summary()) << i;
        }
    };
    // By default the latest and the one before it.
    held({false, false, true, true});
    model.compareHistory(saved[0].date);
    ASSERT_TRUE(settle(model));
    // Picking the oldest entry reads its details from disk and lets go of those of the third,
    // which is no longer compared. The latest keeps its own, so two entries are held in full
    // before and after.
    held({true, false, false, true});
}
