// The monitoring pane over a fake systemctl, the window's menus, the menu-bar item's menu and the
// launch options of the application.

#include <gmock/gmock.h>

#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>

#include "clean/monitor_agent.hpp"
#include "model/codec.hpp"
#include "panes/monitor_view.hpp"
#include "platform/system_locations.hpp"
#include "shell/main_app.hpp"
#include "shell/menu_bar_item.hpp"
#include "support/fake_systemctl.hpp"
#include "util/files.hpp"
#include "widgets/switch_button.hpp"
#include "window_fixture.hpp"

using namespace brimvale;
using brimvale::test::FakeServices;
using brimvale::test::finding;
using brimvale::test::Gate;
using brimvale::test::resultWith;
using brimvale::test::settle;
using brimvale::test::TempTree;
using brimvale::test::waitUntil;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Runs the pane against a scripted systemctl and a home folder inside the temporary tree, so that
// installing the agent writes there and its commands are recorded instead of reaching the real
// service manager.
class MonitorPane : public test::WindowTest {
  protected:
    MonitorPane() {
        // Set before a test body runs, since the tests hand this same home and executable to
        // MonitorAgent themselves.
        fake.home = tree.dir("home");
        fake.executable = tree.script("Apps/brimvale", "exit 0");
    }
    // Reading the log also empties it: each call returns only the commands since the one before. A
    // bare calls() therefore serves to discard what the set-up caused.
    std::vector<std::string> calls() {
        return test::byTest([&] { return systemctl.calls(); });
    }
    // Null while another pane is in the detail area, because the cast then fails.
    MonitorView* view() const { return qobject_cast<MonitorView*>(window->detail()); }
    // Reads the file from disk and not the model, so that a change held only in memory does not
    // pass as saved.
    Settings saved() const {
        return test::byTest([&] { return Settings::load(fake.support + "/settings.json"); });
    }
    void click(QAbstractButton& button) {
        QTest::mouseClick(&button, Qt::LeftButton);
        layOut();
    }

    // Built after the base class, whose temporary tree it needs, and destroyed before it.
    test::FakeSystemctl systemctl{tree};
};

// Adds nothing to the fixture; it gives the menu tests a suite name of their own.
class WindowMenus : public test::WindowTest {};

}  // namespace

// Coming into view only shows what is installed; the user's own changes install and remove.
TEST_F(MonitorPane, ShowingRefreshesOnlyTheUsersChangesAct) {
    // Installed without the model's knowledge: the monitor setting stays false, so a switch that
    // shows on can only have learned it from the installed agent.
    ASSERT_TRUE(test::byTest([&] { return MonitorAgent::install(*fake.executable, false, fake.home); }));
    calls();
    ASSERT_FALSE(model->settings().monitor);
    model->setPane(Pane::monitor);
    layOut();
    ASSERT_TRUE(test::settle(*model));
    ASSERT_NE(view(), nullptr);
    EXPECT_TRUE(view()->monitorSwitch().isChecked()) << "the agent exists";
    EXPECT_THAT(calls(), IsEmpty()) << "showing the pane installs nothing";
    EXPECT_FALSE(std::filesystem::exists(fake.support + "/settings.json")) << "and saves nothing";

    click(view()->monitorSwitch());
    ASSERT_TRUE(test::settle(*model));
    EXPECT_FALSE(view()->monitorSwitch().isChecked());
    EXPECT_FALSE(test::byTest([&] { return MonitorAgent::isInstalled(fake.home); }));
    // Exactly these two, in this order: the timer is stopped and disabled first, then systemd
    // reads its unit files again.
    EXPECT_THAT(calls(),
                ElementsAre("--user disable --now dev.brimvale.monitor.timer", "--user daemon-reload"));
    EXPECT_FALSE(saved().monitor);

    // The schedule changed while off: saved, nothing to remove.
    view()->schedule().setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so the test emits it to stand for one.
    emit view()->schedule().activated(1);
    ASSERT_TRUE(test::settle(*model));
    EXPECT_TRUE(saved().weekly);
    EXPECT_THAT(calls(), IsEmpty());

    // Turned on when installing fails: the switch goes off again and the card says why.
    systemctl.fail("enable");
    click(view()->monitorSwitch());
    ASSERT_TRUE(test::settle(*model));
    EXPECT_FALSE(view()->monitorSwitch().isChecked());
    EXPECT_FALSE(saved().monitor);
    EXPECT_EQ(
        view()->lastCheckText(),
        "No user service manager answered: systemctl --user enable --now dev.brimvale.monitor.timer failed "
        "(status 1).");
    // The failed attempt leaves no agent behind, in line with the setting, which stays off.
    EXPECT_FALSE(test::byTest([&] { return MonitorAgent::isInstalled(fake.home); }));

    // Passing false lifts the failure, so the same click can now succeed.
    systemctl.fail("enable", false);
    click(view()->monitorSwitch());
    ASSERT_TRUE(test::settle(*model));
    EXPECT_TRUE(view()->monitorSwitch().isChecked());
    EXPECT_TRUE(test::byTest([&] { return MonitorAgent::isInstalled(fake.home); }));
    // The weekly choice was made while monitoring was off; finding a Monday schedule in the unit
    // shows that the stored setting was used when the agent was installed.
    EXPECT_THAT(test::byTest([&] { return Files::read(*MonitorAgent::path(fake.home)); }).value_or(""),
                testing::HasSubstr("OnCalendar=Mon "));
    calls();

    // Leaving and coming back acts on nothing.
    model->setPane(Pane::overview);
    model->setPane(Pane::monitor);
    layOut();
    ASSERT_TRUE(test::settle(*model));
    EXPECT_TRUE(view()->monitorSwitch().isChecked());
    EXPECT_THAT(calls(), IsEmpty());
}

