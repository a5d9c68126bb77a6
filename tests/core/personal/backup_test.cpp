/*
 * Checks how a device backup folder becomes a finding, starting from single text rules and ending
 * with a scan of a whole home folder. The label, identifier and findings tests pass literals to
 * functions that need no files. The contents test writes small SQLite manifests, with row()
 * building each insert and record() the blob inside it. The scan tests lay such manifests and
 * property lists out under a temporary home, then compare what describe() reads from one folder
 * with what scan() reports for it.
 */
#include "scanners/backup_scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "platform/plist.hpp"
#include "sqlite_fixture.hpp"
#include "support/temp_tree.hpp"
#include "util/read_budget.hpp"

using namespace brimvale;
using BackupScanner::Backup;
using ::testing::ElementsAre;

namespace {

// A fixed present that findings() and scan() measure ages against: a backup dated kNow - 3 * kDay
// reads as 3 days ago on whichever day the tests run.
const Date kNow{1'700'000'000};
constexpr std::int64_t kDay = 86'400;

// A manifest blob as the backup tool archives a file's record: the size in the second object, with
// `attributes` bytes of extended attributes.
std::string record(PlistValue size, std::size_t attributes = 0) {
    // The size is a PlistValue rather than an integer so that a test can archive a negative
    // number, a fraction or a string such as "big" and see what the reader does with it.
    PlistDict file{{"Size", std::move(size)}, {"Mode", 33188}};
    // The attributes only lengthen the blob and leave Size alone: record(4'000'000, 100'000) is
    // more than 100,000 bytes long and still stands for a file of 4,000,000.
    if (attributes) file.emplace("ExtendedAttributes", PlistData{std::string(attributes, 'a')});
    return Plist::toBinary(
        PlistValue(PlistDict{{"$archiver", "NSKeyedArchiver"}, {"$objects", PlistArray{"$null", file}}}));
}

// The domain is quoted here, but the blob goes into the statement as it stands, so it must already
// be SQL: the result of test::blob() or the bare word NULL. The default flags value of 1 gives a
// row that is counted; 2 gives one that is not.
std::string row(const std::string& domain, const std::string& blob, int flags = 1) {
    return "INSERT INTO Files VALUES('x', " + test::quoted(domain) + ", 'f', " + std::to_string(flags) +
           ", " + blob + ");";
}

const char* kSchema =
    "CREATE TABLE Files (fileID TEXT, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);";

// Device, product, system, encryption and parts keep their defaults, so a finding made from this
// falls back to the general title and shows no breakdown unless the test fills those fields in.
Backup backup(std::string path, std::string identifier, std::optional<Date> date, std::int64_t bytes) {
    Backup b;
    b.path = std::move(path);
    b.identifier = std::move(identifier);
    b.date = date;
    b.bytes = bytes;
    return b;
}

}  // namespace

TEST(BackupLabels, DomainsByTableByPrefixElseWithoutTheWordDomain) {
    // The last rows pin down the fallback. Each occurrence of the word is removed, so
    // "DomainDomainOther" gives "Other", but in one pass: taking it out of "DoDomainmain" joins
    // the rest into "Domain", which stays. The group rows show that a leading "group." is dropped
    // when present and not required.
    const std::pair<const char*, const char*> cases[] = {
        {"CameraRollDomain", "Photos and videos (Camera Roll)"},
        {"RootDomain", "System settings"},
        {"SystemPreferencesDomain", "System settings"},
        {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "net.whatsapp.WhatsApp.shared"},
        {"AppDomainGroup-com.example", "com.example"},
        {"AppDomainPlugin-com.example.widget", "com.example.widget"},
        {"AppDomain-com.example.app", "com.example.app"},
        {"SysSharedContainerDomain-systemgroup.com.apple.x", "com.apple.x"},
        {"ManagedPreferencesDomain", "ManagedPreferences"},
        {"DomainDomainOther", "Other"},
        {"DoDomainmain", "Domain"},
        {"Unknown", "Unknown"},
    };
    for (const auto& [domain, label] : cases) EXPECT_EQ(BackupScanner::label(domain), label) << domain;
}

TEST(BackupIdentifiers, FromTheFolderNameWhenInfoDoesNotSay) {
    // The results follow from splitting at hyphens and ignoring empty pieces: with several pieces
    // the last is dropped and at most two are kept. So "-a--b-c" has the pieces a, b and c and
    // gives "a-b", "a-b-c-d" also gives "a-b", and "--a---b--" gives just "a". A name in one piece
    // is returned whole.
    const std::pair<const char*, const char*> cases[] = {
        {"00008110-001A2B3C", "00008110"},
        {"00008110-001A2B3C-20240101", "00008110-001A2B3C"},
        {"a-b-c-d", "a-b"},
        {"abcdef0123", "abcdef0123"},
        {"--a---b--", "a"},
        {"-a--b-c", "a-b"},
    };
    for (const auto& [name, identifier] : cases)
        EXPECT_EQ(BackupScanner::identifierFromName(name), identifier) << name;
}

TEST(BackupFindings, OlderBackupsOfADeviceAndTheSizeFloor) {
    // The floor is 1,000,000 bytes: the undated backup is exactly on it and the tiny one is a byte
    // short. Being older is judged before the floor applies, or "/b/old" would pass for the newest
    // of its device. An undated backup counts as older once a dated one exists, while two with the
    // same date are both kept as newest.
    const std::vector<Backup> backups = {
        backup("/b/old", "phone", kNow - 30 * kDay, 5'000'000),
        backup("/b/undated", "phone", std::nullopt, 1'000'000),
        backup("/b/new-but-tiny", "phone", kNow - kDay, 999'999),  // no finding, yet the newest of "phone"
        backup("/b/tablet-a", "tablet", kNow - 2 * kDay, 2'000'000),
        backup("/b/tablet-b", "tablet", kNow - 2 * kDay, 2'000'000),
        backup("/b/lone", "watch", std::nullopt, 3'000'000),
    };
    const std::vector<Finding> found = BackupScanner::findings(backups, kNow);

    // The loop below indexes expected[] by position in found, so the test has to stop here if the
    // counts differ. The expected order is the input order, not one by size.
    ASSERT_EQ(found.size(), 5u);
    struct Expect {
        const char* path;
        bool older;
    } expected[] = {{"/b/old", true},
                    {"/b/undated", true},
                    {"/b/tablet-a", false},
                    {"/b/tablet-b", false},
                    {"/b/lone", false}};
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Finding& f = found[i];
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(f.id, std::string("known:") + expected[i].path);
        EXPECT_EQ(f.paths, std::vector<std::string>{expected[i].path});
        EXPECT_EQ(f.title, expected[i].older ? "Backup of a device (iPhone or iPad), older"
                                             : "Backup of a device (iPhone or iPad)");
        // A backup replaced by a newer one is rated review; the newest or sole backup of a device
        // is rated careful, because no later copy covers it.
        EXPECT_EQ(f.safety, expected[i].older ? Safety::review : Safety::careful);
        EXPECT_EQ(f.detail.find("An older backup of this device") != std::string::npos, expected[i].older);
        EXPECT_EQ(f.section, Section::system);
        EXPECT_EQ(f.group, "Device backups");
        EXPECT_EQ(f.action, CleanAction::trash);
        EXPECT_TRUE(f.inPlan);
        EXPECT_FALSE(f.app);
    }
    // The backup's own date becomes the date of last use. Without one the field stays empty, and
    // the detail says "no record" instead of giving an age.
    EXPECT_EQ(found[0].lastUsed, kNow - 30 * kDay);
    EXPECT_EQ(found[1].lastUsed, std::nullopt);
    EXPECT_EQ(found[1].detail,
              "Last backed up no record, not encrypted. An older backup of this device: a newer one exists. "
              "Keep it "
              "only to go back to that date. Final once the Trash is emptied.");
}

TEST(BackupFindings, DetailNamesSystemTheThreeLargestKindsOrEncryption) {
    // Two different identifiers, so neither backup is the older one of a pair and both details end
    // with the advice about iCloud.
    Backup plain = backup("/b/p", "p", kNow - 3 * kDay, 9'000'000'000);
    plain.device = "Anna's iPhone";
    plain.product = "iPhone 15";
    plain.system = "17.2";
    // Sizes fall by 100 MB a step, from 2 GB for Kind 0 to 700 MB for Kind 13, which fixes both
    // the order and the three kinds named in the detail.
    for (int i = 0; i < 14; ++i)
        plain.parts.push_back({"Kind " + std::to_string(i), (20 - i) * 100'000'000LL});
    // Fourteen kinds cut to twelve leave Kind 12 and Kind 13, 800 MB and 700 MB, to be folded into
    // one closing entry. That is why the breakdown below has 13 entries and ends in "2 smaller
    // ones".
    plain.parts = Part::top(plain.parts, 12);
    Backup locked = backup("/b/l", "l", kNow - 800 * kDay, 2'000'000);
    locked.encrypted = true;

    const std::vector<Finding> found = BackupScanner::findings({plain, locked}, kNow);

    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].title, "Backup of Anna's iPhone (iPhone 15)");
    EXPECT_EQ(found[0].detail,
              "iOS 17.2, last backed up 3 days ago, not encrypted. Largest: Kind 0 2 GB, Kind 1 1.9 GB, Kind "
              "2 1.8 GB. "
              "If the device backs up to iCloud, or you no longer own it, this local copy is not needed. "
              "Final once "
              "the Trash is emptied.");
    // The lines below dereference the breakdown, so a missing one must end the test here.
    ASSERT_TRUE(found[0].breakdown);
    EXPECT_EQ(found[0].breakdown->size(), 13u);
    EXPECT_EQ(found[0].breakdown->back().label, "2 smaller ones");
    EXPECT_EQ(
        found[1].detail,
        "Last backed up 2 years ago, encrypted, so its content cannot be listed. If the device backs up to "
        "iCloud, or you no longer own it, this local copy is not needed. Final once the Trash is emptied.");
    EXPECT_FALSE(found[1].breakdown);
}

