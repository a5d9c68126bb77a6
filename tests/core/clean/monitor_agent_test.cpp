// The background-check agent: its two units, how they are loaded and removed through a fake
// systemctl, and the wording of the low-space warning.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "clean/monitor_agent.hpp"
#include "platform/shell.hpp"
#include "platform/system_locations.hpp"
#include "support/fake_systemctl.hpp"
#include "support/lines.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
using brimvale::test::TempTree;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

class Agent : public ::testing::Test {
  protected:
    TempTree tree;
    std::string home = tree.dir("home");
    std::string program = tree.file("Apps/brimvale");
    test::FakeSystemctl systemctl{tree};

    std::vector<std::string> calls() { return systemctl.calls(); }
    std::string units() const { return home + "/.config/systemd/user/dev.brimvale.monitor"; }
};

TEST_F(Agent, InstallWritesLoadsAndReplacesTheAgent) {
    ASSERT_TRUE(MonitorAgent::install(program, false, home));
    EXPECT_THAT(calls(),
                ElementsAre("--user daemon-reload", "--user enable --now dev.brimvale.monitor.timer"));
    EXPECT_EQ(MonitorAgent::path(home), units() + ".timer");
    EXPECT_TRUE(MonitorAgent::isInstalled(home));
    EXPECT_THAT(Files::read(units() + ".timer").value_or(""), HasSubstr("OnCalendar=*-*-* 13:10:00\n"));
    EXPECT_THAT(Files::read(units() + ".service").value_or(""),
                HasSubstr("ExecStart=\"" + program + "\" --background-check\n"));

    // Installing again unloads the old agent first and leaves one pair of units.
    ASSERT_TRUE(MonitorAgent::install(program, true, home));
    EXPECT_THAT(calls(),
                ElementsAre("--user disable --now dev.brimvale.monitor.timer", "--user daemon-reload",
                            "--user daemon-reload", "--user enable --now dev.brimvale.monitor.timer"));
    EXPECT_THAT(Files::read(units() + ".timer").value_or(""), HasSubstr("OnCalendar=Mon *-*-* 13:10:00\n"));
    EXPECT_EQ(Files::listSorted(home + "/.config/systemd/user"),
              (std::vector<std::string>{"dev.brimvale.monitor.service", "dev.brimvale.monitor.timer"}));

    MonitorAgent::uninstall(home);
    EXPECT_THAT(calls(),
                ElementsAre("--user disable --now dev.brimvale.monitor.timer", "--user daemon-reload"));
    EXPECT_FALSE(MonitorAgent::isInstalled(home));
    EXPECT_TRUE(Files::list(home + "/.config/systemd/user").empty());
    MonitorAgent::uninstall(home);  // nothing there: nothing to ask
    EXPECT_THAT(calls(), IsEmpty());
}

// A failed install leaves no agent behind, and says what failed.
TEST_F(Agent, AFailedInstallLeavesNoAgentBehind) {
    systemctl.fail("enable");
    EXPECT_EQ(MonitorAgent::install(program, false, home).failure,
              "No user service manager answered: systemctl --user enable --now dev.brimvale.monitor.timer "
              "failed (status 1).");
    EXPECT_THAT(calls(),
                ElementsAre("--user daemon-reload", "--user enable --now dev.brimvale.monitor.timer",
                            "--user disable --now dev.brimvale.monitor.timer", "--user daemon-reload"));
    EXPECT_FALSE(MonitorAgent::isInstalled(home));
    EXPECT_TRUE(Files::list(home + "/.config/systemd/user").empty());

    // No service manager at all.
    std::filesystem::remove(tree.path("bin/systemctl"));
    EXPECT_EQ(MonitorAgent::install(program, false, home).failure,
              "No user service manager answered: systemctl is not installed.");
    EXPECT_FALSE(MonitorAgent::isInstalled(home));

    // No home folder, or a program path systemd cannot start: nothing is written or run.
    tree.script("bin/systemctl", "echo \"$*\" >> '" + tree.path("calls") + "'");
    EXPECT_EQ(MonitorAgent::install(program, false, std::nullopt).failure,
              "There is no home folder to hold the background agent.");
    EXPECT_FALSE(MonitorAgent::isInstalled(std::nullopt));
    EXPECT_EQ(MonitorAgent::path(std::nullopt), std::nullopt);
    EXPECT_EQ(MonitorAgent::install(program + "\"", false, home).failure,
              "systemd cannot start Brimvale from where it is: " + program + "\".");
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_FALSE(MonitorAgent::isInstalled(home));
}

