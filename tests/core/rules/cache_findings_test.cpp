/*
 * Runs the rules applicationCaches and webCaches against folders and recorded sizes set up through
 * FixtureHome. The first makes one finding per folder in Library/Caches and grades it by its
 * owner; the second adds up known cache subfolders of each folder in Application Support. Both
 * take a list of claimed paths that must not be proposed again, and both use the application list
 * only to put an owner to a folder.
 */
#include <gtest/gtest.h>

#include "fixture_home.hpp"
#include "scan/scan_rules.hpp"

using namespace brimvale;
using brimvale::test::FixtureHome;

namespace {

// Name, identifier and path are set separately because one rule matches by identifier and the
// other by name; each test varies just the part it is about.
AppInfo app(std::string name, std::string bundleID, std::string path) {
    AppInfo a;
    a.name = std::move(name);
    a.bundleID = std::move(bundleID);
    a.path = std::move(path);
    return a;
}

using CacheFindings = FixtureHome;

TEST_F(CacheFindings, ApplicationCachesAreGradedByOwner) {
    // The sizes sit on the limits: 5,000,000 bytes is reported and 4,999,999 is not, and
    // 49,999,999 is too small for the plan. The hidden folder holds 90 MB, so it would head the
    // result if names with a leading dot were read.
    const std::string safari = folder("Library/Caches/com.apple.Safari", 60'000'000);
    const std::string editor = folder("Library/Caches/com.Example.Editor", 60'000'000);
    const std::string edge = folder("Library/Caches/edge", 5'000'000);
    folder("Library/Caches/small", 4'999'999);
    const std::string below = folder("Library/Caches/below-plan", 49'999'999);
    folder("Library/Caches/.hidden", 90'000'000);
    // The first two identifiers differ from the folder name and from each other only in case, so a
    // match has to ignore case. The empty identifier must not become the owner of anything.
    const std::vector<AppInfo> apps = {app("Old Editor", "com.example.EDITOR", "/Applications/Old.app"),
                                       app("Editor", "com.example.editor", "/Applications/Editor.app"),
                                       app("No identifier", "", "/Applications/None.app")};

    auto found = ScanRules::applicationCaches(apps, home, index, {});

    ASSERT_EQ(found.size(), 4u);
    // Largest first, equal sizes by path.
    EXPECT_EQ(found[0].id, "cache:" + editor);
    // Both hold 60 MB, so the path decides: "com.Example" precedes "com.apple" because a capital E
    // sorts before a small a. An order that ignores case would swap them.
    EXPECT_EQ(found[1].id, "cache:" + safari);
    EXPECT_EQ(found[2].id, "cache:" + below);
    EXPECT_EQ(found[3].id, "cache:" + edge);

    const Finding& own = found[0];
    EXPECT_EQ(own.group, "Application caches");
    EXPECT_EQ(own.title, "Editor");  // the later application with the same identifier wins
    // The text keeps the spelling of the folder on disk, not that of the application's identifier.
    EXPECT_EQ(own.detail, "Cache of com.Example.Editor. Rebuilt when needed.");
    EXPECT_EQ(own.app, "/Applications/Editor.app");
    EXPECT_EQ(own.safety, Safety::safe);
    EXPECT_EQ(own.action, CleanAction::deleteContents);
    EXPECT_EQ(own.section, Section::caches);
    EXPECT_EQ(own.paths, std::vector<std::string>{editor});
    EXPECT_TRUE(own.inPlan);

    // As large as the editor's cache, yet it is graded for review and left out of the plan: size
    // alone does not plan a cache.
    const Finding& mac = found[1];
    EXPECT_EQ(mac.group, "macOS caches");
    EXPECT_EQ(mac.title, "com.apple.Safari");
    EXPECT_EQ(mac.detail,
              "A cache of macOS itself. Rebuilt, but some features are slow the first time after.");
    EXPECT_EQ(mac.safety, Safety::review);
    EXPECT_FALSE(mac.inPlan);
    EXPECT_FALSE(mac.app);

    EXPECT_FALSE(found[2].inPlan);
    EXPECT_EQ(found[3].bytes, 5'000'000);
    EXPECT_EQ(found[3].title, "edge");
    EXPECT_EQ(found[3].detail, "Rebuilt by the application when needed.");
    EXPECT_FALSE(found[3].inPlan);
}

TEST_F(CacheFindings, ApplicationCachesSkipClaimedFoldersAndFoldersHoldingOne) {
    // A folder is skipped when it is claimed itself, and also when something inside it is, since
    // emptying holder would take holder/inner along. The name holder2 merely begins with the same
    // letters, so a plain prefix comparison without the separator would lose it.
    const std::string exact = folder("Library/Caches/exact", 60'000'000);
    const std::string holder = folder("Library/Caches/holder", 60'000'000);
    const std::string lookalike = folder("Library/Caches/holder2", 60'000'000);
    const std::vector<std::string> claimed = {exact, holder + "/inner"};

    auto found = ScanRules::applicationCaches({}, home, index, claimed);

    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "cache:" + lookalike);
}

