// The storage map's listing of folders, the disks and the other accounts, with fake listings,
// a fake eject and a fake administrator measurement.

#include <gtest/gtest.h>

#include <memory>

#include "model/codec.hpp"
#include "support/app/model_fixture.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::FakeServices;
using brimvale::test::finding;
using brimvale::test::Gate;
using brimvale::test::resultWith;
using brimvale::test::settle;
using brimvale::test::TempTree;
using brimvale::test::waitUntil;
using Children = std::vector<FolderSizes::Child>;

namespace {

// Decimal, so the 1 MB limit for listed children is 1,000,000 bytes: a child of exactly MB is
// listed, one of MB - 1 is not.
constexpr std::int64_t MB = 1'000'000;

// One model on fake services for each test. Listings and measurements run in the background, and
// the gate lets a test stop one midway to look at the state in between.
class Map : public testing::Test {
  protected:
    // Waits for the stores, so that the start-up work is over before a test counts listings or
    // checks what is running.
    void SetUp() override {
        model = std::make_unique<AppModel>(fake.services());
        EXPECT_TRUE(test::settle(*model)) << "the stores are read";
    }
    // The gate opens first: a test that stopped early may have left a listing held, and settling
    // would then wait for it in vain.
    void TearDown() override {
        gate.open();
        EXPECT_TRUE(settle(*model));
    }
    // Holds every listing of `folder` at the gate.
    void hold(const std::string& folder) {
        // Other folders pass straight through. The folder name is captured by value because the
        // hook outlives this call, and a second call replaces the first hook.
        fake.beforeListing = [this, folder](const std::string& f) {
            if (f == folder) gate.wait();
        };
    }
    // An entry appears once the listing has arrived, also for a folder the fake was given no
    // listing for, such as /media/Backup below.
    bool listed(const std::string& folder) const { return model->treeChildren().contains(folder); }

    // The order matters: the fake needs the tree when it is built, and the model, declared last,
    // is destroyed first, while everything it uses still exists.
    TempTree tree;
    FakeServices fake{tree.path("support")};
    Gate gate;
    std::unique_ptr<AppModel> model;
};

// Every kind but the startup disk can be ejected.
MountedVolume volume(std::string path, std::string name, VolumeKind kind = VolumeKind::external) {
    MountedVolume v;
    v.path = std::move(path);
    v.name = std::move(name);
    v.kind = kind;
    v.ejectable = kind != VolumeKind::startup;
    return v;
}

}  // namespace

TEST_F(Map, AFolderIsListedOnceAndItsSizesGoIntoTheTree) {
    ScanResult result = resultWith({});
    result.tree = {{"/Users/al", 900 * MB}, {"/Users/al/Code", 700 * MB}};
    model->show(result);
    // The listing's total of 650 MB differs from the 700 MB of the scan, so the check below can
    // tell which of the two was kept. The child sizes sit on both sides of the 1 MB limit.
    fake.listings["/Users/al/Code"] = {
        650 * MB, {{"/Users/al/Code/a", 600 * MB}, {"/Users/al/Code/b", MB}, {"/Users/al/Code/c", MB - 1}}};

    model->openMap("/Users/al/Code");
    EXPECT_EQ(model->mapPath(), "/Users/al/Code") << "the map follows at once";
    EXPECT_EQ(model->expanding(), "/Users/al/Code");
    // The listing arrives later than the map moves, so its entry has to exist before at() is
    // called.
    ASSERT_TRUE(waitUntil([&] { return listed("/Users/al/Code"); }));
    EXPECT_EQ(model->treeChildren().at("/Users/al/Code"),
              (Children{{"/Users/al/Code/a", 600 * MB}, {"/Users/al/Code/b", MB}}))
        << "children under 1 MB are not listed";
    const FolderTree& tree = model->result()->tree;
    EXPECT_EQ(tree.at("/Users/al/Code"), 700 * MB) << "the scan's own size stays";
    EXPECT_EQ(tree.at("/Users/al/Code/c"), MB - 1) << "a small child's size is still recorded";
    EXPECT_EQ(model->expanding(), std::nullopt);

    // Opened again, from the home folder whose children the scan gave: only the map moves.
    model->openMap("/Users/al");
    model->openMap("/Users/al/Code");
    ASSERT_TRUE(settle(*model));
    // Still one listing after two openings: the children already held are used again.
    EXPECT_EQ(fake.listedFolders(), (std::vector<std::string>{"/Users/al/Code"}));
    EXPECT_EQ(model->mapPath(), "/Users/al/Code");
}