// The limit moves in steps of 5 between 5 and 500: one click takes 10 to 5 and another takes 495
// to 500. At either end the button that would go further is disabled.
TEST_F(MonitorPane, LimitMenuBarAndNotifications) {
    Settings s = model->settings();
    s.thresholdGB = 10;
    model->setSettings(s);
    model->setPane(Pane::monitor);
    layOut();
    ASSERT_TRUE(test::settle(*model));
    click(view()->fewer());
    EXPECT_EQ(view()->thresholdText(), "Warn me under 5 GB free");
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(saved().thresholdGB, 5) << "each step saves";
    EXPECT_FALSE(view()->fewer().isEnabled());
    // Taken afresh, because the click has changed the model's settings and the older copy still
    // holds 10.
    s = model->settings();
    s.thresholdGB = 495;
    model->setSettings(s);
    click(view()->more());
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(saved().thresholdGB, 500);
    EXPECT_FALSE(view()->more().isEnabled());

    // The offscreen desktop has no tray: the switch cannot be used, yet shows what is stored.
    EXPECT_FALSE(view()->menuBarSwitch().isEnabled());
    EXPECT_FALSE(view()->menuBarSwitch().isChecked());
    s = model->settings();
    s.menuBar = true;
    model->setSettings(s);
    EXPECT_TRUE(view()->menuBarSwitch().isChecked());

    // The permission is not known as soon as the pane shows, so its text has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return view()->permissionText().startsWith("Not allowed yet."); }));
    EXPECT_EQ(view()->permissionButton().text(), "Allow Notifications…");
    // One button plays two parts: it asks for permission first and, once that is granted, sends a
    // test notification.
    click(view()->permissionButton());
    ASSERT_TRUE(waitUntil([&] { return view()->permissionButton().text() == "Send a Test Notification"; }));
    EXPECT_EQ(view()->permissionText(), "Allowed for Brimvale.");
    click(view()->permissionButton());
    ASSERT_TRUE(waitUntil([&] { return fake.notifier->posts.size() == 1; }));
}

TEST_F(WindowMenus, FollowTheScanAndTheResult) {
    // A missing entry is reported by its text and then counts as disabled, so the null pointer is
    // not followed.
    auto enabled = [&](const char* text) {
        QAction* entry = window->menuEntry(text);
        EXPECT_NE(entry, nullptr) << text;
        return entry && entry->isEnabled();
    };
    EXPECT_FALSE(enabled("Export Report as Markdown…"));
    EXPECT_FALSE(enabled("Export Every Line as CSV…"));
    EXPECT_TRUE(enabled("Scan Now"));
    EXPECT_FALSE(enabled("Cancel Scan"));

    // Holds the scan in its running state until the menu entries have been checked; without it the
    // scan could finish before they are looked at. The scan captures the gate by reference, so the
    // gate has to outlive it.
    Gate gate;
    fake.queueScan([&gate](ScanProgress&) {
        gate.wait();
        return resultWith({finding("a", Section::caches, 10, Safety::safe, true)});
    });
    window->menuEntry("Scan Now")->trigger();
    EXPECT_FALSE(enabled("Scan Now"));
    EXPECT_TRUE(enabled("Cancel Scan"));
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return model->phase() == AppModel::Phase::ready; }));
    EXPECT_TRUE(enabled("Export Report as Markdown…"));
    // The finding comes preselected, which gives "Deselect Everything" something to clear.
    EXPECT_FALSE(model->selected().empty());
    window->menuEntry("Deselect Everything")->trigger();
    EXPECT_TRUE(model->selected().empty());
}

