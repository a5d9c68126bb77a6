/*
 * Checks that what the user chooses (exclusions, saved selections, settings) reaches the JSON
 * files in the support folder and is read back by a later AppModel. Tests on the fixture share one
 * temporary tree and one set of fake services, so a restart is simply a second model made from the
 * same fake. Exclusions are saved off the main thread, so a test settles the model before it reads
 * exclusions.json, while settings can be loaded right after the call that saves them. The Stores
 * tests bring their own support location, because theirs must be unusable: the model then works in
 * memory, refuses to clean and leaves the disk alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <tuple>

#include "model/background_check.hpp"
#include "model/stores.hpp"
#include "support/app/model_fixture.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
using brimvale::test::FakeServices;
using brimvale::test::finding;
using brimvale::test::resultWith;
using brimvale::test::TempTree;
using Ids = std::unordered_set<std::string>;
namespace fs = std::filesystem;

namespace {

class Choices : public testing::Test {
  protected:
    // Every call starts a new model on the same fake, so it sees whatever an earlier model saved
    // in the support folder.
    std::unique_ptr<AppModel> makeModel() { return std::make_unique<AppModel>(fake.services()); }
    std::string exclusionsFile() const { return fake.support + "/exclusions.json"; }
    std::string settingsFile() const { return fake.support + "/settings.json"; }

    // Declared before `fake`, whose initializer asks it for the support path; members are built in
    // declaration order and destroyed in reverse.
    TempTree tree;
    FakeServices fake{tree.path("support")};
};

// Keeps the model's order, so the comparisons below check the order of the list as well as its
// content.
std::vector<std::string> listedIds(const AppModel& model) {
    std::vector<std::string> ids;
    for (const Finding& f : model.findings()) ids.push_back(f.id);
    return ids;
}

}  // namespace

TEST_F(Choices, ExcludingHidesAndUnticksAtOnceAndSurvivesARestart) {
    // "inside" lies in /Users/al/Old and "folder" is that folder, while "sibling" lies in
    // /Users/al/Older: it shares the leading characters but not the folder, so a plain prefix
    // comparison would wrongly hide it.
    const ScanResult result = resultWith({
        finding("a", Section::caches, 10, Safety::safe, true),
        finding("inside", Section::caches, 20, Safety::safe, true, CleanAction::trash, {"/Users/al/Old/x"}),
        finding("folder", Section::caches, 30, Safety::safe, true, CleanAction::trash, {"/Users/al/Old"}),
        finding("sibling", Section::caches, 40, Safety::safe, true, CleanAction::trash,
                {"/Users/al/Older/x"}),
    });
    auto model = makeModel();
    model->show(result);
    model->exclude(model->findings()[0]);
    EXPECT_EQ(listedIds(*model), (std::vector<std::string>{"inside", "folder", "sibling"}));
    EXPECT_FALSE(model->isSelected("a"));
    ASSERT_TRUE(test::settle(*model)) << "saved off the main thread";
    // An excluded item is stored under its id with the finding's title as the value, so it can be
    // named without a scan result.
    EXPECT_EQ(Exclusions::load(exclusionsFile()).items.at("a"), "Title a");

    model->excludeFolder("/Users/al/Old");
    EXPECT_EQ(listedIds(*model), std::vector<std::string>{"sibling"});
    EXPECT_EQ(model->selected(), Ids{"sibling"});
    ASSERT_TRUE(test::settle(*model));

    // A folder already excluded leaves the file alone (a save would put a new file in its place).
    struct stat before {
    }, after{};
    // Taken after the settle above, since the save of the first exclusion must be finished before
    // its inode can serve for comparison.
    ASSERT_EQ(::stat(exclusionsFile().c_str(), &before), 0);
    model->excludeFolder("/Users/al/Old");
    ASSERT_EQ(::stat(exclusionsFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // No finding lies in this folder, yet it is kept and saved like the other.
    model->excludeFolder("/Users/al/Gone");
    ASSERT_TRUE(test::settle(*model));

    // Shown the same result as the first model, so what is hidden here can only come from the
    // file.
    auto again = makeModel();
    again->show(result);
    EXPECT_EQ(listedIds(*again), std::vector<std::string>{"sibling"});
    EXPECT_EQ(again->exclusions().folders, (std::vector<std::string>{"/Users/al/Old", "/Users/al/Gone"}));

    // Taking exclusions back lists the findings again, unticked.
    again->restoreItem("a");
    // Brings back "inside" and "folder" in their old places; "/Users/al/Gone" stays excluded.
    again->restoreFolder("/Users/al/Old");
    EXPECT_EQ(listedIds(*again), (std::vector<std::string>{"a", "inside", "folder", "sibling"}));
    EXPECT_EQ(again->selected(), Ids{"sibling"});
    ASSERT_TRUE(test::settle(*again));
    EXPECT_EQ(Exclusions::load(exclusionsFile()).folders, std::vector<std::string>{"/Users/al/Gone"});
    EXPECT_FALSE(Exclusions::load(exclusionsFile()).items.contains("a"));
    EXPECT_EQ(again->exclusions().folders, std::vector<std::string>{"/Users/al/Gone"});
}

TEST_F(Choices, FoldersChosenInThePanelAndFoldersAddedTwice) {
    auto model = makeModel();
    model->excludeFolder("/Users/al/Old");
    // One folder is already excluded and one is new, so the list grows from one entry to two, not
    // three.
    fake.chosenFolders = {"/Users/al/Old", "/Users/al/New"};
    model->chooseFolderToExclude();
    ASSERT_EQ(fake.panels.size(), 1u);
    EXPECT_EQ(fake.panels[0].prompt, "Never Propose");
    EXPECT_EQ(fake.panels[0].message, "Nothing inside the folders you choose will be proposed for removal.");
    EXPECT_TRUE(fake.panels[0].multiple);
    EXPECT_EQ(model->exclusions().folders, (std::vector<std::string>{"/Users/al/Old", "/Users/al/New"}));

    // A file written elsewhere may hold a folder twice: taking it back removes both.
    Exclusions twice;
    // Written through Exclusions directly, because the model adds a folder only once, as the lines
    // above show.
    twice.folders = {"/a", "/b", "/a"};
    twice.save(exclusionsFile());
    auto reloaded = makeModel();
    reloaded->restoreFolder("/a");
    EXPECT_EQ(reloaded->exclusions().folders, std::vector<std::string>{"/b"});
}

TEST_F(Choices, SavedSelections) {
    auto model = makeModel();
    model->show(resultWith({
        finding("a", Section::caches, 10, Safety::review, false),
        finding("b", Section::caches, 20, Safety::review, false),
        finding("info", Section::system, 40, Safety::info, false, CleanAction::none),
    }));
    // Neither save leaves a preset: the first name is blank once trimmed, and the second has no
    // ticked finding to keep.
    model->savePreset("  \t ");
    model->savePreset("Nothing ticked");
    EXPECT_TRUE(model->settings().presets.empty());

    // Ticked as b, then a, but the preset is expected as a, b: the order of ticking does not
    // matter.
    model->toggle(model->findings()[1]);
    model->toggle(model->findings()[0]);
    // Stored under the trimmed name, so the later save as "Weekly" replaces this entry instead of
    // adding one.
    model->savePreset("  Weekly\t");
    EXPECT_EQ(model->settings().presets.at("Weekly"), (std::vector<std::string>{"a", "b"}));
    model->toggle(model->findings()[0]);
    model->savePreset("Weekly");
    EXPECT_EQ(model->settings().presets.at("Weekly"), std::vector<std::string>{"b"}) << "replaced";

    Settings withInfo = model->settings();
    // Put into the settings by hand to mix a finding that can be cleaned, one without a cleaning
    // action and an id that no finding has.
    withInfo.presets["Mixed"] = {"a", "info", "gone"};
    model->setSettings(withInfo);
    model->saveSettings();
    // "a" gives 10, "info" gives 40 and the absent "gone" adds nothing.
    EXPECT_EQ(model->presetBytes("Mixed"), 10 + 40) << "what cannot be cleaned counts too";
    EXPECT_EQ(model->presetBytes("Unknown"), 0);

    // After a new result only what is found again and can be cleaned is ticked.
    auto reloaded = makeModel();
    // "a" has another size now and "b" is missing; a preset holds ids only, so it still finds "a".
    reloaded->show(resultWith({
        finding("info", Section::system, 40, Safety::info, false, CleanAction::none),
        finding("a", Section::caches, 15, Safety::review, false),
        finding("new", Section::caches, 5, Safety::safe, true),
    }));
    EXPECT_EQ(reloaded->selected(), Ids{"new"});
    reloaded->applyPreset("Mixed");
    // Applying a preset replaces the selection: "new" loses its tick, "info" has nothing to clean
    // and "gone" is not listed.
    EXPECT_EQ(reloaded->selected(), Ids{"a"});
    // An unknown name leaves the selection as it is instead of emptying it.
    reloaded->applyPreset("Unknown");
    EXPECT_EQ(reloaded->selected(), Ids{"a"});

    // Saves by itself: the file is read next without a call of saveSettings.
    reloaded->deletePreset("Weekly");
    EXPECT_EQ(Settings::load(settingsFile()).presets.count("Weekly"), 0u);
    EXPECT_EQ(Settings::load(settingsFile()).presets.count("Mixed"), 1u);
}

TEST_F(Choices, ASaveOfTheSettingsKeepsWhatABackgroundCheckWroteMeanwhile) {
    auto model = makeModel();
    // The model was made before this file existed, so its own copy of these fields is out of date
    // when it saves.
    Settings check;
    check.lastCheck = Date{1'700'000'000};
    check.lastCheckNote = "12 GB free, 3 GB safe to clean.";
    check.thresholdGB = 80;
    check.save(settingsFile());  // written by a check while the window is open

    // Only menuBar differs from what the model loaded. The save has to merge: menuBar from the
    // window, the threshold of 80 and both check fields from the file.
    Settings edited = model->settings();
    edited.menuBar = true;
    model->setSettings(edited);
    model->saveSettings();
    const Settings saved = Settings::load(settingsFile());
    EXPECT_EQ(saved.lastCheck, check.lastCheck);
    EXPECT_EQ(saved.lastCheckNote, check.lastCheckNote);
    EXPECT_TRUE(saved.menuBar);
    EXPECT_EQ(saved.thresholdGB, 80) << "a field the window did not change stays as the file has it";
    EXPECT_EQ(model->settings().lastCheckNote, check.lastCheckNote) << "and the window shows the note";

    // An operation that sets the two fields itself writes its own.
    edited = model->settings();
    edited.lastCheckNote = "macOS refused the background agent.";
    model->setSettings(edited);
    // With fromModel the model's check fields win over the file's; the default save above would
    // have kept the older note.
    model->saveSettings(AppModel::CheckFields::fromModel);
    EXPECT_EQ(Settings::load(settingsFile()).lastCheckNote, "macOS refused the background agent.");
}

TEST(Stores, OnlyAnAbsoluteFolderBelowTheRootHoldsTheStores) {
    // Each pair is a location and the folder it yields, or none. "/tmp/.." is absolute but
    // resolves to the root, and a trailing slash is dropped from a usable path.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"", std::nullopt},
        {"relative/support", std::nullopt},
        {"/", std::nullopt},
        {"//", std::nullopt},
        {"/tmp/..", std::nullopt},
        {"/Users/al/Library/Application Support/Brimvale/", "/Users/al/Library/Application Support/Brimvale"},
    };
    for (const auto& [directory, usable] : cases)
        EXPECT_EQ(ModelStores::usable(directory), usable) << directory;
}

// A location that is no folder of the user's own is a store that cannot be written: the window says
// why from the start, no clean runs (its record would have nowhere to go), and the background check
// fails with the same reason. Nothing is written anywhere, nor in what a link reaches.
TEST(Stores, AnUnusableSupportLocationCleansNothingAndSaysWhy) {
    TempTree tree;
    const std::string cwd = tree.dir("cwd");
    // The current directory belongs to the whole process, so it is kept here and set back at the
    // end.
    const std::string before = fs::current_path().string();
    fs::current_path(cwd);  // where a relative location would land
    const std::string reached = tree.dir("www");
    const std::string link = tree.symlink("Brimvale", reached);
    // It is the parent that others may write in; the folder "Brimvale" below it does not exist,
    // and the reason names the parent.
    const std::string shared = tree.dir("shared");
    ::chmod(shared.c_str(), 0777);
    const std::string notAbsolute = "it is not an absolute path below the root";
    const std::string setIt =
        "Set BRIMVALE_SUPPORT to the absolute path of a folder of your own, or unset it.";
    // Each says why, then what to do.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"", notAbsolute, setIt},
        {"rel", notAbsolute, setIt},
        {"/", notAbsolute, setIt},
        {"//", notAbsolute, setIt},
        {link, "a folder on its way is a link",
         "Put a folder of your own in place of that link, or set BRIMVALE_SUPPORT to a folder of your own "
         "elsewhere."},
        {shared + "/Brimvale", shared + " is not yours alone",
         "Make that folder private (yours, and no one else may write in it), or set BRIMVALE_SUPPORT to a "
         "folder of your own elsewhere."},
    };
    for (const auto& [support, why, remedy] : cases) {
        SCOPED_TRACE(support);
        // The whole sentence is compared: the location in quotes, the reason, what it means for
        // the user, then the remedy.
        const std::string note = "Brimvale cannot keep its records in \"" + support + "\": " + why +
                                 ". Nothing is cleaned or saved until it can. " + remedy;
        FakeServices fake(support);
        AppModel model(fake.services());
        EXPECT_EQ(model.storesNote(), note);
        model.show(resultWith(
            {finding("a", Section::caches, 10, Safety::safe, true, CleanAction::trash, {"/Users/al/A"})}));
        model.setSelected({"a"});
        model.clean(false, false, false);
        ASSERT_TRUE(brimvale::test::waitUntil([&] { return !model.cleaning(); }, 10'000));
        ASSERT_TRUE(brimvale::test::settle(model));
        EXPECT_TRUE(fake.clean.ranIds().empty()) << "nothing moves without a record";
        // The refused clean adds its own sentence after the standing note rather than replacing
        // it.
        EXPECT_EQ(model.storesNote(), note + " " + AppModel::cleanNotStarted);

        // The background check has services of its own and no model, so it must find the same
        // reason from the support location alone.
        BackgroundCheck::Services check;
        check.scan = [](ScanProgress&) { return resultWith({}); };
        check.hasFullDiskAccess = [] { return true; };
        check.supportDirectory = [support] { return support; };
        check.now = [] { return Date{1'750'000'000}; };
        std::vector<std::string> unsaved;
        BackgroundCheck::check(check, &unsaved);
        EXPECT_EQ(unsaved, std::vector<std::string>{note}) << "the check exits 1 with the reason";
    }
    fs::current_path(before);
    // One folder for each way out: a relative location would land in the first, a followed link in
    // the second, a new folder under the shared parent in the third.
    EXPECT_TRUE(fs::is_empty(cwd));
    EXPECT_TRUE(fs::is_empty(reached));
    EXPECT_TRUE(fs::is_empty(shared));
}

TEST(Stores, WithoutAUsableSupportFolderNothingIsWrittenAnywhere) {
    TempTree tree;
    const std::string home = tree.dir("cwd");
    const std::string before = fs::current_path().string();
    fs::current_path(home);  // where a relative folder would land
    FakeServices fake("support");

    {
        // Lives in its own block, so the model is destroyed before the folder is listed and a
        // write on its way out would show too.
        AppModel model(fake.services());
        model.show(resultWith({finding("a", Section::caches, 10, Safety::safe, true)}));
        model.exclude(model.findings()[0]);
        model.excludeFolder("/Users/al/Old");
        // "a" is excluded by now, so a second result supplies the ticked finding that savePreset
        // needs.
        model.show(resultWith({finding("b", Section::caches, 10, Safety::safe, true)}));
        model.savePreset("Kept");
        model.saveSettings();
        model.scan(false);
        ASSERT_TRUE(brimvale::test::waitUntil([&] { return model.phase() == AppModel::Phase::ready; }));
        // Only the scan adds to the history; the two results passed to show do not.
        EXPECT_EQ(model.history().size(), 1u);
        EXPECT_EQ(model.settings().presets.count("Kept"), 1u) << "kept in memory";
        EXPECT_EQ(model.exclusions().folders.size(), 1u);

        model.clearHistory();
        model.clearLog();
        EXPECT_TRUE(model.history().empty());
        ASSERT_TRUE(brimvale::test::settle(model));
    }
    EXPECT_TRUE(Files::list(home).empty());
    fs::current_path(before);
}