TEST_F(Map, ABurstOfNavigationEndsWithTheLastFolderListed) {
    hold("/a");
    fake.listings["/a"] = {5 * MB, {{"/a/x", 5 * MB}}};
    fake.listings["/c"] = {3 * MB, {{"/c/y", 3 * MB}}};
    // The listing of /a is held while two more folders are opened. Only the latest request is kept
    // waiting, so /c takes the place of /b and is listed when /a is done.
    model->openMap("/a");
    model->openMap("/b");
    model->openMap("/c");
    EXPECT_EQ(model->mapPath(), "/c");
    EXPECT_EQ(model->expanding(), "/a") << "one listing at a time";
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return listed("/c"); }));
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(fake.listedFolders(), (std::vector<std::string>{"/a", "/c"})) << "/b was only passed through";
    EXPECT_EQ(model->treeChildren().at("/a"), (Children{{"/a/x", 5 * MB}}));
    EXPECT_FALSE(listed("/b"));
    EXPECT_EQ(model->result(), std::nullopt) << "without a result no tree is kept";
}

TEST_F(Map, AVolumeOpensAtItsMapRootAndHomeComesBack) {
    // The startup disk is mounted at / but its map starts at the data volume, where the user's
    // files are. Other disks start at their own path.
    model->openInMap(volume("/", "Macintosh HD", VolumeKind::startup));
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(model->mapRoot(), "/System/Volumes/Data");
    EXPECT_EQ(model->mapRootName(), "Macintosh HD");
    EXPECT_EQ(model->mapPath(), "/System/Volumes/Data");
    EXPECT_EQ(model->pane(), Pane::map);
    ASSERT_TRUE(waitUntil([&] { return listed("/System/Volumes/Data"); }));

    // Leaves the map pane, so that the check after the next opening shows that openInMap switches
    // back to it.
    model->setPane(Pane::volumes);
    model->openInMap(volume("/media/Backup", "Backup"));
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(model->mapRoot(), "/media/Backup");
    EXPECT_EQ(model->mapRootName(), "Backup");
    EXPECT_EQ(model->pane(), Pane::map);
    ASSERT_TRUE(waitUntil([&] { return listed("/media/Backup"); }));

    model->mapHome();  // without a result: the user's home folder
    EXPECT_EQ(model->mapRoot(), "/Users/al");
    EXPECT_EQ(model->mapRootName(), "Home");
    EXPECT_EQ(model->mapPath(), "/Users/al");
    ASSERT_TRUE(settle(*model));
    // The two are the data volume and /media/Backup.
    EXPECT_EQ(fake.listedFolders().size(), 2u) << "going home starts no listing";

    // The second argument is the home folder the result was scanned for, and it takes precedence
    // over the user's own once a result is shown.
    model->show(resultWith({}, "/home/scanned"));
    model->openInMap(volume("/media/Backup", "Backup"));
    ASSERT_TRUE(test::settle(*model));
    model->mapHome();
    EXPECT_EQ(model->mapRoot(), "/home/scanned") << "the result's home";
}

TEST_F(Map, EjectingTakesTheDiskAndWhatIsOnItOutOfTheResult) {
    const MountedVolume backup = volume("/media/Backup", "Backup");
    // Four positions relative to /media/Backup. A path below it goes, and so does a finding with
    // just one of its paths there. Backup 2 shares the beginning of the name but is another
    // folder, so the match must end at a slash. A finding on the mount point itself stays.
    ScanResult result = resultWith({
        finding("inside", Section::volumes, 5 * MB, Safety::safe, true, CleanAction::deleteContents,
                {"/media/Backup/.Trashes/1000"}),
        finding("sibling", Section::largeFiles, 5 * MB, Safety::careful, true, CleanAction::trash,
                {"/media/Backup 2/movie.mov"}),
        finding("itself", Section::volumes, 5 * MB, Safety::info, false, CleanAction::none,
                {"/media/Backup"}),
        finding("second path", Section::duplicates, 5 * MB, Safety::review, true, CleanAction::trash,
                {"/Users/al/a.mov", "/media/Backup/a.mov"}),
    });
    result.volumes = {volume("/", "Macintosh HD", VolumeKind::startup), backup,
                      volume("/media/Backup 2", "Backup 2")};
    model->show(result);
    ASSERT_TRUE(model->isSelected("inside"));

    // The answer is whether the disk was unmounted, then an optional message. The three pairs used
    // here are a refusal with its reason, a plain success, and a success with a remark.
    fake.ejectAnswer = {false, "umount: /media/Backup: target is busy."};
    model->eject(backup);
    ASSERT_TRUE(test::settle(*model));
    ASSERT_TRUE(model->outcomes());
    ASSERT_EQ(model->outcomes()->size(), 1u);
    const CleanOutcome& failed = model->outcomes()->front();
    EXPECT_EQ(failed.id, "/media/Backup");
    EXPECT_EQ(failed.title, "Eject Backup");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "umount: /media/Backup: target is busy.");
    EXPECT_EQ(model->result()->volumes.size(), 3u) << "a failed eject changes nothing";
    EXPECT_EQ(model->findings().size(), 4u);
    // Cleared so that the next check cannot see the outcome of the failed attempt.
    model->setOutcomes(std::nullopt);

    fake.ejectAnswer = {true, std::nullopt};
    model->eject(backup);
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(model->outcomes(), std::nullopt) << "success is shown by the disk leaving";
    std::vector<std::string> paths;
    for (const MountedVolume& v : model->result()->volumes) paths.push_back(v.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/media/Backup 2"}));
    std::vector<std::string> ids;
    for (const Finding& f : model->findings()) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"sibling", "itself"}));
    // The finding was ticked before the eject, so its tick has to leave along with it.
    EXPECT_FALSE(model->isSelected("inside"));

    // Unmounted, but the drive could not be powered off: gone from the lists, and said.
    fake.ejectAnswer = {true, "The disk was unmounted but not ejected: busy."};
    // Taken from the local result, which still holds all three disks. It is Backup 2, and only the
    // startup disk remains afterwards.
    model->eject(result.volumes.back());
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(model->result()->volumes.size(), 1u);
    ASSERT_TRUE(model->outcomes());
    EXPECT_EQ(model->outcomes()->front().message, "The disk was unmounted but not ejected: busy.");
    // Backup appears twice because the refused attempt also reached the eject service.
    EXPECT_EQ(fake.ejected, (std::vector<std::string>{"/media/Backup", "/media/Backup", "/media/Backup 2"}));
}