TEST_F(CacheFindings, WebCachesCountTheUnclaimedSubfoldersThatExist) {
    const std::string base = home + "/Library/Application Support/Code";
    // Cache is passed as claimed below, which leaves 15 + 5 = 20 MB, just enough for a finding.
    // Counting GPUCache, which has no folder, would give 60 MB and put the finding in the plan;
    // User is not a cache and must not count either.
    const std::string cache = folder("Library/Application Support/Code/Cache", 30'000'000);
    folder("Library/Application Support/Code/Code Cache", 15'000'000);
    folder("Library/Application Support/Code/Service Worker/CacheStorage", 5'000'000);
    index.store(base + "/GPUCache", {40'000'000, 1});  // stored, but not on disk
    folder("Library/Application Support/Code/User", 80'000'000);

    // Big adds up to 20 + 30 = 50 MB and enters the plan, while Short is one byte under the 20 MB
    // a finding needs.
    folder("Library/Application Support/Big/logs", 20'000'000);
    folder("Library/Application Support/Big/Cache", 30'000'000);
    folder("Library/Application Support/Short/Cache", 19'999'999);
    folder("Library/Application Support/.hidden/Cache", 90'000'000);

    // The whole name has to match: "code" fits the folder Code, whereas "Visual Studio Code" only
    // contains the word and must not be chosen.
    const std::vector<AppInfo> apps = {
        app("Visual Studio Code", "com.microsoft.VSCode", "/Applications/VSC.app"),
        app("code", "x", "/Applications/Code.app")};
    auto found = ScanRules::webCaches(apps, home, index, {cache});

    ASSERT_EQ(found.size(), 2u);
    const Finding& big = found[0];
    EXPECT_EQ(big.id, "webcache:" + home + "/Library/Application Support/Big");
    EXPECT_EQ(big.bytes, 50'000'000);
    EXPECT_TRUE(big.inPlan);
    // Subfolders in the fixed list's order, not the disk's.
    EXPECT_EQ(big.paths, (std::vector<std::string>{home + "/Library/Application Support/Big/Cache",
                                                   home + "/Library/Application Support/Big/logs"}));
    EXPECT_FALSE(big.app);

    const Finding& code = found[1];
    EXPECT_EQ(code.id, "webcache:" + base);
    EXPECT_EQ(code.paths,
              (std::vector<std::string>{base + "/Code Cache", base + "/Service Worker/CacheStorage"}));
    EXPECT_EQ(code.bytes, 20'000'000);
    EXPECT_FALSE(code.inPlan);
    EXPECT_EQ(code.title, "Code: web and code caches");
    EXPECT_EQ(code.group, "Application caches");
    EXPECT_EQ(
        code.detail,
        "The embedded browser cache, compiled code cache and logs of this application. Your data and sign-in "
        "stay.");
    EXPECT_EQ(code.safety, Safety::safe);
    EXPECT_EQ(code.action, CleanAction::deleteContents);
    EXPECT_EQ(code.app, "/Applications/Code.app");  // matched by name in any case
}

TEST_F(CacheFindings, MissingFoldersGiveNothing) {
    EXPECT_TRUE(ScanRules::applicationCaches({}, home, index, {}).empty());
    EXPECT_TRUE(ScanRules::webCaches({}, home, index, {}).empty());
}

}  // namespace
