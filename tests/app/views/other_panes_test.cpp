// The overview, volumes, history, storage-map and exclusions panes, offscreen in the window.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>
#include <filesystem>

#include "panes/exclusions_view.hpp"
#include "panes/history_view.hpp"
#include "panes/pane_kit.hpp"
#include "panes/storage_map_view.hpp"
#include "panes/treemap_view.hpp"
#include "panes/volumes_view.hpp"
#include "widgets/style.hpp"
#include "window_fixture.hpp"

using namespace brimvale;
using brimvale::test::finding;
using brimvale::test::resultWith;
using brimvale::test::waitUntil;

namespace {

// Decimal, as are the sizes in the interface: 2'000 * MB reads as "2 GB".
constexpr std::int64_t MB = 1'000'000;

// The stored display mode of the map lives in a temporary folder, never in this user's settings.
class SettingsInATemporaryFolder : public testing::Environment {
  public:
    // Runs before the first test. The path applies only to QSettings objects created afterwards,
    // so none may be made earlier.
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(tree_.root()));
    }

  private:
    // Lives as long as the environment, which keeps the folder in place for the whole run.
    test::TempTree tree_;
};
// Exists for its initialiser, which registers the environment before main() starts the tests.
// GoogleTest takes ownership of the object and deletes it.
const auto* const settingsEnvironment = testing::AddGlobalTestEnvironment(new SettingsInATemporaryFolder);

// Reads the detail area as a user would see it. Hidden widgets remain children and are found too,
// so the helpers that collect texts and rows test for visibility.
class OtherPanes : public test::WindowTest {
  protected:
    template <typename T>
    T* view() const {
        return window->detail()->findChild<T*>();
    }
    // The visible labels of the detail area, in no particular order.
    QStringList texts() const {
        QStringList out;
        for (QLabel* label : window->detail()->findChildren<QLabel*>())
            if (label->isVisible()) out << label->text();
        for (ElidedLabel* label : window->detail()->findChildren<ElidedLabel*>())
            if (label->isVisible()) out << label->text();
        return out;
    }
    std::vector<std::string> volumeRows() const {
        std::vector<std::string> out;
        for (VolumeRow* row : window->detail()->findChildren<VolumeRow*>())
            if (row->isVisible()) out.push_back(row->volume().path);
        return out;
    }
    // A test that stops early can leave a listing blocked at the gate. It is released before the
    // base class takes the window and the model down.
    void TearDown() override {
        gate.open();
        WindowTest::TearDown();
    }

    test::Gate gate;  // outlives every listing the model started
};

// Sizes are the same for each disk, 40 MB free of 100 MB; the tests tell disks apart by path, name
// and kind.
MountedVolume volume(std::string path, std::string name, VolumeKind kind, bool ejectable) {
    MountedVolume v;
    v.path = std::move(path);
    v.name = std::move(name);
    v.kind = kind;
    v.ejectable = ejectable;
    v.total = 100 * MB;
    v.free = 40 * MB;
    return v;
}

}  // namespace