TEST(BackupContents, AddsRecordedSizesByKindAndSkipsWhatCannotBeRead) {
    test::TempTree tree;
    const std::string db = tree.path("Manifest.db");
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // RootDomain and SystemPreferencesDomain share a label, so their 3,000,000 and 2,000,000 bytes
    // become one part of 5,000,000. Of the camera roll rows only the first counts; the others are
    // a folder, a negative size, a size that is text, a blob that is no property list, a property
    // list without the archive's objects, and NULL. A row without a domain is passed over too,
    // although its blob is good. The fractional size is cut to 1,500,000.
    test::writeDatabase(
        db, std::string(kSchema) + row("RootDomain", test::blob(record(3'000'000))) +
                row("SystemPreferencesDomain", test::blob(record(2'000'000))) +
                row("CameraRollDomain", test::blob(record(7'000'000))) +
                row("CameraRollDomain", test::blob(record(1'000'000)), 2) +  // a folder
                row("CameraRollDomain", test::blob(record(-5))) +
                row("CameraRollDomain", test::blob(record("big"))) +
                row("CameraRollDomain", test::blob("not a property list")) +
                row("CameraRollDomain", test::blob(Plist::toBinary(PlistDict{{"Size", 9}}))) +
                row("CameraRollDomain", "NULL") + "INSERT INTO Files VALUES('x', NULL, 'f', 1, " +
                test::blob(record(9'000'000)) + ");" + row("MediaDomain", test::blob(record(1'500'000.7))) +
                // Longer than the values other applications' databases are read with.
                row("BooksDomain", test::blob(record(4'000'000, 100'000))));

    // ElementsAre also checks the order, largest part first, which differs from the order in which
    // the rows were inserted.
    EXPECT_THAT(
        BackupScanner::contents(db),
        ElementsAre(Part{"Photos and videos (Camera Roll)", 7'000'000}, Part{"System settings", 5'000'000},
                    Part{"Books", 4'000'000}, Part{"Messages attachments and recordings", 1'500'000}));

    // Sizes are the manifest's word: added up, they stop at the largest count instead of wrapping.
    const std::string huge = tree.path("Huge.db");
    test::writeDatabase(huge, std::string(kSchema) + row("HomeDomain", test::blob(record(kMax))) +
                                  row("HomeDomain", test::blob(record(kMax))) +
                                  row("BooksDomain", test::blob(record(kMax))));
    // The two HomeDomain rows would overflow a signed 64-bit sum, so their part stays at kMax. The
    // BooksDomain row that follows leaves no part of its own, hence a single entry.
    const std::vector<Part> parts = BackupScanner::contents(huge);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], (Part{"Settings, Mail, Notes and system data", kMax}));

    // More than twelve kinds: the twelve largest and one share for the others.
    const std::string many = tree.path("Many.db");
    std::string rows = kSchema;
    // The sizes run from 1 MB for app100 to 15 MB for app114. The twelve largest are 4 MB and up,
    // and the remaining 1, 2 and 3 MB make the closing entry of 6,000,000 bytes.
    for (int i = 0; i < 15; ++i)
        rows += row("AppDomain-app" + std::to_string(100 + i), test::blob(record((i + 1) * 1'000'000LL)));
    test::writeDatabase(many, rows);
    const std::vector<Part> top = BackupScanner::contents(many);
    ASSERT_EQ(top.size(), 13u);
    EXPECT_EQ(top.front(), (Part{"app114", 15'000'000}));
    EXPECT_EQ(top.back(), (Part{"3 smaller ones", 6'000'000}));

    // A manifest whose reading is cut short (here by a record longer than any real one) shows no
    // breakdown rather than the part read, and says so.
    const std::string cutShort = tree.path("Cut.db");
    // The first row is good and would give a part of 3,000,000 by itself. The second carries
    // 2,000,000 bytes of attributes, far above the 100,000 accepted earlier, and that is enough to
    // discard the first row's result as well.
    test::writeDatabase(cutShort, std::string(kSchema) + row("HomeDomain", test::blob(record(3'000'000))) +
                                      row("BooksDomain", test::blob(record(4'000'000, 2'000'000))));
    bool cut = false;
    EXPECT_TRUE(BackupScanner::contents(cutShort, &cut).empty());
    EXPECT_TRUE(cut);

    // A missing file and a database without a Files table both give an empty list instead of an
    // error.
    EXPECT_TRUE(BackupScanner::contents(tree.path("missing.db")).empty());
    const std::string other = tree.path("Other.db");
    test::writeDatabase(other, "CREATE TABLE Elsewhere (x);");
    EXPECT_TRUE(BackupScanner::contents(other).empty());
}

TEST(BackupScan, DescribesEachFolderFromItsOwnFiles) {
    test::TempTree tree;
    const std::string home = tree.dir("home");
    const std::string folder = tree.dir("home/Library/Application Support/MobileSync/Backup");
    const Date backedUp{kNow.seconds - 10 * kDay};

    // An unencrypted backup described by its property lists, with a manifest.
    const std::string full = tree.dir("home/Library/Application Support/MobileSync/Backup/full");
    tree.file("home/Library/Application Support/MobileSync/Backup/full/Info.plist",
              Plist::toXml(PlistDict{{"Device Name", "Work Phone"},
                                     {"Product Type", "iPhone14,2"},
                                     {"Product Version", "17.4"},
                                     {"Last Backup Date", backedUp},
                                     {"Target Identifier", "TARGET"}}));
    // The manifest's date is one second after the epoch and the one in Info.plist is ten days old.
    // The check on described.date thus shows that Info.plist comes first when both have a date.
    tree.file("home/Library/Application Support/MobileSync/Backup/full/Manifest.plist",
              Plist::toBinary(PlistDict{{"IsEncrypted", false}, {"Date", Date{1}}}));
    test::writeDatabase(full + "/Manifest.db",
                        std::string(kSchema) + row("HealthDomain", test::blob(record(2'000'000))));
    tree.filled("home/Library/Application Support/MobileSync/Backup/full/ab/abcdef", 1'200'000);

    // An encrypted one, dated by its manifest, named after the folder: its database is never read.
    const std::string locked = tree.dir("home/Library/Application Support/MobileSync/Backup/0000-1111-2222");
    tree.file("home/Library/Application Support/MobileSync/Backup/0000-1111-2222/Manifest.plist",
              Plist::toXml(PlistDict{{"IsEncrypted", true}, {"Date", backedUp}}));
    // The database is readable and has a HealthDomain row, so the missing breakdown for this
    // folder can come only from the encryption flag.
    test::writeDatabase(locked + "/Manifest.db",
                        std::string(kSchema) + row("HealthDomain", test::blob(record(2'000'000))));
    tree.filled("home/Library/Application Support/MobileSync/Backup/0000-1111-2222/data", 1'200'000);

    // Both folders must be absent from the result, for different reasons: the hidden one is well
    // above the size floor but its name starts with a dot, while the other is visible but holds
    // only 1000 bytes.
    tree.filled("home/Library/Application Support/MobileSync/Backup/.hidden/data", 2'000'000);
    tree.filled("home/Library/Application Support/MobileSync/Backup/tiny/data", 1000);

    const Backup described = BackupScanner::describe(full);
    EXPECT_EQ(described.device, "Work Phone");
    EXPECT_EQ(described.product, "iPhone14,2");
    EXPECT_EQ(described.system, "17.4");
    EXPECT_EQ(described.identifier, "TARGET");
    EXPECT_EQ(described.date, backedUp);
    EXPECT_FALSE(described.encrypted);
    EXPECT_THAT(described.parts, ElementsAre(Part{"Health", 2'000'000}));
    // Only a lower bound, because the property lists and the manifest lie in the folder beside the
    // 1,200,000 bytes of data.
    EXPECT_GE(described.bytes, 1'200'000);

    const std::vector<Finding> found = BackupScanner::scan(home, kNow).findings;
    ASSERT_EQ(found.size(), 2u);
    // The order expected is that of the folder names: "0000-1111-2222" comes before "full".
    EXPECT_EQ(found[0].id, "known:" + locked);
    EXPECT_EQ(found[0].title, "Backup of a device (iPhone or iPad)");
    EXPECT_EQ(found[0].lastUsed, backedUp);
    EXPECT_FALSE(found[0].breakdown);
    EXPECT_THAT(found[0].detail,
                ::testing::StartsWith("Last backed up 10 days ago, encrypted, so its content"));
    EXPECT_EQ(found[1].id, "known:" + full);
    EXPECT_EQ(found[1].title, "Backup of Work Phone (iPhone14,2)");
    EXPECT_EQ(found[1].bytes, described.bytes);
    EXPECT_TRUE(found[1].breakdown);

    // There is no Info.plist here, so the identifier comes from the folder name, whose last of
    // three pieces is dropped.
    EXPECT_EQ(BackupScanner::describe(locked).identifier, "0000-1111");
    EXPECT_TRUE(BackupScanner::scan(tree.dir("empty-home"), kNow).findings.empty());
}

TEST(BackupScan, TheReadBudgetDecidesWhetherTheDeviceListIsRead) {
    // A real backup's list holds its applications' icons: larger than most lists, but read whole
    // while the budget allows; past it the backup stands unnamed, and the scan says why.
    struct Case {
        const char* what;
        bool pastBudget;
    };
    for (const Case& c : {Case{"icons past 16 MB", false}, Case{"past the budget", true}}) {
        SCOPED_TRACE(c.what);
        test::TempTree tree;
        const std::string home = tree.dir("home");
        const std::string rel = "home/Library/Application Support/MobileSync/Backup/phone";
        tree.filled(rel + "/data", 1'200'000);
        // Data in an XML property list is written as base64, four characters for three bytes. The
        // 13,631,488 bytes of "icons" thus take about 18.2 million characters, which puts the file
        // past 16 MB.
        const std::string info =
            tree.file(rel + "/Info.plist",
                      Plist::toXml(PlistDict{{"Device Name", "Home iPad"},
                                             {"Applications", PlistData{std::string(13 << 20, 'i')}}}));
        // Stretching the file to the budget's capacity is enough to exceed what may be read,
        // without writing that much data to disk.
        if (c.pastBudget) std::filesystem::resize_file(info, ReadBudget::kCapacity);  // sparse
        const BackupScanner::Result result = BackupScanner::scan(home, kNow);
        ASSERT_EQ(result.findings.size(), 1u);
        if (c.pastBudget) {
            EXPECT_EQ(result.findings[0].title, "Backup of a device (iPhone or iPad)");
            EXPECT_EQ(result.note,
                      "The device details of the backup at ~/Library/Application Support/MobileSync/"
                      "Backup/phone are more than the scan may read, so the backup is shown without "
                      "its device's name.");
        } else {
            // The device has a name but no product type, so the general words stand in the
            // parentheses where the product would be.
            EXPECT_EQ(result.findings[0].title, "Backup of Home iPad (iPhone or iPad)");
            EXPECT_FALSE(result.note);
        }
    }
}