// Where no user service manager answers, a failed install takes away the folders it made for its
// units, and only those: a folder that was there before stays, and so does one that took the place
// of a folder it made.
TEST_F(Agent, AFailedInstallRemovesTheFoldersItMade) {
    systemctl.fail("daemon-reload");
    const auto listing = [&] {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
            out.push_back(entry.path().string().substr(home.size()));
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_FALSE(MonitorAgent::install(program, false, home));
    EXPECT_THAT(listing(), IsEmpty()) << "nothing made stays";

    tree.dir("home/.config/app");
    EXPECT_FALSE(MonitorAgent::install(program, false, home));
    EXPECT_EQ(listing(), (std::vector<std::string>{"/.config", "/.config/app"}));

    // Made by the install, then replaced by another folder while it runs (made before the old one
    // goes, so that it cannot take the old one's inode): not the folder it made, so it stays.
    std::filesystem::remove_all(home + "/.config");
    const std::string config = home + "/.config";
    tree.script("bin/systemctl", "[ -e '" + tree.path("swapped") + "' ] && exit 1\n: > '" +
                                     tree.path("swapped") + "'\n/bin/mkdir -p '" + config +
                                     "/other/user'\n/bin/rm -rf '" + config + "/systemd'\n/bin/mv '" +
                                     config + "/other' '" + config + "/systemd'\nexit 1");
    EXPECT_FALSE(MonitorAgent::install(program, false, home));
    EXPECT_EQ(listing(), (std::vector<std::string>{"/.config", "/.config/systemd", "/.config/systemd/user"}));
}

// The folders an install makes are the user's alone, as configuration folders are.
TEST_F(Agent, TheFoldersAnInstallMakesAreTheUsersAlone) {
    ASSERT_TRUE(MonitorAgent::install(program, false, home));
    for (const char* folder : {"/.config", "/.config/systemd", "/.config/systemd/user"})
        EXPECT_EQ(std::filesystem::status(home + folder).permissions(), std::filesystem::perms::owner_all)
            << folder;
}

TEST(AgentUnits, ProgramPathsSystemdCanAndCannotStart) {
    const std::optional<MonitorAgent::Units> odd =
        MonitorAgent::units("/Apps/My Tools/Brim 100%/b$x;*", false);
    ASSERT_TRUE(odd);
    EXPECT_THAT(odd->service,
                HasSubstr("ExecStart=\"/Apps/My Tools/Brim 100%%/b$x;*\" --background-check\n"));
    for (const std::string bad : {"brimvale", "/Apps/../brimvale", "/Apps//brimvale", "/Apps/a\nb",
                                  "/Apps/a\"b", "/Apps/a\\b", "/Apps/a'b", "/Apps/a\tb", "/Apps/\xff", ""})
        EXPECT_EQ(MonitorAgent::units(bad, false), std::nullopt) << bad;
}

// The units as systemd itself reads them, where its checker can run here.
TEST(AgentUnits, SystemdAcceptsTheUnits) {
    const std::optional<std::string> analyze = Shell::which("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed";
    TempTree tree;
    const std::string probe =
        tree.file("probe/probe.service", "[Service]\nType=oneshot\nExecStart=/bin/true\n");
    if (!Shell::run({*analyze, "verify", probe}, 60).ok()) GTEST_SKIP() << "systemd-analyze cannot run here";

    const std::string program = tree.script("Apps/My Tools/Brim 100%h $HOME/brimvale", "exit 0");
    for (bool weekly : {false, true}) {
        const std::optional<MonitorAgent::Units> units = MonitorAgent::units(program, weekly);
        ASSERT_TRUE(units);
        const std::string service = tree.file("units/dev.brimvale.monitor.service", units->service);
        const std::string timer = tree.file("units/dev.brimvale.monitor.timer", units->timer);
        const Shell::Output out = Shell::run({*analyze, "verify", service, timer}, 60);
        EXPECT_EQ(out.status, 0) << out.stderr;
        EXPECT_EQ(out.stderr, "");
    }
}

TEST(AgentWarning, WhenAndHowTheWarningReads) {
    const std::int64_t limit = 20'000'000'000;
    EXPECT_EQ(MonitorAgent::warning(limit, 20, 5'000'000'000, std::nullopt), std::nullopt);
    EXPECT_EQ(
        MonitorAgent::warning(limit - 1, 20, 5'000'000'000, std::nullopt),
        (MonitorAgent::Warning{"20 GB free on this Mac",
                               "Under your 20 GB limit. 5 GB of caches and build products can go safely."}));
    EXPECT_EQ(MonitorAgent::warning(3'500'000'000, 20, 0, MonitorAgent::Preset{"Weekend", 0})->body,
              "Under your 20 GB limit. 0 KB of caches and build products can go safely.");
    EXPECT_EQ(
        MonitorAgent::warning(3'500'000'000, 20, 0, MonitorAgent::Preset{"Weekend", 1'250'000'000})->body,
        "Under your 20 GB limit. Your selection \"Weekend\" would free 1.25 GB.");
}

}  // namespace