TEST_F(Map, AResultOpenedFromAFileEjectsNothing) {
    ScanResult result = resultWith({});
    result.volumes = {volume("/media/Backup", "Backup")};
    // Loading from a file is what makes the model read-only. The disk is ejectable in itself, so
    // only that state can stop the eject before it reaches the fake.
    model->load(tree.file("saved.json", ScanResults::toJsonText(result)));
    ASSERT_TRUE(test::settle(*model));
    ASSERT_TRUE(model->readOnly());
    model->eject(result.volumes.front());
    ASSERT_TRUE(test::settle(*model));
    EXPECT_TRUE(fake.ejected.empty());
    EXPECT_EQ(model->result()->volumes.size(), 1u);
}

TEST_F(Map, MeasuringOtherAccounts) {
    Finding alex = finding("account:/Users/alex", Section::volumes, 0, Safety::info, false, CleanAction::none,
                           {"/Users/alex"});
    alex.title = "Account alex";
    // A copy, so every field that tells the accounts apart has to be replaced: id, title and
    // paths.
    Finding sam = alex;
    sam.id = "account:/Users/sam";
    sam.title = "Account sam";
    sam.paths = {"/Users/sam"};
    // In the same section and with the same action as the accounts, but not an account, so it must
    // be left out of both the list and the measurement.
    Finding shared = finding("shared:/Users/Shared", Section::volumes, 2 * MB, Safety::info, false,
                             CleanAction::none, {"/Users/Shared"});
    model->show(resultWith({alex, sam, shared}));
    ASSERT_EQ(model->otherAccounts().size(), 2u);

    // Cancelled: the note, and no size changes.
    fake.clean.accounts = {{{"/Users/alex", 9 * MB}}, "The password dialog was cancelled."};
    fake.beforeMeasuring = [this] { gate.wait(); };
    model->measureAccounts();
    EXPECT_TRUE(model->measuringAccounts());
    model->measureAccounts();  // while one runs: nothing
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !model->measuringAccounts(); }));
    EXPECT_EQ(model->accountsNote(), "The password dialog was cancelled.");
    EXPECT_EQ(model->findings().front().bytes, 0);

    // The third folder belongs to no finding in the result and is passed over.
    fake.clean.accounts = {{{"/Users/alex", 9 * MB}, {"/Users/sam", 4 * MB}, {"/Users/gone", MB}},
                           std::nullopt};
    model->measureAccounts();
    ASSERT_TRUE(waitUntil([&] { return !model->measuringAccounts(); }));
    EXPECT_EQ(model->accountsNote(), std::nullopt) << "a good measurement clears the note";
    for (const Finding& f : model->otherAccounts()) {
        EXPECT_EQ(f.bytes, f.id == "account:/Users/alex" ? 9 * MB : 4 * MB);
        EXPECT_EQ(f.detail, "Another account of this Mac, measured with your password.");
    }
    // Two requests for three calls, since the one made during a measurement asked for nothing.
    // Each request names both accounts in the order of the findings, without the shared folder.
    EXPECT_EQ(fake.measuredAccounts(),
              (std::vector<std::vector<std::string>>(2, {"/Users/alex", "/Users/sam"})));
}
