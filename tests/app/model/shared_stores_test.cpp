// The window's saves against what other processes (the background check, the program run again)
// saved meanwhile, and against stores it could not read.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "model/app_model.hpp"
#include "store/clean_log.hpp"
#include "support/app/model_fixture.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
using brimvale::test::FakeServices;
using brimvale::test::finding;
using brimvale::test::resultWith;
using brimvale::test::TempTree;
namespace fs = std::filesystem;

// Outside the unnamed namespace: the tests derive from it.
class SharedStores : public testing::Test {
  protected:
    std::string settingsFile() const { return fake.support + "/settings.json"; }
    std::string exclusionsFile() const { return fake.support + "/exclusions.json"; }
    std::vector<std::string> setAside() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(fake.support))
            if (e.path().filename().string().find(".unreadable-") != std::string::npos)
                out.push_back(e.path().string());
        return out;
    }

    TempTree tree;
    FakeServices fake{tree.path("support")};
};

namespace {

std::vector<std::string> listedIdsOf(const AppModel& model) {
    std::vector<std::string> ids;
    for (const Finding& f : model.findings()) ids.push_back(f.id);
    return ids;
}

}  // namespace

// Each save of the window writes only its own change, into the file as another process left it,
// and the window then shows what was saved.
TEST_F(SharedStores, TheWindowKeepsWhatAnotherProcessSavedMeanwhile) {
    AppModel model(fake.services());
    EXPECT_TRUE(test::settle(model)) << "the stores are read";
    model.show(resultWith({finding("mine", Section::caches, 10, Safety::safe, true),
                           finding("theirs", Section::caches, 20, Safety::safe, true),
                           finding("inside", Section::caches, 30, Safety::safe, true, CleanAction::trash,
                                   {"/Users/al/Theirs/x"})}));

    // Saved by another process after the window read the stores.
    test::byTest([&] {
        return Settings::update(settingsFile(), [](Settings& s) {
            s.thresholdGB = 80;
            s.presets["Theirs"] = {"theirs"};
            s.archiveFolder = "/Volumes/Archive";
            s.lastCheckNote = "12 GB free.";
        });
    });
    test::byTest([&] {
        return Exclusions::update(exclusionsFile(), [](Exclusions& e) {
            e.items["theirs"] = "Theirs";
            e.folders.push_back("/Users/al/Theirs");
        });
    });

    model.setSelected({"mine"});
    model.savePreset("Mine");
    ASSERT_TRUE(test::settle(model));
    const Settings saved = test::byTest([&] { return Settings::load(settingsFile()); });
    EXPECT_EQ(saved.presets,
              (std::map<std::string, std::vector<std::string>>{{"Mine", {"mine"}}, {"Theirs", {"theirs"}}}));
    EXPECT_EQ(saved.thresholdGB, 80);
    EXPECT_EQ(saved.archiveFolder, "/Volumes/Archive");
    EXPECT_EQ(saved.lastCheckNote, "12 GB free.");
    EXPECT_EQ(model.settings(), saved) << "the window shows what was saved";

    model.exclude(model.findings()[0]);
    ASSERT_TRUE(test::settle(model)) << "saved off the main thread";
    Exclusions expected;
    expected.items = {{"mine", "Title mine"}, {"theirs", "Theirs"}};
    expected.folders = {"/Users/al/Theirs"};
    EXPECT_EQ(test::byTest([&] { return Exclusions::load(exclusionsFile()); }), expected);
    EXPECT_EQ(model.exclusions(), expected);
    EXPECT_TRUE(listedIdsOf(model).empty()) << "what the other process excluded is hidden too";

    // What the window takes back is taken out of the file as it is, not out of an old copy.
    test::byTest([&] {
        return Exclusions::update(exclusionsFile(),
                                  [](Exclusions& e) { e.folders.push_back("/Users/al/Later"); });
    });
    test::byTest([&] { return Settings::update(settingsFile(), [](Settings& s) { s.menuBar = true; }); });
    model.restoreItem("mine");
    model.deletePreset("Theirs");
    ASSERT_TRUE(test::settle(model));
    expected.items.erase("mine");
    expected.folders.push_back("/Users/al/Later");
    ASSERT_TRUE(test::settle(model));
    EXPECT_EQ(test::byTest([&] { return Exclusions::load(exclusionsFile()); }), expected);
    EXPECT_EQ(model.exclusions(), expected);
    EXPECT_EQ(test::byTest([&] { return Settings::load(settingsFile()); }).presets.size(), 1u);
    EXPECT_TRUE(test::byTest([&] { return Settings::load(settingsFile()); }).menuBar);
    EXPECT_EQ(listedIdsOf(model), std::vector<std::string>{"mine"});

    // The history is read once, at launch: a scan adds its entry to what is held and does not read
    // the folder again.
    ASSERT_TRUE(brimvale::test::settle(model));
    test::byTest([&] {
        return HistoryStore(fake.support + "/history")
            .save(HistoryEntry(resultWith({}), Date{1'600'000'000}));
    });
    model.scan(false);
    ASSERT_TRUE(brimvale::test::settle(model));
    EXPECT_EQ(model.history().size(), 1u);
    EXPECT_EQ(test::byTest([&] { return HistoryStore(fake.support + "/history").load(); }).size(), 2u);
}

// A store the window could not read is read as its defaults, left alone until a save, set aside as
// it was before that save writes, and the window says so once.
TEST_F(SharedStores, AStoreThatCannotBeReadIsSetAsideAndTheWindowSaysSoOnce) {
    const std::string damaged =
        R"({"archiveFolder": "/Volumes/Archive", "presets": {"Weekly": ["a"]}, "thresholdGB": 20.5})";
    tree.file("support/settings.json", damaged);
    tree.file("support/exclusions.json", R"({"items": {"a": "A"}, "folders": ["/Users/al/Old")");
    AppModel model(fake.services());
    EXPECT_TRUE(test::settle(model)) << "the stores are read";
    EXPECT_EQ(model.settings(), Settings{});
    EXPECT_TRUE(model.exclusions().isEmpty());
    EXPECT_FALSE(model.storesNote());
    EXPECT_EQ(*test::byTest([&] { return Files::read(settingsFile()); }), damaged)
        << "reading writes nothing";

    model.show(resultWith({finding("a", Section::caches, 10, Safety::safe, true),
                           finding("b", Section::caches, 20, Safety::safe, true)}));
    model.savePreset("New");
    ASSERT_TRUE(test::settle(model));
    std::vector<std::string> aside = setAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*test::byTest([&] { return Files::read(aside[0]); }), damaged);
    Settings expected;
    expected.presets = {{"New", {"a", "b"}}};
    EXPECT_EQ(test::byTest([&] { return Settings::load(settingsFile()); }), expected);
    ASSERT_TRUE(model.storesNote());
    const std::string note = *model.storesNote();
    EXPECT_NE(note.find("could not read settings.json"), std::string::npos) << note;
    EXPECT_NE(note.find(fs::path(aside[0]).filename().string()), std::string::npos) << note;

    model.savePreset("Again");
    ASSERT_TRUE(test::settle(model));
    EXPECT_EQ(model.storesNote(), note) << "said once";
    model.setStoresNote(std::nullopt);

    model.exclude(model.findings()[1]);
    ASSERT_TRUE(test::settle(model));
    aside = setAside();
    ASSERT_EQ(aside.size(), 2u);
    ASSERT_TRUE(model.storesNote());
    EXPECT_NE(model.storesNote()->find("could not read exclusions.json"), std::string::npos);
    EXPECT_EQ(model.storesNote()->find("settings.json"), std::string::npos);
    EXPECT_EQ(test::byTest([&] { return Exclusions::load(exclusionsFile()); }).items,
              (std::map<std::string, std::string>{{"b", "Title b"}}));
}

// What another process put back of a record stays put back when the window puts back another item
// of it, in the file and in the window's log.
TEST_F(SharedStores, APutBackKeepsWhatAnotherProcessPutBack) {
    const auto trashed = [](const std::string& name) {
        CleanRecord::Item item;
        item.id = "known:/Users/al/" + name;
        item.title = name;
        item.ok = true;
        item.moved = {{"/Users/al/" + name, "/Users/al/.Trash/" + name}};
        return item;
    };
    const CleanLogStore log(fake.support + "/cleanups");
    test::byTest([&] {
        return log.save(CleanRecord(Date{1'700'000'000}, 20, {trashed("A"), trashed("B")}));
    });
    fake.clean.inTrash = {"/Users/al/.Trash/A", "/Users/al/.Trash/B"};
    AppModel model(fake.services());
    EXPECT_TRUE(test::settle(model)) << "the stores are read";

    // Another process puts B back after the window read the log.
    CleanRecord theirs = test::byTest([&] { return log.load(); }).front();
    theirs.items[1].restored = true;
    test::byTest([&] { return log.save(theirs); });
    fake.clean.inTrash.erase("/Users/al/.Trash/B");

    const CleanRecord& shown = model.log().front();
    model.putBack(shown.items[0], shown);
    ASSERT_TRUE(test::settle(model)) << "put back and saved off the main thread";
    const std::vector<CleanRecord> onDisk = test::byTest([&] { return log.load(); });
    for (const CleanRecord::Item& item : onDisk.front().items) EXPECT_TRUE(item.restored) << item.title;
    for (std::size_t i = 0; i < model.log().front().items.size(); ++i) {
        EXPECT_TRUE(model.log().front().items[i].restored) << model.log().front().items[i].title;
        EXPECT_FALSE(test::offered(model, 0, i)) << model.log().front().items[i].title;
    }
}

// Saves that write nothing (here a file stands on the support folder's way) are said in the stores
// note, each once, after why the folder cannot be used; what the window changed stays shown, for the
// next save to write.
TEST_F(SharedStores, ASaveThatWroteNothingIsSaid) {
    tree.file("blocked", "a file");
    fake.support = tree.path("blocked") + "/support";
    AppModel model(fake.services());
    EXPECT_TRUE(test::settle(model)) << "the stores are read";
    model.show(resultWith({finding("a", Section::caches, 10, Safety::safe, true),
                           finding("b", Section::caches, 20, Safety::safe, true)}));
    model.exclude(model.findings()[0]);
    ASSERT_TRUE(test::settle(model));
    model.setSelected({"b"});
    model.savePreset("Mine");
    ASSERT_TRUE(test::settle(model));
    model.savePreset("Mine");
    ASSERT_TRUE(test::settle(model));
    ASSERT_TRUE(model.storesNote());
    const std::string blocked = tree.path("blocked");
    EXPECT_EQ(*model.storesNote(), "Brimvale cannot keep its records in \"" + fake.support +
                                       "\": " + blocked +
                                       " is not a folder. Nothing is cleaned or saved until it can. Put a "
                                       "folder of your own in place of " +
                                       blocked +
                                       ", or set BRIMVALE_SUPPORT to a folder of your own elsewhere. Your "
                                       "exclusions could not be saved. The selection \"Mine\" could not be "
                                       "saved.");
    EXPECT_EQ(model.exclusions().items.size(), 1u);
    EXPECT_EQ(model.settings().presets.size(), 1u);
}

namespace {

// The support folder's place taken by a file: no store can be written.
void makeStoresUnwritable(const std::string& support) {
    fs::rename(support, support + ".kept");
    std::ofstream(support) << "not a folder";
}

}  // namespace

// An exclusion whose save failed is written with the next change once the folder can be written
// again: the window does not lose it, nor take the file's older word for it.
TEST_F(SharedStores, AnExclusionThatFailedToSaveIsWrittenWithTheNext) {
    AppModel model(fake.services());
    EXPECT_TRUE(test::settle(model)) << "the stores are read";
    model.show(resultWith({finding("a", Section::caches, 10, Safety::safe, true),
                           finding("b", Section::caches, 20, Safety::safe, true)}));
    ASSERT_TRUE(test::settle(model));
    fs::create_directories(fake.support);
    makeStoresUnwritable(fake.support);
    model.exclude(model.findings()[0]);
    ASSERT_TRUE(test::settle(model));
    ASSERT_TRUE(model.storesNote());
    fs::remove(fake.support);
    fs::rename(fake.support + ".kept", fake.support);
    model.exclude(model.findings()[0]);
    ASSERT_TRUE(test::settle(model));
    const Exclusions onDisk = test::byTest([&] { return Exclusions::load(exclusionsFile()); });
    EXPECT_EQ(onDisk.items.size(), 2u);
    EXPECT_EQ(model.exclusions(), onDisk);
}

// The window closed while a failed save's answer is still on its way: its change is written then.
// (Were the save slower than the pause, it would simply succeed.)
TEST_F(SharedStores, AnExclusionWhoseSaveFailedAsTheWindowClosesIsWritten) {
    {
        AppModel model(fake.services());
        EXPECT_TRUE(test::settle(model)) << "the stores are read";
        model.show(resultWith({finding("a", Section::caches, 10, Safety::safe, true)}));
        ASSERT_TRUE(test::settle(model));
        fs::create_directories(fake.support);
        makeStoresUnwritable(fake.support);
        model.exclude(model.findings()[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // no answer is seen meanwhile
        fs::remove(fake.support);
        fs::rename(fake.support + ".kept", fake.support);
    }
    EXPECT_EQ(test::byTest([&] { return Exclusions::load(exclusionsFile()); }).items.size(), 1u);
}

// A folder excluded while the end of a scan is being made: what it hides is neither listed nor
// ticked.
TEST_F(SharedStores, ExcludedWhileTheEndOfAScanIsMade) {
    AppModel model(fake.services());
    EXPECT_TRUE(test::settle(model)) << "the stores are read";
    fake.defaultResult = resultWith(
        {finding("x", Section::caches, 10, Safety::safe, true, CleanAction::trash, {"/Users/al/Hidden/x"}),
         finding("y", Section::caches, 10, Safety::safe, true, CleanAction::trash, {"/Users/al/Kept/y"})});
    bool excluded = false;
    // Asked for the scan's date just as its end goes to be made.
    fake.onNow = [&] {
        if (excluded || fake.scansReturned() == 0) return;
        excluded = true;
        model.excludeFolder("/Users/al/Hidden");
    };
    model.scan(false);
    ASSERT_TRUE(test::settle(model));
    ASSERT_TRUE(excluded);
    EXPECT_EQ(listedIdsOf(model), std::vector<std::string>{"y"});
    EXPECT_EQ(model.selected(), (std::unordered_set<std::string>{"y"}));
}

// The record of a clean against a log that cannot be written: before the first item moves, the
// clean does not start; later, the clean goes on, says so, and keeps what it wrote.
TEST_F(SharedStores, ACleanWhoseRecordCannotBeSaved) {
    const auto twoFindings = [] {
        return resultWith(
            {finding("a", Section::caches, 10, Safety::safe, true, CleanAction::trash, {"/Users/al/A"}),
             finding("b", Section::caches, 20, Safety::safe, true, CleanAction::trash, {"/Users/al/B"})});
    };
    {
        SCOPED_TRACE("before the first item");
        std::ofstream(fake.support) << "not a folder";
        AppModel model(fake.services());
        EXPECT_TRUE(test::settle(model)) << "the stores are read";
        model.show(twoFindings());
        model.setSelected({"a", "b"});
        model.clean(false, false, false);
        ASSERT_TRUE(brimvale::test::waitUntil([&] { return !model.cleaning(); }, 10000));
        ASSERT_TRUE(brimvale::test::settle(model));
        EXPECT_TRUE(fake.clean.ranIds().empty()) << "nothing moves without a record";
        ASSERT_TRUE(model.storesNote());
        EXPECT_TRUE(model.storesNote()->ends_with(AppModel::cleanNotStarted)) << *model.storesNote();
        EXPECT_EQ(model.findings().size(), 2u);
        fs::remove(fake.support);

        // Saved again by a later clean: the note no longer says that nothing could be.
        model.clean(false, false, false);
        ASSERT_TRUE(brimvale::test::waitUntil([&] { return !model.cleaning(); }, 10000));
        ASSERT_TRUE(brimvale::test::settle(model));
        EXPECT_EQ(fake.clean.ranIds(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(model.storesNote().value_or("").find(AppModel::cleanNotStarted), std::string::npos);
        fake.clean.forgetCalls();
        fs::remove_all(fake.support);
    }
    {
        SCOPED_TRACE("after the first item");
        AppModel model(fake.services());
        EXPECT_TRUE(test::settle(model)) << "the stores are read";
        model.show(twoFindings());
        model.setSelected({"a", "b"});
        std::atomic<int> runs = 0;
        fake.clean.duringRun = [&] {
            if (++runs == 2) makeStoresUnwritable(fake.support);
        };
        model.clean(false, false, false);
        ASSERT_TRUE(brimvale::test::waitUntil([&] { return !model.cleaning(); }, 10000));
        ASSERT_TRUE(brimvale::test::settle(model));
        fake.clean.duringRun = nullptr;
        EXPECT_EQ(fake.clean.ranIds(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(model.storesNote(), std::optional<std::string>(AppModel::cleanRecordLost));
        EXPECT_EQ(model.log().size(), 1u) << "the window still shows what it did";
        // The journal, written through the file it holds, still tells what went: both items; it
        // stays beside the record that could not be saved, for the next start to fold.
        const std::vector<CleanRecord> kept =
            test::byTest([&] { return CleanLogStore(fake.support + ".kept/cleanups").load(); });
        ASSERT_EQ(kept.size(), 1u);
        ASSERT_EQ(kept[0].items.size(), 2u);
        for (const CleanRecord::Item& item : kept[0].items) EXPECT_TRUE(item.ok) << item.id;

        fs::remove(fake.support);
        fs::rename(fake.support + ".kept", fake.support);
        model.show(twoFindings());
        model.setSelected({"a", "b"});
        model.clean(false, false, false);
        ASSERT_TRUE(brimvale::test::waitUntil([&] { return !model.cleaning(); }, 10000));
        ASSERT_TRUE(brimvale::test::settle(model));
        EXPECT_EQ(model.storesNote(), std::nullopt) << "saved again";
    }
}

// Whatever stands at the name of the log's folder is set aside for it, and the user is told.
TEST_F(SharedStores, AFileInPlaceOfTheLogsFolderIsSetAsideAndSaid) {
    tree.file("support/cleanups", "stray");
    AppModel model(fake.services());
    model.show(resultWith({finding("a", Section::caches, 10, Safety::safe, true)}));
    model.setSelected({"a"});
    model.clean(false, false, false);
    ASSERT_TRUE(brimvale::test::waitUntil([&] { return !model.cleaning(); }, 10000));
    ASSERT_TRUE(brimvale::test::settle(model));
    EXPECT_EQ(model.log().size(), 1u);
    const std::vector<std::string> asides = setAside();
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(test::byTest([&] { return Files::read(asides[0]); }), "stray");
    EXPECT_EQ(model.storesNote(), ModelStores::setAsideNote(asides));
}

// Taken back, then excluded again before the save of what was dropped ends: the file keeps it.
TEST_F(SharedStores, ExcludedAgainWhileTheDropIsOnItsWay) {
    AppModel model(fake.services());
    EXPECT_TRUE(test::settle(model)) << "the stores are read";
    model.show(resultWith({finding("mine", Section::caches, 10, Safety::safe, true)}));
    model.exclude(model.findings()[0]);
    model.excludeFolder("/Users/al/Old");
    ASSERT_TRUE(test::settle(model));

    model.restoreItem("mine");
    ASSERT_EQ(listedIdsOf(model), std::vector<std::string>{"mine"});
    model.exclude(model.findings()[0]);
    model.restoreFolder("/Users/al/Old");
    model.excludeFolder("/Users/al/Old");
    ASSERT_TRUE(test::settle(model));
    const Exclusions onDisk = test::byTest([&] { return Exclusions::load(exclusionsFile()); });
    EXPECT_EQ(onDisk.items.count("mine"), 1u);
    EXPECT_EQ(onDisk.folders, std::vector<std::string>{"/Users/al/Old"});
    EXPECT_EQ(model.exclusions(), onDisk);
}

// The window closed while a save is on its way: what was queued behind it is written too.
TEST_F(SharedStores, ExclusionsQueuedAtCloseAreWritten) {
    {
        AppModel model(fake.services());
        EXPECT_TRUE(test::settle(model)) << "the stores are read";
        model.show(resultWith({finding("a", Section::caches, 10, Safety::safe, true),
                               finding("b", Section::caches, 10, Safety::safe, true)}));
        model.exclude(model.findings()[0]);
        model.exclude(model.findings()[0]);
        model.excludeFolder("/Users/al/Old");
    }
    const Exclusions onDisk = test::byTest([&] { return Exclusions::load(exclusionsFile()); });
    EXPECT_EQ(onDisk.items.size(), 2u);
    EXPECT_EQ(onDisk.folders, std::vector<std::string>{"/Users/al/Old"});
}
