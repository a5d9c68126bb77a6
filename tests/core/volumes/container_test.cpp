// What shares the startup disk's container, from the disk utility's APFS list.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "platform/system_locations.hpp"
#include "scanners/volume_scanner.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Builds one volume entry. An argument that is not given leaves its key out altogether, which is
// how the tests reach the scanner's fallbacks for a missing role, name or device.
PlistValue volume(std::optional<std::string> role, std::int64_t inUse, std::optional<std::string> name,
                  std::optional<std::string> device) {
    PlistDict v{{"CapacityInUse", inUse}};
    // Roles are a list even when there is one; a bare string is a mistyped value, as a later test
    // shows.
    if (role) v["Roles"] = PlistArray{*role};
    if (name) v["Name"] = *name;
    if (device) v["DeviceIdentifier"] = *device;
    return v;
}

// Puts the volumes in the second container, behind an empty "disk1", so the scanner has to find
// the container by its reference and not by position.
PlistValue layout(PlistArray volumes, const char* reference = "disk3") {
    return PlistDict{
        {"Containers",
         PlistArray{PlistDict{{"ContainerReference", "disk1"}, {"Volumes", PlistArray{}}},
                    PlistDict{{"ContainerReference", reference}, {"Volumes", std::move(volumes)}}}}};
}

// Joins id and size into one string, so a single matcher checks both along with the order.
std::vector<std::string> ids(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const Finding& f : findings) out.push_back(f.id + " " + std::to_string(f.bytes));
    return out;
}

}  // namespace

