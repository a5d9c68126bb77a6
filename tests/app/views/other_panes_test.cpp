// The overview, volumes, history, storage-map and exclusions panes, offscreen in the window.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>

#include "panes/exclusions_view.hpp"
#include "panes/history_view.hpp"
#include "panes/storage_map_view.hpp"
#include "panes/treemap_view.hpp"
#include "panes/volumes_view.hpp"
#include "window_fixture.hpp"

using namespace brimvale;
using brimvale::test::finding;
using brimvale::test::resultWith;
using brimvale::test::waitUntil;

namespace {

constexpr std::int64_t MB = 1'000'000;

// The stored display mode of the map lives in a temporary folder, never in this user's settings.
class SettingsInATemporaryFolder : public testing::Environment {
  public:
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(tree_.root()));
    }

  private:
    test::TempTree tree_;
};
const auto* const settingsEnvironment = testing::AddGlobalTestEnvironment(new SettingsInATemporaryFolder);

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
        return out;
    }
    std::vector<std::string> volumeRows() const {
        std::vector<std::string> out;
        for (VolumeRow* row : window->detail()->findChildren<VolumeRow*>())
            if (row->isVisible()) out.push_back(row->volume().path);
        return out;
    }
};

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
    Finding account = finding("account:/Users/sam", Section::volumes, 0, Safety::info, false,
                              CleanAction::none, {"/Users/sam"});
    account.title = "Account sam";
    account.group = "Other accounts and shared files";
    result.findings.push_back(account);
    model->show(result);
    model->setPane(Pane::volumes);
    layOut();
    EXPECT_EQ(volumeRows(), (std::vector<std::string>{"/", "/media/USB", "/mnt/nas"}));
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
    EXPECT_EQ(fake.ejected, (std::vector<std::string>{"/media/USB"}));
    ASSERT_TRUE(model->outcomes());
    model->setOutcomes(std::nullopt);
    layOut();
    EXPECT_EQ(volumeRows().size(), 3u);
    fake.ejectAnswer = {true, std::nullopt};
    button<QToolButton>("Eject USB")->click();
    layOut();
    EXPECT_EQ(volumeRows(), (std::vector<std::string>{"/", "/mnt/nas"})) << "the ejected disk's row goes";

    // Measuring the accounts: the button waits, then the note stays beside it.
    fake.accountsAnswer = {{}, "The password dialog was cancelled."};
    button("Measure Other Accounts…")->click();
    ASSERT_TRUE(waitUntil([&] { return !model->measuringAccounts(); }));
    layOut();
    EXPECT_TRUE(texts().contains("The password dialog was cancelled."));
    EXPECT_TRUE(button("Measure Other Accounts…"));

    // Open in Map roots the map at the disk.
    button("Open in Map")->click();
    EXPECT_EQ(model->pane(), Pane::map);
    EXPECT_EQ(model->mapRoot(), "/System/Volumes/Data");
    EXPECT_EQ(model->mapRootName(), "Macintosh HD");
}
