/*
 * Checks how the startup volume's name and sizes are worked out and how access to protected
 * folders is judged. Both subjects are tested in two layers: tables of plain values feed the pure
 * decision functions, then temporary folders, device nodes and changed permissions exercise the
 * functions that ask the system. Tests that call the volume query point HOME at a temporary folder
 * first, because the query takes no path of its own. Cases that need root skip themselves when it
 * is not available.
 */
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/shell.hpp"
#include "scan/startup_volume.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::ScopedEnv;
using brimvale::test::TempTree;
using SystemScanner::VolumeValues;

// Purgeable space is the important-usage figure less the free space, never below zero: 120 GB less
// 100 GB gives 20 GB, while 90 GB gives 0. A missing size counts as 0, so the last case yields 5 -
// 0 = 5, and a missing name falls back to a fixed one.
TEST(StartupVolume, CapacitiesAndPurgeableSpace) {
    struct Case {
        const char* name;
        std::optional<VolumeValues> values;
        VolumeInfo expected;
    };
    const std::int64_t total = 500'000'000'000, free = 100'000'000'000;
    const std::vector<Case> cases = {
        {"important usage above the available space",
         VolumeValues{"Data", total, free, 120'000'000'000},
         {"Data", total, free, 20'000'000'000}},
        {"no important-usage value",
         VolumeValues{"Data", total, free, std::nullopt},
         {"Data", total, free, 0}},
        {"important usage below the available space",
         VolumeValues{"Data", total, free, 90'000'000'000},
         {"Data", total, free, 0}},
        {"a difference of one byte", VolumeValues{"Data", total, free, free + 1}, {"Data", total, free, 1}},
        {"no name", VolumeValues{std::nullopt, total, free, std::nullopt}, {"Macintosh HD", total, free, 0}},
        {"nothing could be read", std::nullopt, {"Macintosh HD", 0, 0, 0}},
        {"no sizes", VolumeValues{"Data", std::nullopt, std::nullopt, 5}, {"Data", 0, 0, 5}},
    };
    for (const auto& c : cases) {
        const VolumeInfo got = SystemScanner::volumeFrom(c.values);
        EXPECT_EQ(got.name, c.expected.name) << c.name;
        EXPECT_EQ(got.total, c.expected.total) << c.name;
        EXPECT_EQ(got.free, c.expected.free) << c.name;
        EXPECT_EQ(got.purgeable, c.expected.purgeable) << c.name;
    }
}

TEST(StartupVolume, AsksAboutTheHomeFolder) {
    TempTree t;
    const std::string home = t.dir("home");
    ScopedEnv env("HOME", home.c_str());
    std::string asked;
    // The injected reader records the path it is given and returns fixed values, so the result
    // does not depend on the real disk: 7 important less 4 free leaves 3 purgeable.
    const VolumeInfo info = SystemScanner::volume([&](const std::string& path) {
        asked = path;
        return std::optional<VolumeValues>(VolumeValues{"Fixture", 10, 4, 7});
    });
    EXPECT_EQ(asked, home);
    EXPECT_EQ(info.name, "Fixture");
    EXPECT_EQ(info.purgeable, 3);
}

// The home folder's file system as df sees it.
TEST(StartupVolume, MatchesDfOfTheHomeFolder) {
    TempTree t;
    const std::string home = t.dir("home");
    ScopedEnv env("HOME", home.c_str());
    auto df = [&] {
        const Shell::Output out = Shell::run({"/usr/bin/df", "-B1", "--output=size,avail", home}, 30);
        long long size = -1, avail = -1;
        const auto line = out.stdout.find('\n');
        // df prints a header line first, so parsing starts at the first newline, which %lld skips
        // as white space. A failed run leaves both values at -1, and the size assertion below then
        // stops the test.
        if (out.ok() && line != std::string::npos)
            std::sscanf(out.stdout.c_str() + line, "%lld %lld", &size, &avail);
        return std::pair<long long, long long>{size, avail};
    };
    const auto before = df();
    const VolumeInfo info = SystemScanner::volume();
    const auto after = df();
    ASSERT_GT(before.first, 0);
    EXPECT_EQ(info.total, before.first);
    EXPECT_EQ(info.purgeable, 0);
    // Free space moves while others write to the disk: it must lie between the two readings.
    const std::int64_t slack = 64 << 20;
    // The slack of 64 << 20, or 67,108,864 bytes, widens the range at both ends, since free space
    // can also dip or rise briefly between the two df runs.
    EXPECT_GE(info.free, std::min(before.second, after.second) - slack);
    EXPECT_LE(info.free, std::max(before.second, after.second) + slack);
    EXPECT_EQ(info.name, SystemScanner::fileSystemLabel(home).value_or("Macintosh HD"));
}

TEST(StartupVolume, NameFromTheFileSystemLabel) {
    TempTree t;
    const std::string home = t.dir("home");
    struct stat st {};
    ASSERT_EQ(::stat(home.c_str(), &st), 0);
    const std::string byLabel = t.dir("by-label");
    const std::string mountInfo = t.file("mountinfo", "");
    // An empty label folder and an empty mount table give no label, and neither do missing ones;
    // both count as an ordinary absence.
    EXPECT_EQ(SystemScanner::fileSystemLabel(home, byLabel, mountInfo), std::nullopt);
    EXPECT_EQ(SystemScanner::fileSystemLabel(home, t.path("missing"), t.path("missing")), std::nullopt);

    // Device nodes standing in for the disk: one with the home folder's device number, one that a
    // mount table names as the source of that file system.
    const dev_t other = makedev(250, 7);
    // Only the first node carries the home folder's device number. The second is 250:7, so a link
    // to it can be tied to the home folder only through the mount table.
    if (::mknod(t.path("disk").c_str(), S_IFBLK | 0600, st.st_dev) != 0 ||
        ::mknod(t.path("source").c_str(), S_IFBLK | 0600, other) != 0)
        GTEST_SKIP() << "cannot make device nodes here (needs root)";
    // Label links spell a space as \x20, which has to be decoded before the name is returned.
    t.symlink("by-label/Some\\x20Disk", "../source");
    t.file("mountinfo",
           "22 28 0:21 / /proc rw - proc proc rw\n"
           "28 1 " +
               std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
               " / / rw,relatime shared:1 - btrfs " + t.path("source") + " rw\n");
    // The lookup goes from the home folder's device number to the mount row with the same
    // major:minor, from there to its source node, and then to the link that resolves to that
    // node's device.
    EXPECT_EQ(SystemScanner::fileSystemLabel(home, byLabel, mountInfo), "Some Disk");
    t.symlink("by-label/Home", "../disk");
    // Both links now match, one directly by device number and one through the mount table; the
    // direct match has to win.
    EXPECT_EQ(SystemScanner::fileSystemLabel(home, byLabel, mountInfo), "Home");
}

// A single 0 grants access whatever the other results are. Without one, EPERM or EACCES anywhere
// denies it, and errors that merely say the folder is absent or of another kind do not: three
// ENOENT and one EACCES give false, four ENOENT give true.
TEST(FullDiskAccess, OneOpenFolderGrantsOnlyARefusalDenies) {
    struct Case {
        std::array<int, 4> results;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, true},
        {{EPERM, EPERM, EPERM, EPERM}, false},
        {{ENOENT, ENOENT, ENOENT, EACCES}, false},
        {{ENOENT, ENOENT, ENOENT, ENOENT}, true},
        {{EPERM, EACCES, EPERM, 0}, true},
        {{ENOTDIR, ENOENT, ELOOP, ENOENT}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemScanner::fullDiskAccessFrom(c.results), c.expected)
            << c.results[0] << " " << c.results[1] << " " << c.results[2] << " " << c.results[3];
}

TEST(FullDiskAccess, OpensTheProtectedFolders) {
    TempTree t;
    const std::string home = t.dir("home");
    EXPECT_TRUE(SystemScanner::hasFullDiskAccess(home));  // nothing there: no refusal
    t.file("home/Library/Safari", "not a folder");
    EXPECT_TRUE(SystemScanner::hasFullDiskAccess(home));
    t.dir("home/.Trash");  // empty, readable
    EXPECT_TRUE(SystemScanner::hasFullDiskAccess(home));
}

// Refusals made real: a thread that touches files as another user meets folders only root may open.
TEST(FullDiskAccess, RefusedFoldersMeanNoAccess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempTree t;
    const std::string home = t.dir("home");
    // Another user must be able to pass through every folder above the closed ones. Otherwise
    // opening up Messages later would change nothing, as the refusal would come from higher up.
    for (const std::string& open : {t.root(), home, t.dir("home/Library")}) ::chmod(open.c_str(), 0755);
    for (const char* closed : {"home/Library/Safari", "home/Library/Mail", "home/Library/Messages"})
        ::chmod(t.dir(closed).c_str(), 0700);
    auto asNobody = [&] {
        bool access = true;
        // On Linux the file-system user ID belongs to the calling thread, so the change ends with
        // this thread and the test itself stays root. Leaving ID 0 also drops root's override of
        // permission bits, which makes mode 0700 count. The join comes before access is read.
        std::thread([&] {
            ::setfsuid(65534);
            access = SystemScanner::hasFullDiskAccess(home);
        }).join();
        return access;
    };
    EXPECT_FALSE(asNobody());  // three refusals and a missing Trash
    ::chmod(t.path("home/Library/Messages").c_str(), 0755);
    EXPECT_TRUE(asNobody());  // one folder opens
}