TEST_F(OtherPanes, VolumesListDisksWithTheirActionsAndMeasureAccounts) {
    ScanResult result = resultWith({});
    result.volumes = {volume("/", "Macintosh HD", VolumeKind::startup, false),
                      volume("/media/USB", "USB", VolumeKind::external, true),
                      volume("/mnt/nas", "NAS", VolumeKind::network, false)};
    // Stands for an account not measured yet: no size, not selected and without a clean action.
    Finding account = finding("account:/Users/sam", Section::volumes, 0, Safety::info, false,
                              CleanAction::none, {"/Users/sam"});
    account.title = "Account sam";
    account.group = "Other accounts and shared files";
    result.findings.push_back(account);
    model->show(result);
    model->setPane(Pane::volumes);
    layOut();
    EXPECT_EQ(volumeRows(), (std::vector<std::string>{"/", "/media/USB", "/mnt/nas"}));
    // The count and its word are two separate labels, so each is looked for alone.
    EXPECT_TRUE(texts().contains("3"));
    EXPECT_TRUE(texts().contains("disks"));
    EXPECT_EQ(button("Open in Map")->isVisible(), true);
    int openButtons = 0;
    for (QPushButton* b : window->detail()->findChildren<QPushButton*>())
        if (b->text() == "Open in Map" && b->isVisible()) ++openButtons;
    EXPECT_EQ(openButtons, 2) << "a network volume has none";

    // Ejecting, which the fake answers with a failure: the row stays and the outcome is set.
    fake.ejectAnswer = {false, "busy."};
    QToolButton* eject = button<QToolButton>("Eject USB");
    ASSERT_TRUE(eject);
    eject->click();
    ASSERT_TRUE(test::settle(*model)) << "ejected off the main thread";
    EXPECT_EQ(fake.ejected, (std::vector<std::string>{"/media/USB"}));
    ASSERT_TRUE(model->outcomes());
    model->setOutcomes(std::nullopt);
    layOut();
    EXPECT_EQ(volumeRows().size(), 3u);
    fake.ejectAnswer = {true, std::nullopt};
    // Looked up again instead of reusing the earlier pointer, since the pane has been laid out
    // anew since then.
    button<QToolButton>("Eject USB")->click();
    ASSERT_TRUE(test::settle(*model));
    layOut();
    EXPECT_EQ(volumeRows(), (std::vector<std::string>{"/", "/mnt/nas"})) << "the ejected disk's row goes";

    // Measuring the accounts: the button waits, then the note stays beside it.
    fake.clean.accounts = {{}, "The password dialog was cancelled."};
    button("Measure Other Accounts…")->click();
    // The measuring runs in the background, and the note is there only once it has ended.
    ASSERT_TRUE(waitUntil([&] { return !model->measuringAccounts(); }));
    layOut();
    EXPECT_TRUE(texts().contains("The password dialog was cancelled."));
    EXPECT_TRUE(button("Measure Other Accounts…"));

    // Open in Map roots the map at the disk.
    button("Open in Map")->click();
    ASSERT_TRUE(test::settle(*model)) << "the disk's folder is asked off the main thread";
    EXPECT_EQ(model->pane(), Pane::map);
    // The startup disk is mounted at "/", yet its map starts at the data volume, where macOS keeps
    // the users' files. The title still carries the disk's own name.
    EXPECT_EQ(model->mapRoot(), "/System/Volumes/Data");
    EXPECT_EQ(model->mapRootName(), "Macintosh HD");
}

TEST_F(OtherPanes, OverviewInvitesThenSummarisesAndItsCardsLead) {
    layOut();
    EXPECT_TRUE(button("Scan This Mac")) << "before the first scan";
    EXPECT_FALSE(texts().contains("Heaviest items"));

    // The line that should remain is the smallest of the three: the 90 MB one is only informative
    // and the 70 MB one gets excluded, which leaves the 50 MB one.
    Finding system = finding("hidden", Section::system, 90 * MB, Safety::info, false, CleanAction::none);
    Finding kept = finding("kept", Section::caches, 50 * MB, Safety::safe, true);
    Finding excluded = finding("excluded", Section::caches, 70 * MB, Safety::review, true);
    ScanResult result = resultWith({system, excluded, kept});
    result.fullDiskAccess = false;
    result.notes = {"Docker did not answer."};
    model->show(result);
    // Index 1 is the 70 MB line, whether the findings stand in the order given or by falling size.
    model->exclude(model->findings()[1]);
    layOut();
    EXPECT_FALSE(button("Scan This Mac"));
    EXPECT_TRUE(texts().contains("Some folders could not be read"));
    EXPECT_TRUE(texts().contains("Heaviest items"));
    // The pane may hold several finding lists; the accessible name picks the right one.
    FindingList* heaviest = nullptr;
    for (FindingList* l : window->detail()->findChildren<FindingList*>())
        if (l->accessibleName() == "Heaviest items") heaviest = l;
    ASSERT_TRUE(heaviest);
    ASSERT_EQ(heaviest->rows().rowCount(), 1) << "no informative hidden data, and nothing excluded";
    EXPECT_EQ(heaviest->rows().row(0).finding->id, "kept");

    // A tier card opens the plan, a category card its own pane.
    auto press = [&](const QString& name) {
        for (QWidget* w : window->detail()->findChildren<QWidget*>())
            if (w->accessibleName() == name && w->isVisible()) {
                QTest::mouseClick(w, Qt::LeftButton);
                // Returns at once, because the click can switch the pane and take the widgets
                // still in this list with it.
                return true;
            }
        return false;
    };
    // The card leads to the plan even though the result holds no careful finding.
    ASSERT_TRUE(press("Careful"));
    EXPECT_EQ(model->pane(), Pane::plan);
    model->setPane(Pane::overview);
    layOut();
    ASSERT_TRUE(press("Hidden Data"));
    EXPECT_EQ(model->pane(), Pane::system);

    // In a narrower window every category card still has a cell of its own.
    window->resize(900, 800);
    model->setPane(Pane::overview);
    layOut();
    // Positions are mapped to the detail area, as a widget's own geometry is relative to its
    // parent and could not be compared across parents.
    std::vector<QRect> cards;
    for (Pane pane : Panes::allCases())
        if (Panes::section(pane))
            for (QWidget* w : window->detail()->findChildren<QWidget*>())
                if (w->accessibleName() == Style::qt(Panes::title(pane)) && w->isVisible())
                    cards.push_back(QRect(w->mapTo(window->detail(), QPoint(0, 0)), w->size()));
    // One card for each pane that has a section. A card without a visible widget, or a second
    // widget with the same name, would change the count.
    ASSERT_EQ(cards.size(), 19u);
    // Compares each pair once, 171 pairs for 19 cards. Cards that merely touch share no pixel and
    // do not count as overlapping.
    for (std::size_t i = 0; i < cards.size(); ++i)
        for (std::size_t j = i + 1; j < cards.size(); ++j)
            EXPECT_FALSE(cards[i].intersects(cards[j])) << i << " and " << j << " overlap";
}

