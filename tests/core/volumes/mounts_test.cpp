// The platform's listing of mounted volumes, on a fixture mount table and a fake sysfs tree.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>

#include "platform/mounted_volumes.hpp"
#include "platform/mounts.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using namespace brimvale::platform;
using brimvale::test::TempTree;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

const char* const kTable =
    "27 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "25 27 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
    "30 27 0:25 / /run/user/1000 rw - tmpfs tmpfs rw\n"
    "31 27 7:1 / /snap/core/1 ro - squashfs /dev/loop1 ro\n"
    "32 27 0:40 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
    "40 27 8:17 / /media/al/USB\\040STICK rw,nosuid shared:5 master:1 - vfat /dev/sdb1 rw\n"
    "41 27 0:50 / /mnt/share rw - nfs4 server:/export rw\n"
    "42 27 7:0 / /Volumes/Image ro,relatime - ext4 /dev/loop0 ro\n"
    "43 27 8:2 /srv/data /srv/bind rw - ext4 /dev/sda2 rw\n"
    "44 27 8:33 / /mnt/ssd rw - ext4 /dev/sdc1 rw\n"
    "this line is not a mount\n";

// A block-device tree as sysfs lays it out: "<major>:<minor>" links to device folders, partitions
// inside their disk's folder.
struct FakeSysfs {
    TempTree tree;
    std::string blockDevices = tree.dir("sys/dev/block");

    void device(const std::string& numbers, const std::string& folder, const char* removable,
                const char* backing = nullptr) {
        const std::string relative = "sys/devices/" + folder;
        tree.dir(relative);
        std::string disk = relative;
        if (relative.find('/', relative.rfind("/block/") + 7) != std::string::npos) {
            tree.file(relative + "/partition", "1\n");
            disk = relative.substr(0, relative.rfind('/'));
        }
        tree.file(disk + "/removable", std::string(removable) + "\n");
        if (backing) tree.file(disk + "/loop/backing_file", std::string(backing) + "\n");
        tree.symlink("sys/dev/block/" + numbers, tree.path(relative));
    }
};

}  // namespace

TEST(MountTable, FieldsAreDecodedAndMalformedLinesLeftOut) {
    const std::vector<MountEntry> entries = parseMountInfo(kTable);
    ASSERT_EQ(entries.size(), 11u);
    const MountEntry& usb = entries[6];
    EXPECT_EQ(usb.mountPoint, "/media/al/USB STICK");
    EXPECT_EQ(usb.major, 8u);
    EXPECT_EQ(usb.minor, 17u);
    EXPECT_EQ(usb.type, "vfat");
    EXPECT_EQ(usb.source, "/dev/sdb1");
    EXPECT_EQ(entries[8].readOnlyOption(), true);
    EXPECT_EQ(entries[9].root, "/srv/data");
    EXPECT_EQ(decodeMountField("a\\011b\\012c\\134d\\040"), "a\tb\nc\\d ");
    EXPECT_EQ(decodeMountField("tail\\04"), "tail\\04");  // a cut-off escape stays as written
}

TEST(MountTable, HiddenAndDuplicateMountsAreLeftOut) {
    std::vector<MountEntry> entries = parseMountInfo(kTable);
    // An overlay at "/" is the root of a container and stays; a later mount at a folder hides the
    // earlier one there.
    entries.push_back(parseMountInfo("50 27 8:49 / /mnt/ssd rw - btrfs /dev/sdd1 rw\n")[0]);
    std::vector<std::string> points;
    for (const MountEntry& e : visibleMounts(entries)) points.push_back(e.mountPoint + " " + e.type);
    EXPECT_THAT(points, ElementsAre("/ ext4", "/media/al/USB STICK vfat", "/mnt/share nfs4",
                                    "/Volumes/Image ext4", "/mnt/ssd btrfs"));

    // Of one device mounted twice, the mount of "/" and then the one of the file system's own
    // root is kept, wherever it stands in the table.
    const auto twice = parseMountInfo(
        "1 0 0:31 /@ / rw - btrfs /dev/sda2 rw\n"
        "2 1 0:31 / /mnt/top rw - btrfs /dev/sda2 rw\n"
        "3 1 8:5 /sub /mnt/sub rw - ext4 /dev/sda5 rw\n"
        "4 1 8:5 / /mnt/whole rw - ext4 /dev/sda5 rw\n");
    points.clear();
    for (const MountEntry& e : visibleMounts(twice)) points.push_back(e.mountPoint);
    EXPECT_THAT(points, ElementsAre("/", "/mnt/whole"));

    const auto overlay = parseMountInfo("1 0 0:40 / / rw - overlay overlay rw\n");
    EXPECT_EQ(visibleMounts(overlay).size(), 1u);
}

