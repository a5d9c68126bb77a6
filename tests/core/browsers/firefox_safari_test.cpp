/*
 * Builds fake browser folders in a temporary home, gives them sizes in a SizeIndex and checks the
 * findings BrowserScanner makes of them. The folders and sizes must be in place before a scan,
 * since each scan's result is compared with what was planted up to that point. Sizes sit on or one
 * byte under the limits, so a shifted limit shows as a missing finding or a changed plan flag. The
 * last test runs the combined scan and checks browser order and the application attached to each
 * finding.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/system_locations.hpp"
#include "scanners/browser_scanner.hpp"
#include "support/index_fixture.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;

namespace {

// Decimal megabytes, so 5 * MB - 1 is 4,999,999 bytes, one below a round limit.
constexpr std::int64_t MB = 1'000'000;

// The members are initialised in declaration order and build on each other: home needs tree, and
// both Firefox paths need home. Keep that order when adding fields. GoogleTest constructs a new
// fixture for each test, so no folder or size carries over.
class BrowserHome : public ::testing::Test {
  protected:
    test::TempTree tree;
    std::string home = tree.dir("home");
    std::string profiles = home + "/Library/Application Support/Firefox/Profiles";
    std::string firefoxCaches = home + "/Library/Caches/Firefox/Profiles";
    SizeIndex index;

    // Hands back the folder's path, so a test can plant a folder and build its subfolders from the
    // result.
    std::string sized(const std::string& path, std::int64_t bytes) {
        return test::sizedFolder(tree, index, path, bytes);
    }
};

TEST_F(BrowserHome, FirefoxProfilesByNameWithTheirParts) {
    // Names chosen for the title rule: "x.y.z" loses only its first part and shows as "y.z",
    // "plain" has no dot and stays whole, and "trailing." shows as "trailing" because nothing
    // follows its dot. ".hidden" must give no finding.
    for (const char* name : {"x.y.z", "abcd1234.default-release", "plain", ".hidden", "trailing."})
        sized(profiles + "/" + name, 6 * MB);
    const std::string main = profiles + "/abcd1234.default-release";
    // Replaces the 6 MB the loop gave this profile.
    index.store(main, DirStat{60 * MB, 1});
    sized(main + "/storage/default", 20 * MB);
    sized(main + "/extensions", 50 * MB);
    sized(firefoxCaches + "/abcd1234.default-release/cache2", 40 * MB);
    sized(firefoxCaches + "/abcd1234.default-release/thumbnails", 10 * MB);
    tree.file("home/Library/Application Support/Firefox/Profiles/abcd1234.default-release/places.sqlite",
              "db");
    // Small profile, large caches elsewhere: nothing.
    sized(profiles + "/small", 5 * MB - 1);
    // The caches alone would be large enough to report; the profile's own size, one byte under 5
    // MB, is what rules it out.
    sized(firefoxCaches + "/small/cache2", 90 * MB);

    const std::vector<Finding> found = BrowserScanner::firefox(home, index, std::nullopt);
    std::vector<std::string> titles;
    for (const Finding& f : found) titles.push_back(f.title);
    // Comparing the full list also proves absence: the four other profiles have neither caches nor
    // site data, so each gives just its whole-profile finding.
    EXPECT_EQ(titles,
              (std::vector<std::string>{
                  "Firefox, default-release: the whole profile", "Firefox, default-release: caches",
                  "Firefox, default-release: what web sites stored", "Firefox, plain: the whole profile",
                  "Firefox, trailing: the whole profile", "Firefox, y.z: the whole profile"}));

    const Finding& whole = found[0];
    EXPECT_EQ(whole.id, "browser:" + main);
    EXPECT_TRUE(whole.lastUsed);
    // Parts are listed largest first, not in the order they were planted.
    EXPECT_EQ(whole.breakdown,
              (std::vector<Part>{{"Extensions", 50 * MB}, {"What web sites stored", 20 * MB}}));
    EXPECT_EQ(
        whole.detail,
        "Everything Firefox keeps for this profile. Last used today. The chart button shows what fills it.");
    const Finding& caches = found[1];
    EXPECT_EQ(caches.id, "browser-cache:" + main);
    // 40 MB of cache2 plus 10 MB of thumbnails, both from the separate caches folder.
    EXPECT_EQ(caches.bytes, 50 * MB);
    EXPECT_TRUE(caches.inPlan);
    EXPECT_EQ(caches.paths,
              (std::vector<std::string>{firefoxCaches + "/abcd1234.default-release/cache2",
                                        firefoxCaches + "/abcd1234.default-release/thumbnails"}));
    EXPECT_EQ(found[2].safety, Safety::review);
    EXPECT_EQ(found[2].action, CleanAction::deleteContents);
    // This profile has no places.sqlite, hence "no record" where the main profile says "today".
    EXPECT_EQ(found[3].detail,
              "Everything Firefox keeps for this profile. Last used no record. The chart button "
              "shows what fills it.");
}

TEST_F(BrowserHome, SafariCountsItsFoldersOnceAndOnlyPointsAtSiteData) {
    EXPECT_TRUE(BrowserScanner::safari(home, index, "/Applications/Safari.app").empty());
    const std::string library = sized(home + "/Library/Safari", 40 * MB);
    // LocalStorage and Databases lie inside Library/Safari, so their 15 MB are already part of its
    // 40 MB and must be taken out of the history part: 40 - 12 - 3 = 25.
    sized(library + "/LocalStorage", 12 * MB);
    sized(library + "/Databases", 3 * MB);
    const std::string container = home + "/Library/Containers/com.apple.Safari/Data/Library";
    sized(container + "/WebKit/WebsiteData", 5 * MB);
    sized(container + "/Caches", 30 * MB);
    sized(home + "/Library/Caches/com.apple.Safari", 20 * MB);

    const std::vector<Finding> found = BrowserScanner::safari(home, index, "/Applications/Safari.app");
    ASSERT_EQ(found.size(), 3u);
    const Finding& all = found[0];
    EXPECT_EQ(all.id, "browser:safari");
    // Caches 30 + 20, site data 5 + 12 + 3 and the remaining 25 make 95 MB. Adding the nested
    // folders on top of the full 40 MB would give 110.
    EXPECT_EQ(all.bytes, 50 * MB + 20 * MB + 25 * MB);
    EXPECT_EQ(all.breakdown, (std::vector<Part>{{"Caches", 50 * MB},
                                                {"History, reading list and settings", 25 * MB},
                                                {"What web sites stored", 20 * MB}}));
    EXPECT_EQ(all.paths,
              (std::vector<std::string>{
                  library, container + "/Caches", home + "/Library/Caches/com.apple.Safari",
                  container + "/WebKit/WebsiteData", library + "/LocalStorage", library + "/Databases"}));
    EXPECT_EQ(found[1].id, "browser-cache:safari");
    EXPECT_TRUE(found[1].inPlan);
    EXPECT_EQ(found[2].id, "browser-sites:safari");
    EXPECT_EQ(found[2].bytes, 20 * MB);
    EXPECT_EQ(found[2].safety, Safety::info);
    EXPECT_EQ(found[2].action, CleanAction::none);

    // One byte less of each: caches out of the plan, site data not reported.
    index.store(container + "/Caches", DirStat{30 * MB - 1, 1});
    // Site data falls to 19,999,999 bytes and loses its finding, while caches at 49,999,999 keep
    // theirs but leave the plan.
    index.store(container + "/WebKit/WebsiteData", DirStat{5 * MB - 1, 1});
    const std::vector<Finding> less = BrowserScanner::safari(home, index, "/Applications/Safari.app");
    ASSERT_EQ(less.size(), 2u);
    EXPECT_FALSE(less[1].inPlan);
}

TEST_F(BrowserHome, EveryBrowserInOrderWithItsApplication) {
    const std::string chrome = home + "/Library/Application Support/Google/Chrome";
    const std::string edge = home + "/Library/Application Support/Microsoft Edge";
    // Edge is planted first, so the Chrome-before-Edge order expected below cannot come from
    // creation order.
    for (const std::string& data : {edge, chrome}) {
        // TempTree takes paths relative to its root, so the root and the slash after it are cut
        // off the absolute path.
        tree.file(data.substr(tree.root().size() + 1) + "/Default/Preferences", "{}");
        index.store(data + "/Default", DirStat{6 * MB, 1});
    }
    sized(profiles + "/a.default", 6 * MB);
    sized(home + "/Library/Safari", 6 * MB);

    AppInfo chromeApp;
    chromeApp.name = "Google Chrome";
    chromeApp.bundleID = "com.google.Chrome";
    chromeApp.path = "/Applications/Google Chrome.app";
    AppInfo safariApp;
    safariApp.name = "Safari";
    safariApp.bundleID = "com.apple.Safari";
    safariApp.path = "/System/Applications/Safari.app";
    SystemLocations locations;
    locations.applications = tree.dir("Applications");
    ScopedSystemLocations places(locations);
    // Only Chrome is passed as installed. Edge and Firefox therefore have no application, while
    // Safari falls back to a path in the configured applications folder, although no Safari.app
    // was created there.
    std::vector<Finding> found = BrowserScanner::scan(home, index, {chromeApp});
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
    for (const Finding& f : found) groups.emplace_back(f.group, f.app);
    EXPECT_EQ(groups, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                          {"Chrome", chromeApp.path},
                          {"Edge", std::nullopt},
                          {"Firefox", std::nullopt},
                          {"Safari", locations.applications + "/Safari.app"}}));

    found = BrowserScanner::scan(home, index, {safariApp, chromeApp});
    // Safari is still last although its application now comes first in the list, and the listed
    // path wins over the fallback.
    EXPECT_EQ(found.back().app, safariApp.path);
}

}  // namespace
