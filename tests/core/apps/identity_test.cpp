// The bundles' identities in a scan: each information property list is read once however many
// bundles share it, and while the identity of an installed bundle is unknown for the scan's own
// reasons, no leftover of a removed application is offered.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "driver/scanner.hpp"
#include "fixture.hpp"
#include "platform/door.hpp"
#include "scan/progress.hpp"
#include "scan/size_index.hpp"
#include "scanners/app_scanner.hpp"
#include "support/dead_fuse.hpp"
#include "support/loop_mount.hpp"
#include "support/plist_inputs.hpp"

using namespace brimvale;
namespace DeadFuse = brimvale::test::DeadFuse;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr long long kLongAgo = 60 * 86'400;
const char* const kKeptInfo = "Applications/Kept.app/Contents/Info.plist";

// An installed application with old preferences of its own, and old preferences of a removed one.
void installKept(const test::FakeMac& mac) {
    mac.t.dir("Applications/Kept.app/Contents");
    for (const char* rel :
         {"home/Library/Preferences/com.kept.app.plist", "home/Library/Preferences/com.removed.tool.plist"}) {
        mac.t.filled(rel, 300'000);
        mac.t.age(rel, kLongAgo);
    }
}

struct Outcome {
    std::vector<std::string> leftovers;  // their identifiers
    std::vector<std::string> notes;
};

// A scan with the standard application scanners over the fake Mac.
Outcome scanApps(const test::FakeMac& mac) {
    ScannerTable table = ScannerTable::nothing();
    const ScannerTable standard = ScannerTable::standard();
    table.homeFolder = [&](platform::MountGate&) { return std::optional<std::string>(mac.home); };
    table.discoverApps = standard.discoverApps;
    table.installedIdentifiers = standard.installedIdentifiers;
    table.attach = standard.attach;
    ScanProgress progress;
    const ScanResult result = Scanner(progress, table).scan();
    Outcome out;
    for (const Finding& f : result.findings)
        if (f.section == Section::leftovers) out.leftovers.push_back(f.id);
    std::sort(out.leftovers.begin(), out.leftovers.end());
    out.notes = result.notes;
    return out;
}

// The note for a bundle whose identity could not be read, or (`unread` false) was read and names none.
std::string withheldNote(const std::string& path, bool unread = true) {
    return (unread ? "The identity of " + path + " could not be read" : path + " has no bundle identifier") +
           ", so leftovers of removed applications are not shown.";
}

}  // namespace

TEST(AppIdentity, EachListIsReadOncePerScanWhateverItsNames) {
    test::FakeMac mac;
    const std::string first = mac.bundle("Applications/A1.app", {{"CFBundleIdentifier", "com.shared.app"},
                                                                 {"CFBundleName", "Shared Tool"},
                                                                 {"CFBundleShortVersionString", "2.0"}});
    for (const char* other : {"Applications/A2.app", "home/Applications/A3.app"})
        mac.t.hardlink(std::string(other) + "/Contents/Info.plist",
                       "Applications/A1.app/Contents/Info.plist");
    const std::string byName = mac.t.dir("home/Library/Application Support/Shared Tool");

    SizeIndex index;
    BundleIdentities identities;
    const AppScanner scanner(mac.home, index, identities);
    std::vector<AppInfo> apps = scanner.discover({});
    // Rewritten in place after discovery: the rest of the scan keeps the answer it had.
    mac.plist("Applications/A1.app/Contents/Info.plist", {{"CFBundleIdentifier", "com.rewritten.app"}});
    const BundleIDs installed = scanner.installedIdentifiers(apps);
    scanner.attach(apps, installed);

    EXPECT_EQ(identities.reads(), 1u);
    ASSERT_EQ(apps.size(), 3u);
    for (const AppInfo& app : apps) {
        EXPECT_EQ(app.bundleID, "com.shared.app") << app.name;
        EXPECT_EQ(app.version, "2.0") << app.name;
    }
    EXPECT_EQ(installed, BundleIDs{"com.shared.app"});
    EXPECT_TRUE(std::any_of(apps.begin(), apps.end(), [&](const AppInfo& app) {
        return std::any_of(app.related.begin(), app.related.end(),
                           [&](const RelatedFile& r) { return r.path == byName; });
    }));
    EXPECT_FALSE(identities.unknown());

    // The next scan reads it afresh.
    BundleIdentities next;
    EXPECT_EQ(next.of(first).identifier, "com.rewritten.app");
}