TEST_F(OtherPanes, HistoryComparesTheLatestScanAndClears) {
    model->setPane(Pane::history);
    layOut();
    EXPECT_TRUE(texts().contains("No scan kept yet"));
    EXPECT_FALSE(button("Clear History"));

    ScanResult result = resultWith({});
    result.home = "/Users/al";
    result.tree = {{"/Users/al/Movies", 100 * MB}};
    fake.defaultResult = result;
    model->scan(false);
    ASSERT_TRUE(test::settle(*model));
    // The kept scan is waited for separately, as the history is what the pane reads.
    ASSERT_TRUE(waitUntil([&] { return model->history().size() == 1; }));
    layOut();
    EXPECT_TRUE(texts().contains("One scan so far. Scan again later to see what grew."));

    // Movies grows from 100 to 300 MB while free space falls by 2'000 MB, from 200 GB to 198 GB,
    // so both the folder and the free-space sentence have something to report.
    result.tree = {{"/Users/al/Movies", 300 * MB}};
    result.volume.free -= 2'000 * MB;
    fake.defaultResult = result;
    fake.now = Date{1'700'100'000};
    model->scan(false);
    ASSERT_TRUE(test::settle(*model));
    ASSERT_TRUE(waitUntil([&] { return model->history().size() == 2; }));
    model->setPane(Pane::history);
    layOut();
    EXPECT_TRUE(texts().contains("2 GB less free space than then (200 GB to 198 GB)."));
    // The folder lies in the result's home, /Users/al, and is therefore shown with "~".
    EXPECT_TRUE(texts().contains("~/Movies"));
    QComboBox* picker = window->detail()->findChild<QComboBox*>();
    ASSERT_TRUE(picker);
    // The latest scan is the one being compared, so two kept scans leave one to choose.
    EXPECT_EQ(picker->count(), 1) << "the one earlier scan";

    const std::string folder = fake.support + "/history";
    // Makes sure the folder was there, or its absence after clearing would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(folder));
    button("Clear History")->click();
    layOut();
    EXPECT_TRUE(model->history().empty());
    // Checked without waiting for background work: the files must be gone as soon as the click is
    // handled, along with the history in memory.
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(texts().contains("No scan kept yet"));
}

TEST_F(OtherPanes, TheMapWaitsThenOpensFoldersFromTheTreemapAndTheList) {
    ScanResult result = resultWith({});
    // Home holds 500 MB, of which Code and Music explain 300 + 150 = 450. The remaining 50 MB
    // become the third cell, "#files".
    result.tree = {{"/Users/al", 500 * MB}, {"/Users/al/Code", 300 * MB}, {"/Users/al/Music", 150 * MB}};
    fake.listings["/Users/al/Code"] = {300 * MB, {{"/Users/al/Code/shop", 200 * MB}}};
    // Stops the listing until the gate opens, so that the waiting state can be seen.
    fake.beforeListing = [this](const std::string&) { gate.wait(); };
    model->show(result);
    // The mode is stored outside the window and outlasts it, so it is set before the pane is
    // built, whatever was stored before.
    StorageMapView::storeMode("treemap");
    model->setPane(Pane::map);
    layOut();
    auto* map = qobject_cast<StorageMapView*>(window->detail());
    ASSERT_TRUE(map);
    ASSERT_EQ(map->shown(), map->treemap().parentWidget());
    const auto& cells = map->treemap().cells();
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[2].id, "#files") << "50 MB of the home folder's own files";
    EXPECT_FALSE(button("Back to Home Folder"));

    // A click on Code: the map follows at once and waits for the listing.
    const Treemap::Rect code = map->treemap().rects()[0];
    QTest::mouseClick(&map->treemap(), Qt::LeftButton, {},
                      QPoint(int(code.x + code.w / 2), int(code.y + code.h / 2)));
    EXPECT_EQ(model->mapPath(), "/Users/al/Code");
    layOut();
    EXPECT_TRUE(texts().contains("Measuring Code"));
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return model->treeChildren().contains("/Users/al/Code"); }));
    layOut();
    EXPECT_EQ(map->treemap().cells().front().id, "/Users/al/Code/shop");

    // The list, and the way back up through the crumbs.
    button<QAbstractButton>("List")->click();
    EXPECT_EQ(StorageMapView::storedMode(), "list");
    // Code holds 300 MB and its listing names only shop with 200, so a second line stands for the
    // other 100.
    ASSERT_EQ(map->list().lines().size(), 2u);
    EXPECT_EQ(map->list().lines()[1].name, "Files here and smaller folders");
    // The map moves into shop at once, although the fake has no listing set for that folder.
    QTest::mouseClick(&map->list(), Qt::LeftButton, {}, map->list().lineRect(0).center());
    EXPECT_EQ(model->mapPath(), "/Users/al/Code/shop");
    ASSERT_TRUE(button("Home"));
    button("Home")->click();
    EXPECT_EQ(model->mapPath(), "/Users/al");
    // Puts the mode back, so that the "list" stored above does not reach a later test.
    StorageMapView::storeMode("treemap");
}

