/*
 * Checks which findings come out of the cloud folders in a home, and with what titles, sizes and
 * texts. The fixture gives folders in a temporary home their sizes in an index, and the scan turns
 * home, index and storage preference into findings. Sizes are stated folder by folder, so a parent
 * may be recorded as smaller than its children. The preference takes a separate path: it is read
 * from a property list under HOME, passed to the scan, and shows up in the detail of the iCloud
 * total. Provider names are checked on plain strings, with no folders at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/plist.hpp"
#include "scanners/cloud_scanner.hpp"
#include "support/index_fixture.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;

namespace {

// The least size at which an item or a provider is listed, the edge itself included: 20,000,000
// bytes is listed, 19,999,999 is not. The iCloud total is not held to it.
constexpr std::int64_t kEdge = 20'000'000;

// Listings come in the file system's order, so ids are compared as sets.
std::set<std::string> ids(const std::vector<Finding>& findings) {
    std::set<std::string> out;
    for (const Finding& f : findings) out.insert(f.id);
    return out;
}

class CloudHome : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared, so the tree must stay above the home
    // made in it, and the home above the paths built from it. Those paths are only strings: a
    // cloud folder is missing until a test calls sized for it.
    test::TempTree tree;
    std::string home = tree.dir("home");
    std::string mobile = home + "/Library/Mobile Documents";
    std::string drive = mobile + "/com~apple~CloudDocs";
    std::string storage = home + "/Library/CloudStorage";
    SizeIndex index;

    std::string sized(const std::string& path, std::int64_t bytes) {
        return test::sizedFolder(tree, index, path, bytes);
    }
};

TEST_F(CloudHome, ICloudItemsApplicationFoldersAndProvidersAtTheirThresholds) {
    // Zero on purpose: the total must still be listed, with the size recorded for this folder and
    // not a sum of the 20 MB folders below it.
    sized(mobile, 0);
    // At three times the edge this folder would qualify as an application's, yet it gets no
    // finding of its own; only its items do.
    sized(drive, 3 * kEdge);
    sized(drive + "/Just enough", kEdge);
    sized(drive + "/Just short", kEdge - 1);
    sized(drive + "/.Trash", 5 * kEdge);
    sized(mobile + "/iCloud~com~apple~Pages", kEdge);
    sized(mobile + "/Plain", kEdge);
    sized(mobile + "/~~", kEdge);
    sized(mobile + "/.hidden~app", kEdge);
    const std::string google = sized(storage + "/GoogleDrive-me@example.com", kEdge);
    sized(google + "/My Drive", kEdge);
    sized(google + "/Shared", kEdge - 1);
    sized(google + "/.shortcut-targets", kEdge);
    // One byte short, so the provider is dropped together with its Documents folder, although that
    // folder alone reaches the edge.
    sized(storage + "/OneDrive-Personal", kEdge - 1);
    sized(storage + "/OneDrive-Personal/Documents", kEdge);
    sized(storage + "/Acme-work", kEdge);
    sized(storage + "/.hidden", kEdge);

    // With the preference unknown, the total's detail below is the lead sentence alone.
    const std::vector<Finding> found = Cloud::scan(home, index, std::nullopt);
    EXPECT_EQ(ids(found),
              (std::set<std::string>{"cloud:" + drive + "/Just enough", "cloud:" + mobile + "/Plain",
                                     "cloud:" + mobile + "/iCloud~com~apple~Pages", "cloud:" + mobile + "/~~",
                                     "cloud:" + google + "/My Drive", "cloud:icloud-total",
                                     "cloud:total:" + storage + "/Acme-work", "cloud:total:" + google}));
    // The set above would merge two findings with the same id; the count shows there are none.
    EXPECT_EQ(found.size(), 8u);
    for (const Finding& f : found) {
        EXPECT_EQ(f.section, Section::cloud);
        EXPECT_FALSE(f.inPlan);
        EXPECT_EQ(f.paths.size(), 1u);
        EXPECT_EQ(f.bytes, index.known(f.paths[0])->bytes);
    }

    const Finding* total = test::findingById(found, "cloud:icloud-total");
    ASSERT_TRUE(total);
    EXPECT_EQ(total->bytes, 0);
    EXPECT_EQ(total->detail,
              "What iCloud Drive and the applications that store in iCloud have downloaded here.");
    EXPECT_EQ(total->action, CleanAction::none);

    const Finding* item = test::findingById(found, "cloud:" + drive + "/Just enough");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->group, "iCloud Drive");
    EXPECT_EQ(item->title, "Just enough");
    EXPECT_EQ(item->safety, Safety::review);
    EXPECT_EQ(item->action, CleanAction::evict);
    EXPECT_EQ(
        item->detail,
        "Downloaded copies of files that are also in iCloud. Removing the download frees the space and keeps "
        "the files in iCloud; they download again when opened. A file not uploaded yet is left alone.");

    // The title is what follows the last tilde, here "Pages". A name without a tilde, or with
    // nothing after the last one as in "~~", is shown whole.
    EXPECT_EQ(test::findingById(found, "cloud:" + mobile + "/iCloud~com~apple~Pages")->title, "Pages");
    EXPECT_EQ(test::findingById(found, "cloud:" + mobile + "/Plain")->title, "Plain");
    EXPECT_EQ(test::findingById(found, "cloud:" + mobile + "/~~")->title, "~~");
    EXPECT_EQ(test::findingById(found, "cloud:" + mobile + "/Plain")->group,
              "Applications storing in iCloud");

    const Finding* provider = test::findingById(found, "cloud:total:" + google);
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->title, "Google Drive: kept on this Mac");
    EXPECT_EQ(
        provider->detail,
        "What Google Drive has downloaded here. Its own setting for files on demand decides what stays.");
    EXPECT_EQ(provider->safety, Safety::info);
    const Finding* drivePart = test::findingById(found, "cloud:" + google + "/My Drive");
    EXPECT_EQ(drivePart->group, "Google Drive");
    EXPECT_NE(drivePart->detail.find("also in Google Drive. "), std::string::npos);
    EXPECT_EQ(test::findingById(found, "cloud:total:" + storage + "/Acme-work")->group, "Acme");
}

// No total appears in either scan, even with the preference known, because the iCloud folder does
// not exist. The provider's name has no dash and its total is found all the same.
TEST_F(CloudHome, ProvidersWithoutICloudAndNothingForMissingFolders) {
    EXPECT_TRUE(Cloud::scan(home, index, true).empty());
    sized(storage + "/Dropbox", kEdge);
    sized(storage + "/Dropbox/Photos", kEdge);
    const std::vector<Finding> found = Cloud::scan(home, index, true);
    EXPECT_EQ(ids(found), (std::set<std::string>{"cloud:" + storage + "/Dropbox/Photos",
                                                 "cloud:total:" + storage + "/Dropbox"}));
}

TEST_F(CloudHome, TheStorageNoteFollowsThePreference) {
    // The preference is read by a call that takes no home, so HOME must point at the fixture
    // before it.
    test::ScopedEnv homeEnv("HOME", home.c_str());
    sized(mobile, 1000);
    const std::string on =
        "Optimise Mac Storage is on: macOS removes downloads by itself when space runs low.";
    const std::string off =
        "Optimise Mac Storage is off, so every file stays downloaded. It is in System Settings > your name > "
        "iCloud > Drive.";
    // Numbers count as true unless zero, so 2.5 is on and 0.0 is off. A missing key and a text
    // value both leave the setting unknown, which is not the same as off.
    struct Case {
        std::optional<PlistValue> value;
        std::optional<bool> setting;
    } cases[] = {
        {std::nullopt, std::nullopt}, {PlistValue(true), true},
        {PlistValue(false), false},   {PlistValue(1), true},
        {PlistValue(0), false},       {PlistValue(0.0), false},
        {PlistValue(2.5), true},      {PlistValue("yes"), std::nullopt},
    };
    // Each round overwrites the same file, so a setting remembered from an earlier call would fail
    // the next case.
    for (const Case& c : cases) {
        PlistDict prefs{{"other", PlistValue(true)}};
        if (c.value) prefs["optimize-storage"] = *c.value;
        tree.file("home/Library/Preferences/com.apple.bird.plist", Plist::toXml(PlistValue(prefs)));
        const std::optional<bool> setting = Cloud::optimiseSetting();
        EXPECT_EQ(setting, c.setting);
        // The list of findings is a temporary, so the detail is copied out before the statement
        // ends.
        const std::string detail =
            test::findingById(Cloud::scan(home, index, setting), "cloud:icloud-total")->detail;
        const std::string lead =
            "What iCloud Drive and the applications that store in iCloud have downloaded here.";
        EXPECT_EQ(detail, !setting ? lead : lead + " " + (*setting ? on : off));
    }
}

// Only the first dash cuts: "OneDrive-Contoso-Shared" gives "OneDrive". The part before it is then
// looked up, and a name with no entry, such as "Acme", is returned as it stands.
TEST(CloudProviderName, PrefixBeforeTheFirstDashThroughTheTable) {
    struct Case {
        const char* folder;
        const char* name;
    } cases[] = {
        {"GoogleDrive-me@example.com", "Google Drive"},
        {"OneDrive-Personal", "OneDrive"},
        {"OneDrive-Contoso-Shared", "OneDrive"},
        {"iCloudDrive-x", "iCloud Drive (old location)"},
        {"ProtonDrive-a", "Proton Drive"},
        {"Dropbox", "Dropbox"},
        {"pCloud", "pCloud"},
        {"Box-Box", "Box"},
        {"Acme-work", "Acme"},
        {"Acme", "Acme"},
    };
    for (const Case& c : cases) EXPECT_EQ(Cloud::providerName(c.folder), c.name) << c.folder;
}

}  // namespace
