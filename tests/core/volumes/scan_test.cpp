// A whole scan on a fixture Mac: a home folder, a users folder with another account, a second disk
// with this user's Trash, and a fake disk utility describing the startup container.

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/scanner.hpp"
#include "platform/system_locations.hpp"
#include "scan/progress.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::ScopedEnv;
using brimvale::test::TempTree;
using ::testing::Contains;
using ::testing::Field;

// The scan is pointed at one temporary folder through the system locations, HOME and two replaced
// entries of the scanner table. Its findings are looked up by id, so their order and any further
// findings do not matter.
TEST(VolumesInAScan, TrashContainerAndAccountFindings) {
    TempTree t;
    SystemLocations places;
    for (auto [field, name] :
         std::initializer_list<std::pair<std::string*, const char*>>{{&places.applications, "Applications"},
                                                                     {&places.library, "Library"},
                                                                     {&places.users, "Users"},
                                                                     {&places.homes, "home"},
                                                                     {&places.volumes, "Volumes"},
                                                                     {&places.system, "System"},
                                                                     {&places.homebrew, "opt/homebrew"},
                                                                     {&places.usrLocal, "usr/local"},
                                                                     {&places.linuxbrew, "linuxbrew"},
                                                                     {&places.privateVar, "private/var"}})
        *field = t.dir(name);
    // The search path is this one folder, which gets a diskutil script below, so a lookup through
    // it does not reach the machine's own tool.
    places.searchPath = {t.dir("bin")};
    ScopedSystemLocations scope(places);
    const std::string home = t.dir("Users/me");
    ScopedEnv env("HOME", home.c_str());
    t.filled("Users/me/Documents/a.bin", 200'000);
    t.filled("Users/anna/Library/prefs.bin", 300'000);
    // An account's folder in Linux's home folders, owned by an account other than root.
    t.filled("home/bert/notes.bin", 400'000);
    // Giving the folder away needs root. Any other user running the test already owns it and is
    // not root, so the step can be left out.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((places.homes + "/bert").c_str(), 65534, 65534), 0);
    }
    t.filled("Library/Fonts/font.bin", 1'500'000);
    const std::string uid = std::to_string(::getuid());
    // 2,500,000 bytes lie between the two thresholds of a disk's Trash: from 1,000,000 on it is
    // offered, from 20,000,000 on it is also planned.
    t.filled("Volumes/Backup/.Trashes/" + uid + "/old.bin", 2'500'000);
    ::chmod(t.path("Volumes/Backup/.Trashes/" + uid).c_str(), 0700);  // this user's alone

    // The container reference disk3 has to match the answer of bootContainer below. The System
    // volume, disk3s1, gets a finding of its own; the Data volume has 5,000,000,000 bytes in use.
    t.file("apfs.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Containers</key><array><dict>
<key>ContainerReference</key><string>disk3</string><key>Volumes</key><array>
<dict><key>Roles</key><array><string>System</string></array><key>CapacityInUse</key><integer>11000000000</integer>
<key>DeviceIdentifier</key><string>disk3s1</string></dict>
<dict><key>Roles</key><array><string>Data</string></array><key>CapacityInUse</key><integer>5000000000</integer>
<key>DeviceIdentifier</key><string>disk3s5</string></dict>
</array></dict></array></dict></plist>
)");
    // The script prints the same plist whatever arguments it is called with.
    t.script("bin/diskutil", "exec /bin/cat '" + t.path("apfs.plist") + "'");

    ScannerTable table = ScannerTable::standard();
    // This machine's disks are not the fixture's; nor is its startup device an APFS one.
    const MountedVolume backup{
        places.volumes + "/Backup", "Backup", 0, 0, VolumeKind::external, "ext4", true, false, std::nullopt};
    // The lambda holds backup by reference, so backup must outlive the scan.
    table.volumes = [&] { return std::vector<MountedVolume>{backup}; };
    table.bootContainer = [] { return std::optional<std::string>("disk3"); };
    ScanProgress progress;
    const ScanResult r = Scanner(progress, table).scan();

    EXPECT_EQ(r.volumes, std::vector<MountedVolume>{backup});
    // Gives a pointer into r.findings, or null when no finding has the id, so a result is checked
    // before it is read and is valid as long as r is.
    auto find = [&](const std::string& id) {
        auto it =
            std::find_if(r.findings.begin(), r.findings.end(), [&](const Finding& f) { return f.id == id; });
        return it == r.findings.end() ? nullptr : &*it;
    };
    const Finding* trash = find("voltrash:" + places.volumes + "/Backup/.Trashes/" + uid);
    ASSERT_TRUE(trash);
    EXPECT_EQ(trash->title, "Trash on Backup");
    EXPECT_FALSE(trash->inPlan);
    EXPECT_TRUE(find("apfs:disk3s1"));
    const Finding* anna = find("account:" + places.users + "/anna");
    ASSERT_TRUE(anna);
    EXPECT_GE(anna->bytes, 300'000);
    // The home folder lies in the users folder beside anna but is not another account.
    EXPECT_FALSE(find("account:" + home));
    const Finding* bert = find("account:" + places.homes + "/bert");
    ASSERT_TRUE(bert);
    EXPECT_GE(bert->bytes, 400'000);

    const Finding* outside = find("apfs:outside-home");
    ASSERT_TRUE(outside);
    ASSERT_TRUE(outside->breakdown);
    EXPECT_THAT(*outside->breakdown, Contains(Field(&Part::label, "Library of all accounts (/Library)")));
    // The fixture's files outside the Backup disk come to 2,400,000 bytes, against 5,000,000,000
    // in use on the Data volume, so the measured folders account for very little of it.
    EXPECT_THAT(*outside->breakdown,
                Contains(Field(&Part::label, "What only macOS may read, and local snapshots")));
    // The lookup stops at the first match, so a second finding with this id would go unnoticed
    // without the count.
    EXPECT_EQ(std::count_if(r.findings.begin(), r.findings.end(),
                            [](const Finding& f) { return f.id == "apfs:outside-home"; }),
              1);
}
