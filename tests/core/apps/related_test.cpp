/*
 * Checks AppScanner::attach, which shares out the entries of the Library folders among the
 * installed applications and gathers old ones without an owner into leftovers findings. It has two
 * outputs: it fills related in the AppInfo list passed in, and it returns the leftovers. Tests
 * build entries in a temporary tree and store chosen sizes in the SizeIndex, so that thresholds
 * can be hit exactly. The leftovers tests also set ages once the entries exist, since size, age,
 * grouping and the installed identifiers together decide the outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "scan/size_index.hpp"
#include "scanners/app_scanner.hpp"

using namespace brimvale;

namespace {

// In seconds, the unit of both the ages given to the tree and the Date difference.
constexpr long long kDay = 86'400;

// Makes the bundle on disk and, by hand, an AppInfo that agrees with it, so attach can be tested
// without discover. extra adds keys to the property list, such as the executable name that later
// matches Logs/FooBarHelper.
AppInfo app(const test::FakeMac& mac, const std::string& name, const std::string& id,
            bool isProtected = false, const PlistDict& extra = {}) {
    PlistDict info = extra;
    if (!id.empty()) info["CFBundleIdentifier"] = id;
    AppInfo a;
    a.name = name;
    a.bundleID = id;
    a.path = mac.bundle("Applications/" + name + ".app", info);
    a.isProtected = isProtected;
    return a;
}

std::vector<std::string> relatedPaths(const AppInfo& a) {
    std::vector<std::string> out;
    for (const auto& r : a.related) out.push_back(r.path);
    std::sort(out.begin(), out.end());
    return out;
}

// Points into findings, so the vector must outlive the result; null when no finding has the id.
const Finding* withId(const std::vector<Finding>& findings, std::string_view id) {
    auto it = std::find_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.id == id; });
    return it == findings.end() ? nullptr : &*it;
}

}  // namespace

// A prefix or suffix match scores the length of the application's identifier, and an exact match
// adds 10,000: com.example.app has 15 characters, which gives 10,015 for its own folder and 15 for
// com.example.app.agent, against 11 for com.example.
TEST(AppRelated, EntriesGoToTheBestScoringOwner) {
    test::FakeMac mac;
    // Order matters: com.example stands before the longer identifier that must beat it, and AA
    // before BB, which ties with it.
    std::vector<AppInfo> apps = {
        app(mac, "Example", "com.example"),
        app(mac, "Foo Bar", "Com.Example.App", false, {{"CFBundleExecutable", "FooBarHelper"}}),
        app(mac, "Abc", "com.abc.abc"),
        app(mac, "Safari", "com.apple.Safari", true),
        app(mac, "NoId", ""),
        app(mac, "AA", "com.aa"),
        app(mac, "BB", "com.bb"),
    };
    const std::string lib = mac.home + "/Library";
    for (const char* rel : {
             "Caches/com.example.app",                       // exact: 10,015 beats com.example's 11
             "Caches/com.example.app.agent",                 // 15 beats 11
             "Preferences/com.example.app.plist",            // extension dropped
             "Group Containers/ABCDE12345.com.example.app",  // team prefix dropped
             "Group Containers/group.com.example.app",
             "Application Support/Foo Bar",  // by name where names count
             "Logs/FooBarHelper",            // by executable name
             "Containers/Foo Bar",           // names never count here
             "Application Support/abc",      // three characters: never by name
             "Caches/com.example",
             "Caches/ext.com.example",   // ends with ".com.example"
             "Caches/com.aa.com.bb",     // 6 each: the first owner keeps it
             "Caches/com.apple.Safari",  // protected owner
             "Caches/NoId",
             "Caches/.com.example.hidden",
         })
        mac.t.dir("home/Library/" + std::string(rel));
    mac.t.dir("Library/Application Support/Foo Bar");  // the folder of all users, by name
    mac.t.dir("Library/Caches/Foo Bar");               // by name is off there

    SizeIndex index;
    const auto leftovers = AppScanner(mac.home, index).attach(apps, {}).leftovers;
    EXPECT_TRUE(leftovers.empty());
    EXPECT_EQ(relatedPaths(apps[0]),
              (std::vector<std::string>{lib + "/Caches/com.example", lib + "/Caches/ext.com.example"}));
    // Compared in byte order, so the Library of all users comes before home/Library.
    EXPECT_EQ(relatedPaths(apps[1]), (std::vector<std::string>{
                                         mac.t.path("Library/Application Support/Foo Bar"),
                                         lib + "/Application Support/Foo Bar",
                                         lib + "/Caches/com.example.app",
                                         lib + "/Caches/com.example.app.agent",
                                         lib + "/Group Containers/ABCDE12345.com.example.app",
                                         lib + "/Group Containers/group.com.example.app",
                                         lib + "/Logs/FooBarHelper",
                                         lib + "/Preferences/com.example.app.plist",
                                     }));
    // Its only candidate has a three-character name, too short to match by name.
    EXPECT_TRUE(apps[2].related.empty());
    // A protected application takes no entries, and its folder is not offered as a leftover
    // either.
    EXPECT_TRUE(apps[3].related.empty());
    EXPECT_TRUE(apps[4].related.empty());
    EXPECT_EQ(relatedPaths(apps[5]), (std::vector<std::string>{lib + "/Caches/com.aa.com.bb"}));
    // Matches com.aa.com.bb by its ending with the same 6, but equal scores do not move an entry
    // from its first owner.
    EXPECT_TRUE(apps[6].related.empty());
}

TEST(AppRelated, SizesKindsAndLargestFirst) {
    test::FakeMac mac;
    std::vector<AppInfo> apps = {app(mac, "Foo", "com.foo.app")};
    SizeIndex index;
    index.store(mac.t.dir("home/Library/Application Support/com.foo.app"), {100, 1});
    index.store(mac.t.dir("home/Library/Logs/com.foo.app"), {100, 1});
    index.store(mac.t.dir("home/Library/Caches/com.foo.app"), {300, 1});
    const std::string prefs = mac.t.filled("home/Library/Preferences/com.foo.app.plist", 5000);

    AppScanner(mac.home, index).attach(apps, {});
    const auto& related = apps[0].related;
    ASSERT_EQ(related.size(), 4u);
    EXPECT_EQ(related[0].path, prefs);  // measured on a miss
    EXPECT_EQ(related[0].kind, "Preferences");
    EXPECT_GE(related[0].bytes, 5000);
    EXPECT_EQ(related[1], (RelatedFile{mac.home + "/Library/Caches/com.foo.app", 300, "Cache"}));
    // The two entries of 100 tie, and Application Support stays ahead of Logs.
    EXPECT_EQ(related[2],
              (RelatedFile{mac.home + "/Library/Application Support/com.foo.app", 100, "Application data"}));
    EXPECT_EQ(related[3], (RelatedFile{mac.home + "/Library/Logs/com.foo.app", 100, "Logs"}));
}

TEST(AppLeftovers, FindingForARemovedApplication) {
    test::FakeMac mac;
    SizeIndex index;
    const std::string prefs = mac.t.file("home/Library/Preferences/com.removed.tool.plist");
    // The agent's name loses .plist and is cut to its first three pieces, com.removed.tool, so
    // both entries form one finding.
    const std::string agent = mac.t.file("home/Library/LaunchAgents/com.removed.tool.agent.plist");
    index.store(prefs, {150'000, 1});
    index.store(agent, {50'000, 1});
    mac.t.age("home/Library/Preferences/com.removed.tool.plist", 40 * kDay);
    mac.t.age("home/Library/LaunchAgents/com.removed.tool.agent.plist", 31 * kDay);

    std::vector<AppInfo> apps;
    // com.other.app has another publisher, com.other, so it does not hold com.removed.tool back.
    const auto findings = AppScanner(mac.home, index).attach(apps, {"com.other.app"}).leftovers;
    ASSERT_EQ(findings.size(), 1u);
    const Finding& f = findings[0];
    EXPECT_EQ(f.id, "orphan:com.removed.tool");
    EXPECT_EQ(f.section, Section::leftovers);
    EXPECT_EQ(f.group, "Left by applications no longer installed");
    EXPECT_EQ(f.title, "com.removed.tool");
    EXPECT_EQ(
        f.detail,
        "2 items: launch agent, preferences. No installed application has this identifier or publisher.");
    EXPECT_EQ(f.paths, (std::vector<std::string>{agent, prefs}));
    // 150,000 + 50,000, which just reaches the least size for a finding but is far below the
    // 5,000,000 needed for inPlan.
    EXPECT_EQ(f.bytes, 200'000);
    EXPECT_EQ(f.safety, Safety::review);
    EXPECT_EQ(f.action, CleanAction(CleanAction::trash));
    EXPECT_FALSE(f.inPlan);
    ASSERT_TRUE(f.lastUsed);
    const std::int64_t age = Date::now() - *f.lastUsed;  // the newer of the two entries
    // A window of one day, since some time passes between setting the age and this check.
    EXPECT_GE(age, 31 * kDay);
    EXPECT_LT(age, 32 * kDay);
    EXPECT_FALSE(f.breakdown || f.app || f.frees);
}

TEST(AppLeftovers, SizeThresholdsAndAge) {
    struct Case {
        const char* id;
        std::int64_t bytes;
        long long age;
        bool found;
        bool inPlan;
    };
    // Both size limits and the age limit include their own value: 200,000 is found and 199,999 is
    // not, 5,000,000 is put in the plan and 4,999,999 is not. The recent case is 60 seconds short
    // of 30 days, so the scan must happen within that minute.
    const Case cases[] = {
        {"com.size.under", 199'999, 40 * kDay, false, false},
        {"com.size.least", 200'000, 40 * kDay, true, false},
        {"com.size.almost", 4'999'999, 40 * kDay, true, false},
        {"com.size.plan", 5'000'000, 40 * kDay, true, true},
        {"com.age.cutoff", 300'000, 30 * kDay, true, false},
        {"com.age.recent", 300'000, 30 * kDay - 60, false, false},
    };
    test::FakeMac mac;
    SizeIndex index;
    for (const auto& c : cases) {
        // The identifiers differ in their third piece, so no two cases merge into one group.
        const std::string rel = std::string("home/Library/Caches/") + c.id;
        index.store(mac.t.dir(rel), {c.bytes, 1});
        mac.t.age(rel, c.age);
    }
    std::vector<AppInfo> apps;
    const auto findings = AppScanner(mac.home, index).attach(apps, {}).leftovers;
    for (const auto& c : cases) {
        const Finding* f = withId(findings, std::string("orphan:") + c.id);
        ASSERT_EQ(f != nullptr, c.found) << c.id;
        if (!f) continue;
        EXPECT_EQ(f->bytes, c.bytes) << c.id;
        EXPECT_EQ(f->inPlan, c.inPlan) << c.id;
        EXPECT_EQ(f->detail, "1 item: cache. No installed application has this identifier or publisher.");
    }
}

TEST(AppLeftovers, GroupsByFirstThreePiecesAndOneRecentEntryKeepsTheGroupOut) {
    test::FakeMac mac;
    SizeIndex index;
    // The host part after com.byhost.tool is a fourth piece and falls away in grouping.
    for (const char* rel : {"Caches/com.two.places", "Application Support/com.two.places",
                            "Preferences/ByHost/com.byhost.tool.0A1B-2C3D.plist", "Caches/com.mixed.tool",
                            "Logs/com.mixed.tool.helper"}) {
        const std::string path = "home/Library/" + std::string(rel);
        index.store(mac.t.dir(path), {300'000, 1});  // what an entry is does not matter
        mac.t.age(path, 60 * kDay);
    }
    // Overrides the 60 days just set. The group's cache folder is old and large enough by itself,
    // but one recent entry is enough to drop com.mixed.tool whole.
    mac.t.age("home/Library/Logs/com.mixed.tool.helper", kDay);

    std::vector<AppInfo> apps;
    const auto findings = AppScanner(mac.home, index).attach(apps, {}).leftovers;
    ASSERT_EQ(findings.size(), 2u);
    const Finding* two = withId(findings, "orphan:com.two.places");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->detail,
              "2 items: application data, cache. No installed application has this identifier or publisher.");
    EXPECT_EQ(two->paths, (std::vector<std::string>{mac.home + "/Library/Application Support/com.two.places",
                                                    mac.home + "/Library/Caches/com.two.places"}));
    EXPECT_EQ(two->bytes, 600'000);
    const Finding* byHost = withId(findings, "orphan:com.byhost.tool");
    ASSERT_TRUE(byHost);
    EXPECT_EQ(byHost->detail,
              "1 item: preferences. No installed application has this identifier or publisher.");
}

TEST(AppLeftovers, WhatIsNeverALeftover) {
    test::FakeMac mac;
    std::vector<AppInfo> apps = {app(mac, "Kept", "com.kept.app"),
                                 app(mac, "Safari", "com.apple.Safari", true)};
    SizeIndex index;
    // At 9,000,000 bytes and 90 days these pass the size and age limits, so what keeps them out is
    // the kind of entry they are.
    for (const char* rel : {
             "home/Library/Caches/com.apple.something",     // the system's own
             "home/Library/Caches/com.apple.Safari",        // a protected application's
             "home/Library/Caches/com.installed.app",       // installed, though not in the list
             "home/Library/Caches/com.publisher.other",     // a publisher with something installed
             "home/Library/Caches/com.github.someone.old",  // the same under a shared host
             "home/Library/Caches/com.kept.app.cache",      // attached
             "home/Library/Caches/zz.unknown.tool",         // no known first part
             "home/Library/Caches/com.two",                 // too few pieces
             "home/Library/Caches/com.with space.tool",
             "Library/Caches/com.system.wide",  // a folder of all users
             "Library/LaunchDaemons/com.system.daemon.plist",
         }) {
        index.store(mac.t.dir(rel), {9'000'000, 1});
        mac.t.age(rel, 90 * kDay);
    }
    // Publishers count too: com.publisher.main shields com.publisher.other, and
    // com.github.someone.tool shields com.github.someone.old because a shared host's publisher has
    // three pieces.
    const BundleIDs installed = {"com.installed.app", "com.publisher.main", "com.github.someone.tool",
                                 "com.kept.app", "com.apple.safari"};
    EXPECT_TRUE(AppScanner(mac.home, index).attach(apps, installed).leftovers.empty());
    // Only com.kept.app.cache, matched by prefix.
    EXPECT_EQ(apps[0].related.size(), 1u);
}