// The table names real paths with spaces and the like escaped; the mount points come back spelled
// from the folder as the caller gave it, which here is a link to the real one.
TEST(MountTable, MountPointsBelowAFolder) {
    TempTree t;
    const std::string real = t.dir("real home");
    const std::string spelled = t.symlink("home", "real home");
    auto line = [](int id, const std::string& at) {
        std::string escaped;
        for (char c : at) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
        return std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + escaped +
               " rw - fuse.sshfs me@gone:/ rw\n";
    };
    const std::string table =
        t.file("mountinfo", "1 0 8:2 / / rw - ext4 /dev/sda2 rw\n" + line(2, real) + line(3, real + "/mnt") +
                                line(4, real + "/My Share") + line(5, real + " other") +
                                line(6, real + "/mnt/inner"));
    EXPECT_THAT(mountPointsBelow(spelled, table),
                ElementsAre(spelled + "/My Share", spelled + "/mnt", spelled + "/mnt/inner"));
    EXPECT_THAT(mountPointsBelow(real + "/mnt", table), ElementsAre(real + "/mnt/inner"));
}

// A volume that never answers keeps the one probe it was given: asked again while that one still
// runs, it counts as not answering at once, and no second thread waits on it.
TEST(MountedVolumes, AVolumeThatHangsHoldsOneProbe) {
    TempTree t;
    auto gone = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = gone->get_future().share();
    auto asked = std::make_shared<std::atomic<int>>(0);
    MountSources sources;
    sources.apart = false;  // the fake reader is asked on the probes' threads
    sources.mountInfo = t.file("mountinfo", "41 27 0:50 / /mnt/hangs-for-good rw - nfs4 server:/export rw\n");
    sources.capacity = [released, asked](const std::string&) -> std::optional<Capacity> {
        ++*asked;
        released.wait();
        return std::nullopt;
    };
    sources.probeTimeout = 0.2;
    EXPECT_FALSE(readVolumes(sources).at(0).answer);
    sources.probeTimeout = 60;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(readVolumes(sources).at(0).answer);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
    EXPECT_EQ(asked->load(), 1);
    gone->set_value();
}

TEST(MountedVolumes, ValuesFromTheTableSysfsAndProbes) {
    FakeSysfs sys;
    sys.device("8:2", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2", "0");
    sys.device("8:17", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1",
               "1");
    sys.device("8:33", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc/sdc1",
               "0");
    sys.device("7:0", "virtual/block/loop0", "0", "/images/disk one.img");

    // The network volume's server is gone: its probe does not come back while the listing waits.
    auto gone = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = gone->get_future().share();
    MountSources sources;
    sources.apart = false;  // the fake readers are asked on the probes' threads
    sources.mountInfo = sys.tree.file("mountinfo", kTable);
    sources.blockDevices = sys.blockDevices;
    sources.labelLinks = sys.tree.dir("by-label");
    sources.probeTimeout = 0.3;
    sources.capacity = [released](const std::string& path) -> std::optional<Capacity> {
        if (path == "/mnt/share") {
            released.wait();
            return Capacity{1, 1, false};
        }
        if (path == "/mnt/ssd") return std::nullopt;
        return Capacity{1000, 400, path == "/Volumes/Image"};
    };
    // Asked only of local volumes, on the probes' threads.
    sources.label = [](const std::string& mountPoint) -> std::optional<std::string> {
        if (mountPoint == "/media/al/USB STICK") return "STICK";
        if (mountPoint == "/mnt/share") return "asked";
        return std::nullopt;
    };

    const auto began = std::chrono::steady_clock::now();
    const std::vector<VolumeResourceValues> values = mountedVolumes(sources);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    gone->set_value();

    using V = VolumeResourceValues;
    using std::nullopt;
    const std::vector<V> expected = {
        V{"/", nullopt, 1000, 400, true, true, false, false, false, true, "ext4"},
        V{"/media/al/USB STICK", "STICK", 1000, 400, false, true, true, true, false, false, "vfat"},
        // Nothing but the table is asked of a network volume; its capacities stay missing.
        V{"/mnt/share", nullopt, nullopt, nullopt, nullopt, false, nullopt, nullopt, false, false, "nfs4"},
        V{"/Volumes/Image", nullopt, 1000, 400, true, true, false, false, true, false, "ext4"},
        // On the USB bus but not removable: still not internal. Read-only falls back to the table.
        V{"/mnt/ssd", nullopt, nullopt, nullopt, false, true, false, false, false, false, "ext4"},
    };
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(values[i], expected[i]) << expected[i].path;

    EXPECT_THAT(loopImages(sources), ElementsAre(Pair("/Volumes/Image", "/images/disk one.img")));
    EXPECT_EQ(rootSource(sources.mountInfo), "/dev/sda2");
}

TEST(MountedVolumes, AnUnreadableTableListsNothing) {
    MountSources sources;
    sources.mountInfo = "/nonexistent/mountinfo";
    EXPECT_TRUE(mountedVolumes(sources).empty());
    EXPECT_TRUE(loopImages(sources).empty());
    EXPECT_EQ(rootSource(sources.mountInfo), std::nullopt);
}
