// The list of disks with disks whose server never answers: a FUSE disk (fuseblk, as ntfs-3g
// mounts one) whose daemon stopped, an sshfs share, and an encrypted folder mounted from a source
// that lies on that share. The listing ends within its limit and shows what the mount table and
// sysfs say of them. Needs root, /dev/fuse and a loop device; skips without them.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/mounted_volumes.hpp"
#include "platform/system_locations.hpp"
#include "scanners/volume_scanner.hpp"
#include "support/dead_fuse.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
namespace DeadFuse = brimvale::test::DeadFuse;
using brimvale::test::TempTree;
using ::testing::IsEmpty;

TEST(DeadVolumes, TheListEndsWithinItsLimit) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    const std::string image = t.filled("disk.img", 1 << 20);
    t.dir("Volumes/Disk");
    t.dir("Volumes/Vault");
    t.dir("share");
    const Shell::Output out = DeadFuse::runInside(
        {{"fuseblk", "loop:" + image, t.path("Volumes/Disk")},
         {"fuse.sshfs", "me@gone:/", t.path("share")},
         {"fuse.gocryptfs", t.path("share/cipher"), t.path("Volumes/Vault")}},
        "DeadVolumes.InsideTheNamespace", {{"BRIMVALE_DEAD_TREE", t.root()}, {"BRIMVALE_DEAD_IMAGE", image}});
    if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    test::LoopMount::expectInsidePassed(out);
}

// Run by the test above where the mounts hang; skips anywhere else.
TEST(DeadVolumes, InsideTheNamespace) {
    const char* tree = std::getenv("BRIMVALE_DEAD_TREE");
    const char* image = std::getenv("BRIMVALE_DEAD_IMAGE");
    if (!tree || !image) GTEST_SKIP() << "runs only inside the dead-volume test";
    const std::string root = tree;
    TempTree bin;
    SystemLocations places;
    places.volumes = root + "/Volumes";
    places.searchPath = {bin.root()};
    ScopedSystemLocations scope(places);

    const auto began = std::chrono::steady_clock::now();
    const std::vector<MountedVolume> list = VolumeScanner::volumes();
    SizeIndex index;
    // The Vault may hold a Trash by its kind and place; it is not asked again.
    EXPECT_THAT(VolumeScanner::trashFindings(list, index), IsEmpty());
    EXPECT_LT(std::chrono::steady_clock::now() - began,
              std::chrono::duration<double>(platform::kProbeTimeout + 3));

    auto at = [&](const std::string& path) -> const MountedVolume* {
        auto found =
            std::find_if(list.begin(), list.end(), [&](const MountedVolume& v) { return v.path == path; });
        return found == list.end() ? nullptr : &*found;
    };
    // Kind, image and read-only from the table and sysfs; the capacities not read, the name from the
    // path.
    const MountedVolume* disk = at(root + "/Volumes/Disk");
    ASSERT_TRUE(disk);
    EXPECT_EQ(*disk, (MountedVolume{root + "/Volumes/Disk", "Disk", 0, 0, VolumeKind::diskImage, "fuseblk",
                                    true, false, std::string(image), false}))
        << disk->name << " " << disk->total << " " << static_cast<int>(disk->kind) << " " << disk->ejectable
        << " " << disk->readOnly << " " << disk->imagePath.value_or("none");
    const MountedVolume* vault = at(root + "/Volumes/Vault");
    ASSERT_TRUE(vault);
    EXPECT_EQ(vault->kind, VolumeKind::external);
    EXPECT_EQ(vault->format, "fuse.gocryptfs");
    const MountedVolume* share = at(root + "/share");
    ASSERT_TRUE(share);
    EXPECT_EQ(share->kind, VolumeKind::network);
}
