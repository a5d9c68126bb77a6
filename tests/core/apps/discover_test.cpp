/*
 * Builds small application trees in a temporary directory and checks what AppScanner::discover
 * reports about them: which bundles it finds, in what order, and how it classifies them by source
 * and protection. The tree has to be complete before discover runs, and the FakeMac has to outlive
 * the scan because it holds both the files and the redirected system locations. Results are looked
 * up by name, except where the order itself is under test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "scan/size_index.hpp"
#include "scanners/app_scanner.hpp"

using namespace brimvale;

namespace {

// The result points into apps, so it is valid only while that vector lives unchanged; null means
// no application has this name.
const AppInfo* named(const std::vector<AppInfo>& apps, std::string_view name) {
    auto it = std::find_if(apps.begin(), apps.end(), [&](const AppInfo& a) { return a.name == name; });
    return it == apps.end() ? nullptr : &*it;
}

std::vector<std::string> names(const std::vector<AppInfo>& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app.name);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(AppDiscover, FindsBundlesDownToTwoFoldersAndNeverInsideOne) {
    test::FakeMac mac;
    mac.bundle("Applications/Foo.app",
               PlistDict{{"CFBundleIdentifier", "Com.Example.Foo"}, {"CFBundleShortVersionString", "1.2"}});
    mac.bundle("Applications/Foo.app/Contents/PlugIns/Inner.app", "com.example.foo.inner");
    mac.bundle("Applications/A/Mid.app", "com.example.mid");
    mac.bundle("Applications/A/B/Bar.app", "com.example.bar");
    // Three folders down, one more than Bar, so it is missing from the expected names.
    mac.bundle("Applications/A/B/C/Baz.app", "com.example.baz");
    mac.bundle("Applications/.Hidden.app", "com.example.hidden");
    mac.t.file("Applications/Z.app", "not a bundle");
    // The linked folder is followed: ViaLink.app is found one folder down, through a link whose
    // target lies outside Applications.
    mac.t.symlink("Applications/Linked", mac.t.dir("elsewhere"));
    mac.bundle("elsewhere/ViaLink.app", "com.example.vialink");
    mac.bundle("home/Applications/Mine.app", PlistDict{{"CFBundleIdentifier", std::int64_t{7}}});

    SizeIndex index;
    const auto apps = AppScanner(mac.home, index).discover({});
    EXPECT_EQ(names(apps), (std::vector<std::string>{"Bar", "Foo", "Mid", "Mine", "ViaLink", "Z"}));

    const AppInfo* foo = named(apps, "Foo");
    ASSERT_TRUE(foo);
    EXPECT_EQ(foo->bundleID, "Com.Example.Foo");  // the case the property list gives
    EXPECT_EQ(foo->version, "1.2");
    EXPECT_EQ(foo->path, mac.t.path("Applications/Foo.app"));
    EXPECT_GT(foo->bytes, 0);
    EXPECT_FALSE(foo->lastUsed);  // no metadata index on this platform
    EXPECT_TRUE(foo->related.empty());

    const AppInfo* z = named(apps, "Z");  // a plain file named like a bundle
    ASSERT_TRUE(z);
    EXPECT_EQ(z->bundleID, "");
    EXPECT_EQ(z->version, "");
    EXPECT_EQ(named(apps, "Mine")->bundleID, "");  // an identifier that is not text counts as absent
}

TEST(AppDiscover, EmptyWithoutApplicationsFolders) {
    test::FakeMac mac;
    // The system folder exists but is empty, and the home folder has no Applications at all; both
    // count as nothing found.
    mac.t.dir("Applications");
    SizeIndex index;
    EXPECT_TRUE(AppScanner(mac.home, index).discover({}).empty());
}

TEST(AppDiscover, LargestFirstAndEqualSizesInDiscoveryOrder) {
    test::FakeMac mac;
    SizeIndex index;
    // bundle returns the path it made, which is the key the size is stored under, so the ordering
    // rests on these figures and not on the tiny files on disk.
    index.store(mac.bundle("Applications/Same1.app", "com.a"), {5000, 1});
    index.store(mac.bundle("home/Applications/Same2.app", "com.b"), {5000, 1});
    index.store(mac.bundle("home/Applications/Big.app", "com.c"), {9000, 1});
    index.store(mac.bundle("Applications/Small.app", "com.d"), {10, 1});

    const auto apps = AppScanner(mac.home, index).discover({});
    ASSERT_EQ(apps.size(), 4u);
    EXPECT_EQ(apps[0].name, "Big");
    EXPECT_EQ(apps[1].name, "Same1");  // the system folder is read before the home folder's
    EXPECT_EQ(apps[2].name, "Same2");
    EXPECT_EQ(apps[3].name, "Small");
    EXPECT_EQ(apps[0].bytes, 9000);
}

TEST(AppDiscover, SourceAndProtection) {
    struct Case {
        const char* bundle;
        const char* identifier;  // nullptr: no property list at all
        bool receipt;
        AppSource source;
        bool isProtected;
        std::optional<std::string> cask;
    };
    // A com.apple. identifier gives system and protection, but the InstallAssistant one is
    // unprotected and a receipt turns Pages into an App Store application. COM.APPLE.upper shows
    // that the prefix is matched with its case.
    const Case cases[] = {
        {"Safari.app", "com.apple.Safari", false, AppSource::system, true, {}},
        {"Install macOS Sonoma.app",
         "com.apple.InstallAssistant.Sonoma",
         false,
         AppSource::system,
         false,
         {}},
        {"Installer.app", "com.apple.installer", false, AppSource::system, true, {}},
        {"Pages.app", "com.apple.iWork.Pages", true, AppSource::appStore, false, {}},
        {"Store.app", "com.shop.store", true, AppSource::appStore, false,
         "store"},  // a receipt beats the cask
        {"Tool.app", "com.tool.tool", false, AppSource::homebrew, false, "tool"},
        {"Keyed.app", "com.keyed", false, AppSource::other, false, {}},  // looked up by file name only
        {"Direct.app", "com.direct.app", false, AppSource::other, false, {}},
        {"Apple Like.app", "COM.APPLE.upper", false, AppSource::other, false, {}},
        {"Bare.app", nullptr, false, AppSource::other, false, {}},
        {"Bare Cask.app", nullptr, false, AppSource::homebrew, false, "bare"},
        {"Bare Store.app", nullptr, true, AppSource::appStore, false, {}},
    };
    test::FakeMac mac;
    for (const auto& c : cases) {
        const std::string rel = std::string("Applications/") + c.bundle;
        if (c.identifier)
            mac.bundle(rel, c.identifier);
        else
            mac.t.dir(rel + "/Contents");
        // An empty folder is enough: its presence is the receipt.
        if (c.receipt) mac.t.dir(rel + "/Contents/_MASReceipt");
    }
    // Only exact bundle file names may match. The com.keyed entry is an identifier and tool.app
    // differs in case, so neither may supply a token.
    const CaskApps casks = {{"Store.app", "store"},
                            {"Tool.app", "tool"},
                            {"com.keyed", "keyed"},
                            {"Bare Cask.app", "bare"},
                            {"tool.app", "wrong-case"}};
    SizeIndex index;
    const auto apps = AppScanner(mac.home, index).discover(casks);
    ASSERT_EQ(apps.size(), std::size(cases));
    for (const auto& c : cases) {
        std::string name(c.bundle);
        // Cuts the four characters of .app, so Safari.app is looked up as Safari.
        name.resize(name.size() - 4);
        const AppInfo* app = named(apps, name);
        ASSERT_TRUE(app) << name;
        EXPECT_EQ(app->source, c.source) << name;
        EXPECT_EQ(app->isProtected, c.isProtected) << name;
        // Store.app keeps its token even though the receipt decides its source.
        EXPECT_EQ(app->caskToken, c.cask) << name;
    }
}
