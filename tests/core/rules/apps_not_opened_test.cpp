/*
 * Checks how ScanRules::appsNotOpened turns a list of installed applications into findings. The
 * tests build AppInfo values with app(), pass in a home path and a clock that are constants, and
 * compare the findings with literal values. Ages therefore depend only on kNow and sizes only on
 * the numbers handed in, so the outcome does not shift with the machine or the day.
 */
#include <gtest/gtest.h>

#include "model/format.hpp"
#include "scan/scan_rules.hpp"

using namespace brimvale;

namespace {

constexpr std::int64_t kDay = 86'400;
const Date kNow{1'750'000'000};
const std::string kHome = "/fixture/home";  // the rule reads no disk

// The identifier and the path are both derived from the name, so "Ghost" becomes
// "/Applications/Ghost.app", which the expectations spell out. Protection is not set here; a test
// that needs it changes the returned value.
AppInfo app(std::string name, std::int64_t bytes, std::optional<Date> lastUsed,
            std::vector<RelatedFile> related = {}) {
    AppInfo a;
    a.name = name;
    a.bundleID = "com.example." + name;
    a.path = "/Applications/" + name + ".app";
    a.bytes = bytes;
    a.lastUsed = lastUsed;
    a.related = std::move(related);
    return a;
}

TEST(AppsNotOpened, AnAppUnusedForSixMonthsGoesWithItsFilesInHome) {
    // Only the first path lies under kHome. The sentence in the detail counts all three files, 3 +
    // 2 + 1 = 6 MB, while paths and bytes take just the one in home: 40 + 3 = 43 MB.
    const std::vector<RelatedFile> related = {
        {kHome + "/Library/Caches/com.example.Paint", 3'000'000, "Cache"},
        {"/Library/Application Support/Paint", 2'000'000, "Support"},
        {"/Library/LaunchDaemons/paint.plist", 1'000'000, "Startup"}};
    auto found =
        ScanRules::appsNotOpened({app("Paint", 40'000'000, kNow - 181 * kDay, related)}, kHome, kNow);

    ASSERT_EQ(found.size(), 1u);
    const Finding& f = found[0];
    EXPECT_EQ(f.id, "app:/Applications/Paint.app");
    EXPECT_EQ(f.section, Section::applications);
    EXPECT_EQ(f.group, "Not opened in six months");
    EXPECT_EQ(f.title, "Paint");
    EXPECT_EQ(f.detail, "Last opened 6 months ago. Removes the application and 1 related item (" +
                            Format::bytes(6'000'000) + " of data, caches and settings).");
    EXPECT_EQ(f.paths, (std::vector<std::string>{"/Applications/Paint.app",
                                                 kHome + "/Library/Caches/com.example.Paint"}));
    EXPECT_EQ(f.bytes, 43'000'000);
    EXPECT_EQ(f.safety, Safety::review);
    EXPECT_EQ(f.action, CleanAction::trash);
    EXPECT_EQ(f.lastUsed, kNow - 181 * kDay);
    EXPECT_TRUE(f.inPlan);
    EXPECT_EQ(f.app, "/Applications/Paint.app");
}

TEST(AppsNotOpened, AnAppNeverOpenedIsShownButNotPlanned) {
    // Without a date there is no age to compare, so the application gets a group of its own and
    // stays out of the plan whatever its size.
    auto found = ScanRules::appsNotOpened({app("Ghost", 30'000'000, std::nullopt)}, kHome, kNow);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].group, "No record of ever being opened");
    EXPECT_EQ(
        found[0].detail,
        "macOS has no last-opened date for it: never opened, or opened only by another program. Removes the "
        "application and 0 related items (0 KB of data, caches and settings).");
    EXPECT_FALSE(found[0].lastUsed);
    EXPECT_FALSE(found[0].inPlan);
    EXPECT_EQ(found[0].safety, Safety::review);
    EXPECT_EQ(found[0].app, "/Applications/Ghost.app");
}

TEST(AppsNotOpened, SizeAgeAndProtectionEdges) {
    // At 900 MB and 900 days this one passes both limits, so the protected flag alone keeps it
    // out.
    AppInfo system = app("System", 900'000'000, kNow - 900 * kDay);
    system.isProtected = true;
    const std::vector<RelatedFile> elsewhere = {{"/Library/Application Support/A", 6'000'000, "Support"}};
    // The limits are 20,000,000 bytes, inclusive, and 180 days, exclusive: exactly 180 days is
    // left out and one second more is taken.
    const std::vector<AppInfo> apps = {
        system,
        app("Considered", 15'000'000, kNow - 200 * kDay,
            elsewhere),  // 21 MB in all, the related part elsewhere
        app("Short", 19'999'999, kNow - 200 * kDay),
        app("AtSize", 20'000'000, kNow - 200 * kDay),
        app("Recent", 50'000'000, kNow - 179 * kDay),
        app("AtCutoff", 50'000'000, kNow - 180 * kDay),
        app("PastCutoff", 50'000'000, kNow - 180 * kDay - 1),
    };
    auto found = ScanRules::appsNotOpened(apps, kHome, kNow);

    // Comparing whole vectors also fixes the order: 15, 20 and 50 MB come back as they went in,
    // not largest first.
    std::vector<std::string> titles;
    for (const Finding& f : found) titles.push_back(f.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Considered", "AtSize", "PastCutoff"}));
    const Finding& considered = found[0];
    EXPECT_EQ(considered.bytes, 15'000'000);  // only what lies in the home folder goes with it
    EXPECT_EQ(considered.paths, std::vector<std::string>{"/Applications/Considered.app"});
    EXPECT_TRUE(considered.detail.ends_with("0 related items (" + Format::bytes(6'000'000) +
                                            " of data, caches and settings)."));
}

}  // namespace