// The launch options come with the window each time it comes up after being closed (from the
// menu-bar item, say), and not when it is only brought to the front.
TEST(MainAppTest, LaunchOptionsApplyEachTimeTheWindowComesUpAndTheMenuBarMenuActs) {
    TempTree tree;
    FakeServices fake(tree.path("support"));
    // Holds a single finding, so that a loaded result can be told from the empty one shown later.
    const std::string saved = tree.file(
        "r.json",
        ScanResults::toJsonText(resultWith({finding("a", Section::caches, 1, Safety::safe, true)})));
    {
        MainApp app(fake.services(), {"brimvale", "--pane", "log", "--scan", "--load", saved}, false);
        EXPECT_EQ(app.model().pane(), Pane::overview) << "nothing before the window shows";
        app.openWindow();
        EXPECT_EQ(app.model().pane(), Pane::log);
        // Both the scan and the load were started by the options; they have to be over before the
        // state is changed by hand.
        ASSERT_TRUE(settle(app.model()));
        EXPECT_EQ(fake.scansStarted(), 1);
        // Moves the model away from what the options ask for. Had openWindow() applied them again,
        // the pane would be the log, the scan count 2 and the findings no longer empty.
        app.model().setPane(Pane::history);
        app.model().show(resultWith({}));
        app.openWindow();  // shown already: brought to the front only
        EXPECT_EQ(app.model().pane(), Pane::history);
        EXPECT_EQ(fake.scansStarted(), 1);
        EXPECT_TRUE(app.model().findings().empty());

        // Closing ends neither the application nor its model, so the next opening counts as the
        // window coming up anew.
        app.window().close();
        app.openWindow();
        // The saved result is read off the main thread; the scan's own may take its place after.
        ASSERT_TRUE(test::waitUntil([&] { return app.model().readOnly(); }));
        EXPECT_TRUE(app.window().isVisible());
        EXPECT_EQ(app.model().pane(), Pane::log);
        EXPECT_EQ(app.model().findings().size(), 1u) << "the saved result is loaded again";
        EXPECT_TRUE(app.model().readOnly());
        ASSERT_TRUE(settle(app.model()));
        EXPECT_EQ(fake.scansStarted(), 2) << "the scan ran again (the load then took its place)";
        EXPECT_FALSE(app.menuBarItem().shown()) << "no tray here";
        app.window().close();
    }

    // The menu the tray icon would show, built and used without a tray.
    AppModel model(fake.services());
    EXPECT_TRUE(test::settle(model)) << "the stores are read";
    int opened = 0;
    QMenu menu;
    MenuBarItem::fill(menu, model, {[&] { ++opened; }, [] {}});
    std::vector<std::string> entries;
    for (QAction* a : menu.actions())
        if (!a->isSeparator()) entries.push_back(a->text().toStdString() + (a->isEnabled() ? "" : " (off)"));
    // The first two entries only inform and are disabled; the others can be triggered.
    EXPECT_THAT(entries, ElementsAre("120 GB free of 500 GB (off)", "No scan yet (off)", "Open Brimvale",
                                     "Scan Now", "Refresh Free Space", "Quit Brimvale"));
    // The model still holds the 120 GB it read earlier and learns of the 90 GB only through the
    // refresh.
    fake.volume.free = 90'000'000'000;
    for (QAction* a : menu.actions())
        if (a->text() == "Refresh Free Space") a->trigger();
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.volume().free, 90'000'000'000);
    for (QAction* a : menu.actions())
        if (a->text() == "Scan Now") a->trigger();
    // "Open Brimvale" was not triggered, so this one opening came from using the other entries.
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(model.phase(), AppModel::Phase::scanning);
    // Lets the scan end before the menu, the model and the fake services go out of scope.
    ASSERT_TRUE(settle(model));
}