TEST(Container, VolumesOfTheStartupContainerAtTheirThresholds) {
    const std::int64_t home = 40'000'000'000;
    // Each limit is met from both sides. A recovery volume of 49,999,999 bytes is dropped and one
    // of 50,000,000 kept; the data volume is one byte short of a gigabyte above the home folder.
    // The last two entries have no device, so their ids must come from elsewhere.
    const PlistValue apfs = layout({
        volume("System", 11'000'000'000, "Macintosh HD", "disk3s1"),
        volume("Data", home + 999'999'999, "Data", "disk3s5"),
        volume("Recovery", 49'999'999, "Recovery", "disk3s3"),
        volume("Recovery", 50'000'000, "Recovery", "disk3s6"),
        volume(std::nullopt, 60'000'000, "Extra", "disk3s7"),
        volume("Backup", 70'000'000, std::nullopt, std::nullopt),
        volume("Preboot", 80'000'000, "Preboot", std::nullopt),
    });
    const std::vector<Finding> found = VolumeScanner::containerFindings(apfs, "disk3", home);
    // The id uses the device, then the name, then "Unnamed": "disk3s7" for the first kind,
    // "Preboot" for the second, and "Unnamed" for the backup volume that has neither.
    EXPECT_THAT(ids(found),
                ElementsAre("apfs:disk3s1 11000000000", "apfs:disk3s6 50000000", "apfs:disk3s7 60000000",
                            "apfs:Unnamed 70000000", "apfs:Preboot 80000000"));
    const Finding& recovery = found[1];
    EXPECT_EQ(recovery, Finding("apfs:disk3s6", Section::volumes, "What shares the startup disk", "Recovery",
                                "The system macOS starts from when it needs repair.", {}, 50'000'000,
                                Safety::info, CleanAction::none));
    // A volume with no role, or with one that has no title of its own such as "Backup", is titled
    // by its quoted name.
    EXPECT_EQ(found[2].title, "Volume \u201cExtra\u201d");
    EXPECT_EQ(found[3].title, "Volume \u201cUnnamed\u201d");
    EXPECT_EQ(found[4].title, "Startup files");

    // The data volume: one byte short of a gigabyte above the home folder gives nothing, a
    // gigabyte gives the estimate.
    const std::vector<Finding> outside = VolumeScanner::containerFindings(
        layout({volume("Data", home + 1'000'000'000, "Data", "disk3s5")}), "disk3", home);
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].id, "apfs:outside-home");
    // The estimate is the capacity in use less the home folder: 41,000,000,000 - 40,000,000,000 =
    // 1,000,000,000.
    EXPECT_EQ(outside[0].bytes, 1'000'000'000);
    EXPECT_EQ(outside[0].paths, std::vector<std::string>{"/System/Volumes/Data"});
    EXPECT_FALSE(outside[0].inPlan);
    // A home folder the index does not know gives no estimate, nor does a capacity below zero
    // (the smallest one once wrapped around to 9.2 EB).
    const std::pair<std::int64_t, std::int64_t> none[] = {
        {900'000'000'000, 0},
        {std::numeric_limits<std::int64_t>::min(), home},
        {-1, 1},
    };
    // Taking the home size from the smallest 64-bit value would overflow, so a negative capacity
    // has to be refused before the subtraction.
    for (const auto& [inUse, homeBytes] : none)
        EXPECT_THAT(VolumeScanner::containerFindings(layout({volume("Data", inUse, "Data", "disk3s5")}),
                                                     "disk3", homeBytes),
                    IsEmpty())
            << inUse;
}

TEST(Container, EveryIdOnceAndNothingWithoutTheStartupContainer) {
    // Two data volumes, or two volumes named alike without a device, would repeat an id.
    const PlistValue twice = layout({
        volume("Data", 5'000'000'000, "Data", "disk3s5"),
        volume("Data", 9'000'000'000, "Data 2", "disk3s8"),
        volume("Role", 60'000'000, std::nullopt, std::nullopt),
        volume("Role", 70'000'000, std::nullopt, std::nullopt),
    });
    // The first of each pair wins. The data volumes would give 4,000,000,000 and 8,000,000,000
    // under the same fixed id, and both nameless volumes become "apfs:Unnamed", so the later ones
    // are dropped.
    EXPECT_THAT(ids(VolumeScanner::containerFindings(twice, "disk3", 1'000'000'000)),
                ElementsAre("apfs:outside-home 4000000000", "apfs:Unnamed 60000000"));

    // Large enough to be reported in the first test, so the empty results below are due to the
    // container: none known, another one, or no list at all.
    const PlistValue big = layout({volume("System", 11'000'000'000, "Macintosh HD", "disk3s1")});
    EXPECT_THAT(VolumeScanner::containerFindings(big, std::nullopt, 1), IsEmpty());
    EXPECT_THAT(VolumeScanner::containerFindings(big, "disk4", 1), IsEmpty());
    EXPECT_THAT(VolumeScanner::containerFindings(PlistDict{}, "disk3", 1), IsEmpty());
    // A list of volumes that holds anything but dictionaries counts as none.
    PlistValue mixed = layout({volume("System", 11'000'000'000, "Macintosh HD", "disk3s1"), "stray"});
    // The system volume would count by itself; the stray string beside it discards the list.
    EXPECT_THAT(VolumeScanner::containerFindings(mixed, "disk3", 1), IsEmpty());
    // Mistyped values take their defaults.
    PlistValue odd =
        layout({PlistDict{{"Roles", PlistArray{std::int64_t{1}}},
                          {"CapacityInUse", "lots"},
                          {"Name", "Odd"},
                          {"DeviceIdentifier", "disk3s9"}},
                PlistDict{{"Roles", "VM"}, {"CapacityInUse", 6.0e7}, {"DeviceIdentifier", "disk3s4"}}});
    // The capacity "lots" becomes 0 and falls below the limit, so the first volume vanishes. The
    // second keeps its place: its role is a string and is ignored, while a capacity written as a
    // real number, 6.0e7, is still read as 60,000,000.
    EXPECT_THAT(ids(VolumeScanner::containerFindings(odd, "disk3", 1)), ElementsAre("apfs:disk3s4 60000000"));
}

TEST(Container, StartupContainerFromTheRootDevice) {
    // The "/dev/" prefix is optional and everything after the disk number is cut, so "disk3s1s1"
    // gives "disk3". "disks1" has no digit right after "disk" and is refused.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/dev/disk3s1s1", "disk3"}, {"disk12s2", "disk12"},        {"/dev/disk0", "disk0"},
        {"/dev/vda1", std::nullopt}, {"/dev/disks1", std::nullopt}, {"/dev/sda2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [device, container] : cases)
        EXPECT_EQ(VolumeScanner::containerOf(device), container) << device;
    // This machine mounts "/" from no "disk" device.
    EXPECT_EQ(VolumeScanner::bootContainer(), std::nullopt);
}

TEST(Container, TheDiskUtilityIsAskedByItsNameOnTheSearchPath) {
    TempTree t;
    SystemLocations places;
    // An empty folder is the whole search path, so the first call finds no tool whatever the
    // machine has installed.
    places.searchPath = {t.dir("bin")};
    ScopedSystemLocations scope(places);
    EXPECT_EQ(VolumeScanner::apfsList(), PlistValue(PlistDict{}));  // missing

    const std::string canned = t.file("apfs.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Containers</key><array><dict>
<key>ContainerReference</key><string>disk3</string>
<key>Volumes</key><array><dict><key>Roles</key><array><string>VM</string></array>
<key>CapacityInUse</key><integer>2147483648</integer><key>DeviceIdentifier</key><string>disk3s6</string>
</dict></array></dict></array></dict></plist>
)");
    // The script prints the canned list for exactly these arguments and exits with 99 for others,
    // so getting the list back also proves how the tool was called.
    t.script("bin/diskutil", "[ \"$*\" = 'apfs list -plist' ] || exit 99\nexec /bin/cat '" + canned + "'");
    // A home size of 0 rules out just the data volume's estimate; this volume is still listed. Its
    // size, 2 to the power of 31, would not fit a signed 32-bit integer.
    EXPECT_THAT(ids(VolumeScanner::containerFindings(VolumeScanner::apfsList(), "disk3", 0)),
                ElementsAre("apfs:disk3s6 2147483648"));
    t.script("bin/diskutil", "echo '<plist version=\"1.0\"><array/></plist>'");
    // Well-formed output whose root is an array is treated like a missing tool: the caller gets an
    // empty dictionary.
    EXPECT_EQ(VolumeScanner::apfsList(), PlistValue(PlistDict{}));
}
