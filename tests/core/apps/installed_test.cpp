/*
 * Checks which bundle identifiers installedIdentifiers collects as belonging to installed
 * software. One fixture lays out bundles in places that count and places that do not, runs
 * discover once and keeps the result. installed() then scans again from that list on every call,
 * so a test may add the search tool after construction. Expected identifiers are lower-case
 * whatever the property lists give.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "scan/size_index.hpp"
#include "scanners/app_scanner.hpp"

using namespace brimvale;

namespace {

// Bundles in the Applications folder, in the system's folders and nested inside them, plus two
// bundles that only the metadata search knows.
struct InstalledFixture : test::FakeMac {
    std::vector<AppInfo> apps;

    InstalledFixture() {
        bundle("Applications/Foo.app", "Com.Example.Foo");
        // Nested bundles count in these folders of Contents, even a Helper folder without an
        // extension; the one under Resources below is left out.
        bundle("Applications/Foo.app/Contents/PlugIns/Share.appex", "com.example.foo.share");
        bundle("Applications/Foo.app/Contents/Library/LoginItems/Login.app", "com.example.foo.login");
        bundle("Applications/Foo.app/Contents/Helpers/Helper", "com.example.foo.helper");
        bundle("Applications/Foo.app/Contents/XPCServices/Svc.xpc", "com.example.foo.xpc");
        bundle("Applications/Foo.app/Contents/Extensions/Ext.kext", "com.example.foo.ext");
        bundle("Applications/Foo.app/Contents/Library/SystemExtensions/Sys.systemextension",
               "com.example.foo.sys");
        bundle("Applications/Foo.app/Contents/Resources/Other.app", "com.example.foo.notnested");
        // A bundle without an identifier adds nothing to the set.
        t.dir("Applications/NoId.app/Contents");
        bundle("System/Applications/Calculator.app", "com.apple.calculator");
        bundle("System/Applications/Utilities/Terminal.app", "com.apple.Terminal");
        bundle("System/Library/CoreServices/Finder.app", "com.apple.finder");
        bundle("System/Library/CoreServices/Applications/Archive Utility.app", "com.apple.archiveutility");
        // One folder deeper than Archive Utility, as Vendor/Inside.app is one deeper than Updater;
        // neither is read.
        bundle("System/Library/CoreServices/Applications/Deeper/Hidden.app", "com.apple.deeper");
        bundle("Library/Application Support/Updater.app", "com.vendor.updater");
        bundle("Library/Application Support/Vendor/Inside.app", "com.vendor.inside");
        bundle("spot/Spotlit.app", "com.spot.found");
        bundle("spot/Late.app", "com.spot.late");
        SizeIndex index;
        apps = AppScanner(home, index).discover({});
    }

    BundleIDs installed() const {
        SizeIndex index;
        return AppScanner(home, index).installedIdentifiers(apps);
    }

    // A metadata search tool that prints 3,999 other paths, a blank line, the found bundle (line
    // 4,000 of the non-empty ones) and one more bundle beyond the cap.
    void searchTool(int status) const {
        // Any other first argument ends in status 3, so a changed query shows up as a failed
        // search. The /nowhere paths do not exist but still use up the cap.
        t.script("bin/mdfind",
                 "[ \"$1\" = \"kMDItemContentType == 'com.apple.application-bundle'\" ] || exit 3\n"
                 "i=1; while [ $i -lt 4000 ]; do echo /nowhere/$i.app; i=$((i+1)); done\n"
                 "echo; echo '" +
                     t.path("spot/Spotlit.app") + "'; echo '" + t.path("spot/Late.app") +
                     "'\n"
                     "exit " +
                     std::to_string(status));
    }
};

const std::vector<std::string> kAlwaysThere = {
    "com.example.foo",     "com.example.foo.share", "com.example.foo.login",    "com.example.foo.helper",
    "com.example.foo.xpc", "com.example.foo.ext",   "com.example.foo.sys",      "com.apple.calculator",
    "com.apple.terminal",  "com.apple.finder",      "com.apple.archiveutility", "com.vendor.updater"};

}  // namespace

// Exact equality also proves the absence of the Resources, Deeper, Vendor and spot bundles.
TEST(AppInstalled, WithoutSearchToolHoldsAppsSystemFoldersAndNestedBundles) {
    InstalledFixture mac;
    const BundleIDs ids = mac.installed();
    EXPECT_EQ(ids, BundleIDs(kAlwaysThere.begin(), kAlwaysThere.end()));
}

TEST(AppInstalled, SearchResultsAreReadUpToTheCap) {
    InstalledFixture mac;
    mac.searchTool(0);
    const BundleIDs ids = mac.installed();
    EXPECT_TRUE(ids.contains("com.spot.found"));
    EXPECT_FALSE(ids.contains("com.spot.late"));
    // Search results add to the other sources and do not replace them.
    for (const auto& id : kAlwaysThere) EXPECT_TRUE(ids.contains(id)) << id;
}

TEST(AppInstalled, FailedSearchAddsNothing) {
    InstalledFixture mac;
    // The tool still prints its full output before failing, so Spotlit.app would turn up in the
    // set if the status were ignored.
    mac.searchTool(1);
    EXPECT_EQ(mac.installed(), BundleIDs(kAlwaysThere.begin(), kAlwaysThere.end()));
}