TEST_F(OtherPanes, ExclusionsListFoldersAndLinesAndProposeThemAgain) {
    model->setPane(Pane::exclusions);
    layOut();
    EXPECT_TRUE(texts().contains("Nothing excluded"));
    model->excludeFolder("/Users/al");
    // Lies inside the folder just excluded and is still listed under its own heading, which gives
    // the pane both groups.
    model->exclude(finding("/Users/al/x", Section::caches, MB, Safety::safe, true));
    layOut();
    auto* pane = qobject_cast<ExclusionsView*>(window->detail());
    ASSERT_TRUE(pane);
    // Reads the model's display texts from top to bottom, headings included, so the tests see the
    // order as well.
    const auto shown = [pane] {
        QStringList out;
        for (int i = 0; i < pane->rows().rowCount(); ++i) out << pane->rows().index(i).data().toString();
        return out;
    };
    EXPECT_EQ(shown(),
              (QStringList{"Folders: nothing inside is proposed", "~", "Single lines", "Title /Users/al/x"}));
    // The spies start after the rows are filled and so count only what the click causes.
    QSignalSpy resets(&pane->rows(), &QAbstractItemModel::modelReset);
    QSignalSpy removals(&pane->rows(), &QAbstractItemModel::rowsRemoved);
    const QRect again = pane->delegate().buttonRect(1);  // the folder, shown as "~"
    ASSERT_FALSE(again.isEmpty());
    // Item views receive mouse events on their viewport, and the button is an area painted by the
    // delegate, not a widget to click.
    QTest::mouseClick(pane->list().viewport(), Qt::LeftButton, {}, again.center());
    layOut();
    EXPECT_TRUE(model->exclusions().folders.empty()) << "the stored path, not its home form";
    EXPECT_EQ(shown(), (QStringList{"Single lines", "Title /Users/al/x"}));
    EXPECT_EQ(resets.count(), 0) << "the rows that went are taken out, the others stay";
    // The heading "Folders" and its only row, rows 0 and 1 of four, leave together in one removal.
    EXPECT_EQ(removals.count(), 1);
    // Row 0 is now the heading "Single lines", which moved up when the folder group went.
    EXPECT_TRUE(pane->delegate().buttonRect(0).isEmpty()) << "a heading has no button";
}