TEST(AppIdentity, LeftoversAreWithheldWhileAnInstalledIdentityIsUnknown) {
    struct Case {
        const char* what;
        std::function<void(const test::FakeMac&)> make;
        // Where the note points, relative to the fake Mac; nothing when the leftovers are shown.
        const char* unknown;
        std::vector<std::string> leftovers;
        bool saysNothing = false;  // the list was read, or is not there, and names no identifier
    };
    const std::string kept = "orphan:com.kept.app", removed = "orphan:com.removed.tool";
    const std::vector<Case> cases = {
        {"read",
         [](const test::FakeMac& mac) { mac.bundle("Applications/Kept.app", "com.kept.app"); },
         nullptr,
         {removed}},
        {"after a byte-order mark",
         [](const test::FakeMac& mac) {
             mac.bundle("Applications/Kept.app", "com.kept.app");
             const std::string info = mac.t.path(kKeptInfo);
             std::string text = "\xEF\xBB\xBF" + *Files::read(info);
             mac.t.file(kKeptInfo, text);
         },
         nullptr,
         {removed}},
        {"beside what nested folders hold that is no bundle",
         [](const test::FakeMac& mac) {
             mac.bundle("Applications/Kept.app", "com.kept.app");
             mac.t.file("Applications/Kept.app/Contents/PlugIns/.DS_Store", "x");
             mac.t.file("Applications/Kept.app/Contents/PlugIns/platforms/libqcocoa.dylib", "x");
             mac.t.file("Applications/Kept.app/Contents/Helpers/kept-cli", "x");
             mac.t.dir("Applications/Kept.app/Contents/Library/LoginItems/Empty");
         },
         nullptr,
         {removed}},
        // The bundle's own state: an installed application with no identity may still own its data
        // (one being updated lacks its list for a moment).
        {"no information list", [](const test::FakeMac&) {}, "Applications/Kept.app", {}, true},
        {"no property list",
         [](const test::FakeMac& mac) { mac.t.file(kKeptInfo, "<plist><dict><key>"); },
         "Applications/Kept.app",
         {},
         true},
        {"empty",
         [](const test::FakeMac& mac) { mac.t.file(kKeptInfo, ""); },
         "Applications/Kept.app",
         {},
         true},
        {"a folder",
         [](const test::FakeMac& mac) { mac.t.dir(kKeptInfo); },
         "Applications/Kept.app",
         {},
         true},
        {"no identifier",
         [](const test::FakeMac& mac) {
             mac.bundle("Applications/Kept.app", PlistDict{{"CFBundleName", std::string("Kept")}});
         },
         "Applications/Kept.app",
         {},
         true},
        // The scan's reasons.
        {"larger than any real one",
         [](const test::FakeMac& mac) {
             std::filesystem::resize_file(mac.t.file(kKeptInfo, ""), Plist::kMaxBytes + 1);  // sparse
         },
         "Applications/Kept.app",
         {}},
        {"costlier than a list may build",
         [](const test::FakeMac& mac) {
             mac.t.file(kKeptInfo, test::repeatedBinaryPlist(1'000'000, "\x09"));
         },
         "Applications/Kept.app",
         {}},
        {"a link, which is not followed",
         [](const test::FakeMac& mac) {
             mac.plist("elsewhere/Info.plist", {{"CFBundleIdentifier", "com.kept.app"}});
             mac.t.symlink(kKeptInfo, mac.t.path("elsewhere/Info.plist"));
         },
         "Applications/Kept.app",
         {}},
        {"a plug-in's",
         [](const test::FakeMac& mac) {
             mac.bundle("Applications/Kept.app", "com.kept.app");
             const std::string info =
                 "Applications/Kept.app/Contents/PlugIns/Share.appex/Contents/Info.plist";
             std::filesystem::resize_file(mac.t.file(info, ""), Plist::kMaxBytes + 1);
         },
         "Applications/Kept.app/Contents/PlugIns/Share.appex",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeMac mac;
        installKept(mac);
        c.make(mac);
        const Outcome out = scanApps(mac);
        EXPECT_EQ(out.leftovers, c.leftovers);
        if (c.unknown)
            EXPECT_THAT(out.notes, Contains(withheldNote(mac.t.path(c.unknown), !c.saysNothing)));
        else
            EXPECT_THAT(out.notes, Not(Contains(HasSubstr("leftovers"))));
    }
}

// An installed application on a disk that does not answer, and one whose Contents folder is such a
// disk. Needs root and /dev/fuse; skips without them.
TEST(AppIdentity, AnApplicationOnADiskThatDoesNotAnswerKeepsLeftoversBack) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    test::TempTree t;
    std::vector<DeadFuse::Mount> mounts;
    for (const char* copy : {"bundle", "contents"}) {
        const std::string at =
            t.dir(copy) +
            (std::string(copy) == "bundle" ? "/Applications/Kept.app" : "/Applications/Kept.app/Contents");
        std::filesystem::create_directories(at);
        mounts.push_back({"fuse.sshfs", "me@gone:/", at});
    }
    const Shell::Output out =
        DeadFuse::runInside(mounts, "AppIdentity.InsideTheNamespace", {{"BRIMVALE_DEAD_APPS", t.root()}});
    if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    test::LoopMount::expectInsidePassed(out);
}

// Run by the test above where the mounts hang; skips anywhere else.
TEST(AppIdentity, InsideTheNamespace) {
    const char* root = std::getenv("BRIMVALE_DEAD_APPS");
    if (!root) GTEST_SKIP() << "runs only inside the dead-mount test";
    const platform::Door::Times saved = platform::Door::times();
    platform::Door::setTimes({0.3, 2});
    for (const char* copy : {"bundle", "contents"}) {
        SCOPED_TRACE(copy);
        // The fake Mac's own tree holds the home; its Applications folder is the copy's.
        test::FakeMac mac;
        SystemLocations places = test::fixtureLocations(mac.t);
        places.applications = std::string(root) + "/" + copy + "/Applications";
        const ScopedSystemLocations here(places);
        installKept(mac);
        const Outcome out = scanApps(mac);
        EXPECT_EQ(out.leftovers, std::vector<std::string>{});
        EXPECT_THAT(out.notes, Contains(withheldNote(places.applications + "/Kept.app")));
    }
    platform::Door::setTimes(saved);
}
