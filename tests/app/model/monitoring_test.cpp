// Switching the background check on and off through a fake systemctl, and what the monitoring
// fields show after a background check and a permission request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "clean/monitor_agent.hpp"
#include "platform/system_locations.hpp"
#include "support/app/model_fixture.hpp"
#include "support/fake_systemctl.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
using brimvale::test::FakeServices;
using brimvale::test::settle;
using brimvale::test::TempTree;
using brimvale::test::waitUntil;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The agent's files are really written, into a home folder in the temporary tree, while systemctl
// is a fake that records its arguments. A test can therefore check the files, the commands and the
// saved settings separately.
class Monitoring : public testing::Test {
  protected:
    // The home folder and the program path are set before the model is built and reads its stores.
    Monitoring() {
        fake.home = tree.dir("home");
        fake.executable = tree.script("Apps/brimvale", "exit 0");
        model = std::make_unique<AppModel>(fake.services());
        EXPECT_TRUE(test::settle(*model)) << "the stores are read";
    }
    // Runs before the members are destroyed, so background work can finish while the tree and the
    // fakes still exist.
    ~Monitoring() override { EXPECT_TRUE(settle(*model)); }

    // Returns the commands recorded since the previous call and starts afresh, so a call whose
    // result is dropped serves to clear the record.
    std::vector<std::string> calls() {
        return test::byTest([&] { return systemctl.calls(); });
    }
    // Changing the settings does not install anything by itself; applyMonitoring acts on them. A
    // failed assertion here only leaves this helper, and the test goes on.
    void switchTo(bool monitor, bool weekly = false) {
        Settings s = model->settings();
        s.monitor = monitor;
        s.weekly = weekly;
        model->setSettings(s);
        model->applyMonitoring();
        ASSERT_TRUE(test::settle(*model));
    }
    // Read back from the file, so it shows what was saved and not what the model holds in memory.
    Settings saved() const {
        return test::byTest([&] { return Settings::load(fake.support + "/settings.json"); });
    }
    bool installed() const {
        return test::byTest([&] { return MonitorAgent::isInstalled(fake.home); });
    }

    TempTree tree;
    test::FakeSystemctl systemctl{tree};
    FakeServices fake{tree.path("support")};
    std::unique_ptr<AppModel> model;
};

}  // namespace

TEST_F(Monitoring, OnInstallsTheAgentOffRemovesIt) {
    switchTo(true, true);
    EXPECT_TRUE(installed());
    // The reload comes first because the service manager has to read the new unit files before it
    // can enable the timer.
    EXPECT_THAT(calls(),
                ElementsAre("--user daemon-reload", "--user enable --now dev.brimvale.monitor.timer"));
    EXPECT_TRUE(saved().monitor);
    EXPECT_TRUE(saved().weekly);
    // The weekly choice puts a weekday into the timer's calendar line.
    EXPECT_THAT(test::byTest([&] { return Files::read(*model->agentPath()); }).value_or(""),
                testing::HasSubstr("OnCalendar=Mon "));
    EXPECT_EQ(model->agentPath(), fake.home + "/.config/systemd/user/dev.brimvale.monitor.timer");

    switchTo(false, true);
    EXPECT_FALSE(installed());
    // The other way round from installing: the timer is stopped and disabled while its unit is
    // still known, and the reload then makes the manager forget it.
    EXPECT_THAT(calls(),
                ElementsAre("--user disable --now dev.brimvale.monitor.timer", "--user daemon-reload"));
    EXPECT_FALSE(saved().monitor);

    // The schedule changed while monitoring is off: saved, nothing to remove.
    switchTo(false, false);
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_FALSE(saved().weekly);
}

TEST_F(Monitoring, AFailedInstallTurnsTheSwitchOffAndSaysWhy) {
    // The order counts: the second case takes the program path away and nothing puts it back, so
    // it has to be last.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"the service manager refuses",
         "No user service manager answered: systemctl --user enable --now dev.brimvale.monitor.timer failed "
         "(status 1)."},
        {"no executable path", AppModel::agentWithoutProgramNote},
    };
    for (const auto& [why, note] : cases) {
        if (std::string(why) == "no executable path") {
            fake.executable.reset();
            // Lets enable succeed again, so the missing program path is the only reason left for
            // the failure.
            systemctl.fail("enable", false);
        } else {
            systemctl.fail("enable");
        }
        // Each round starts with the switch off, since the failure in the round before turned it
        // off.
        switchTo(true);
        EXPECT_FALSE(model->settings().monitor) << why;
        EXPECT_EQ(model->settings().lastCheckNote, note) << why;
        EXPECT_FALSE(saved().monitor) << why;
        EXPECT_EQ(saved().lastCheckNote, note) << why;
        EXPECT_FALSE(installed()) << why;
        // A failed install must leave no unit files behind, or the agent would seem to be half
        // there.
        EXPECT_TRUE(test::byTest([&] { return Files::list(fake.home + "/.config/systemd/user"); }).empty())
            << why;
        calls();
    }
}

TEST_F(Monitoring, RefreshShowsTheLastCheckAndTheAgentWithoutSavingOrActing) {
    // Installed behind the model's back, so only looking at the agent can tell the model that
    // monitoring is on.
    ASSERT_TRUE(test::byTest([&] { return MonitorAgent::install(*fake.executable, false, fake.home); }));
    // Drops the commands of that install, so the empty list further down speaks for the refresh
    // alone.
    calls();
    // An unsaved edit in the window, then a background check writes its fields.
    Settings edited = model->settings();
    edited.thresholdGB = 120;
    model->setSettings(edited);
    // Saved without the edited threshold. A refresh that took over the whole file would lose the
    // 120 from the window, so only the fields of the check may be copied.
    Settings checked;
    checked.lastCheck = Date{1'750'000'000};
    checked.lastCheckNote = "40 GB free, 2 GB safe to clean.";
    test::byTest([&] { return checked.save(fake.support + "/settings.json"); });
    // Kept to compare the whole text after the refresh, which shows that nothing was written.
    const std::string file =
        test::byTest([&] { return Files::read(fake.support + "/settings.json"); }).value_or("");

    EXPECT_EQ(model->notifications(), "unknown");
    model->refreshMonitoring();
    ASSERT_TRUE(test::settle(*model));
    EXPECT_TRUE(model->settings().monitor) << "the agent exists";
    EXPECT_EQ(model->settings().lastCheck, Date{1'750'000'000});
    EXPECT_EQ(model->settings().lastCheckNote, "40 GB free, 2 GB safe to clean.");
    EXPECT_EQ(model->settings().thresholdGB, 120);
    EXPECT_EQ(test::byTest([&] { return Files::read(fake.support + "/settings.json"); }).value_or(""), file)
        << "nothing saved";
    EXPECT_THAT(calls(), IsEmpty()) << "nothing installed or removed";
    // The permission state arrives separately from the settings. It goes from unknown to not asked
    // with the refresh, and to allowed only after the request.
    ASSERT_TRUE(waitUntil([&] { return model->notifications() == "not asked"; }));

    model->allowNotifications();
    ASSERT_TRUE(waitUntil([&] { return model->notifications() == "allowed"; }));
    EXPECT_EQ(fake.notifier->requests, 1);
    model->sendTestNotification();
    ASSERT_TRUE(waitUntil([&] { return fake.notifier->posts.size() == 1; }));
    EXPECT_EQ(
        fake.notifier->posts[0],
        std::make_pair(std::string("Brimvale"), std::string("This is how a low-space warning arrives.")));
}
