// A scan with the application scanners of the standard table, over a fixture home and fixture
// system folders: the home walk fills the size index, then discovery, the installed identifiers,
// the related files with the leftovers, and the startup items.

#include <gtest/gtest.h>

#include <algorithm>

#include "driver/scanner.hpp"
#include "fixture.hpp"
#include "scan/progress.hpp"

using namespace brimvale;

TEST(AppScan, ListsApplicationsLeftoversAndStartupItems) {
    test::FakeMac mac;
    const std::string example =
        mac.bundle("Applications/Example.app", {{"CFBundleIdentifier", "com.example.App"},
                                                {"CFBundleName", "Example"},
                                                {"CFBundleShortVersionString", "3.1"}});
    // The 400'000 bytes make Example the largest of the listed applications, which the checks on
    // apps[0] below depend on.
    mac.t.filled("Applications/Example.app/Contents/MacOS/Example", 400'000);
    // A real file, so that the launch agent further down points to a program that exists and is
    // not reported as broken.
    const std::string helper = mac.t.file("Applications/Example.app/Contents/MacOS/helper");
    // A bundle nested inside another. The count of three applications below holds only if neither
    // this one nor Calculator in the system folder is listed.
    mac.bundle("Applications/Example.app/Contents/Library/LoginItems/Helper.app", "com.example.app.helper");
    mac.bundle("Applications/Safari.app", "com.apple.Safari");
    mac.bundle("home/Applications/Tool.app", "org.tool.tool");
    mac.bundle("System/Applications/Calculator.app", "com.apple.calculator");

    // Example declares com.example.App, with a capital. This folder must still become its cache,
    // so identifiers are compared without regard to case.
    mac.t.filled("home/Library/Caches/com.example.app/cache.db", 30'000);
    // Carries the application's name instead of its identifier, so it covers the match by name.
    mac.t.filled("home/Library/Application Support/Example/data", 20'000);
    mac.t.filled("home/Library/Caches/com.apple.Safari/blob", 10'000);
    // Shares its identifier with the cache folder below. The two must merge into one leftover of
    // at least 300'000 + 10'000 = 310'000 bytes.
    mac.t.filled("home/Library/Preferences/com.removed.tool.plist", 300'000);
    mac.t.age("home/Library/Preferences/com.removed.tool.plist", 60 * 86'400);
    mac.t.filled("home/Library/Caches/com.removed.tool/c", 10'000);
    mac.t.age("home/Library/Caches/com.removed.tool", 60 * 86'400);
    // As old and as large as the removed tool's preferences, so only the com.example prefix it
    // shares with Example keeps it out of the leftovers.
    mac.t.filled("home/Library/Caches/com.example.helper/c", 300'000);  // a publisher still installed
    mac.t.age("home/Library/Caches/com.example.helper", 60 * 86'400);
    mac.plist("home/Library/LaunchAgents/com.example.app.helper.plist",
              {{"Label", "com.example.app.helper"}, {"Program", helper}, {"RunAtLoad", true}});
    // Only the path is built and no file is put there, which makes the daemon a broken one.
    const std::string gone = mac.t.path("Library/PrivilegedHelperTools/com.removed.daemon");
    mac.plist("Library/LaunchDaemons/com.removed.daemon.plist",
              {{"Label", "com.removed.daemon"}, {"Program", gone}});

    // Starting from an empty table keeps the other scanners out, so the section check after the
    // scan can demand that each finding is a leftover or a startup item.
    ScannerTable table = ScannerTable::nothing();
    const ScannerTable standard = ScannerTable::standard();
    table.homeFolder = [&](platform::MountGate&) { return std::optional<std::string>(mac.home); };
    // A fixed answer in place of a real Homebrew lookup. Tool.app gets its source and its token
    // from this pair.
    table.caskApps = [](const MountPoints&) { return ScannerTable::CaskApps{{"Tool.app", "tool"}}; };
    table.discoverApps = standard.discoverApps;
    table.installedIdentifiers = standard.installedIdentifiers;
    table.attach = standard.attach;
    table.startup = standard.startup;

    ScanProgress progress;
    const ScanResult result = Scanner(progress, table).scan();
    const std::vector<AppInfo>& apps = result.apps;
    std::vector<Finding> leftovers, startup;
    for (const Finding& f : result.findings) {
        if (f.section == Section::leftovers) leftovers.push_back(f);
        if (f.section == Section::startup) startup.push_back(f);
    }
    // Fails if a finding of some third section slips in.
    EXPECT_EQ(leftovers.size() + startup.size(), result.findings.size());

    // An assertion, not an expectation, because the lines after it index into the list.
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].name, "Example");  // largest first
    EXPECT_EQ(apps[0].path, example);
    EXPECT_EQ(apps[0].version, "3.1");
    EXPECT_GE(apps[0].bytes, 400'000);
    EXPECT_EQ(apps[0].source, AppSource::other);
    std::vector<std::string> related;
    for (const auto& r : apps[0].related) related.push_back(r.kind);
    EXPECT_EQ(related, (std::vector<std::string>{"Cache", "Application data", "Launch agent"}));
    EXPECT_GE(apps[0].related[0].bytes, 30'000);

    const auto safari =
        std::find_if(apps.begin(), apps.end(), [](const AppInfo& a) { return a.name == "Safari"; });
    ASSERT_NE(safari, apps.end());
    EXPECT_EQ(safari->source, AppSource::system);
    EXPECT_TRUE(safari->isProtected);
    // The Safari cache made above belongs to a protected application: it is neither listed here
    // nor counted as a leftover.
    EXPECT_TRUE(safari->related.empty());
    const auto tool =
        std::find_if(apps.begin(), apps.end(), [](const AppInfo& a) { return a.name == "Tool"; });
    ASSERT_NE(tool, apps.end());
    EXPECT_EQ(tool->source, AppSource::homebrew);
    EXPECT_EQ(tool->caskToken, "tool");

    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_EQ(leftovers[0].id, "orphan:com.removed.tool");
    EXPECT_EQ(leftovers[0].detail,
              "2 items: cache, preferences. No installed application has this identifier or publisher.");
    EXPECT_GE(leftovers[0].bytes, 310'000);
    // Leftovers are reported but not selected for removal by default.
    EXPECT_FALSE(leftovers[0].inPlan);

    ASSERT_EQ(startup.size(), 2u);
    EXPECT_EQ(startup[0].title, "com.example.app.helper");
    EXPECT_EQ(startup[0].detail,
              "Example, runs at start. Runs " + helper + ". Removing it takes effect at the next login.");
    EXPECT_EQ(startup[1].title, "com.removed.daemon");
    EXPECT_EQ(startup[1].group, "Broken: the program is gone");
}
