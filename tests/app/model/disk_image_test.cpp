// A real disk in the volumes folder: a small ext4 image mounted in a mount namespace of its own,
// opened in the storage map through the real folder listing and ejected through the real eject.
// Needs root, unshare and loop devices; skips without them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/system_locations.hpp"
#include "scanners/volume_scanner.hpp"
#include "support/app/model_fixture.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
namespace LoopMount = brimvale::test::LoopMount;
using brimvale::test::finding;
using brimvale::test::resultWith;
using brimvale::test::settle;
using brimvale::test::TempTree;
using brimvale::test::waitUntil;

// Only prepares the disk: it makes the image, then starts this same program again with the filter
// set to InsideTheNamespace and judges that run. The mount is made by the script inside the
// namespace, so the loop device never shows up in the mount table of the process running this
// test.
TEST(DiskImage, OpensInTheMapThenEjects) {
    if (auto why = LoopMount::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    const std::string image = t.path("disk.img");
    t.dir("Volumes/Disk");
    // The label Keep differs from the folder name Disk on purpose: the inner test expects the map
    // root to be called Keep, which it can get from the file system but not from the mount point.
    if (auto problem = test::byTest([&] { return LoopMount::makeImage(image, 8, "Keep"); }))
        FAIL() << *problem;

    // Inside: mount the image with a folder of 2 MB on it, then run the check below there.
    const std::string script =
        "cd \"$1\" && mount -o loop \"$2\" Volumes/Disk || exit 77\n"
        "mkdir Volumes/Disk/Films && head -c 2000000 /dev/urandom > Volumes/Disk/Films/a.mov || exit 78\n"
        "BRIMVALE_DISK_VOLUMES=\"$1/Volumes\" BRIMVALE_DISK_SUPPORT=\"$1/support\" exec \"$3\" "
        "--gtest_filter=DiskImage.InsideTheNamespace\n";
    // In the script $1 is the temporary root, $2 the image and $3 the program to run. Exit 77
    // means the mount step failed and 78 that the folder could not be filled, so the two stay
    // apart. Because of exec, the inner run's exit status is the script's own.
    const Shell::Output out = test::byTest([&] { return LoopMount::inNamespace(script, {t.root(), image}); });
    // Has to come before the check of the inner run, or a machine that forbids mounting would fail
    // here instead of skipping.
    if (LoopMount::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    LoopMount::expectInsidePassed(out);
}

// Run by the test above inside its mount namespace; skips anywhere else.
TEST(DiskImage, InsideTheNamespace) {
    const char* volumes = std::getenv("BRIMVALE_DISK_VOLUMES");
    const char* support = std::getenv("BRIMVALE_DISK_SUPPORT");
    if (!volumes || !support) GTEST_SKIP() << "runs only inside the disk-image test";
    // Set before the services and the model are made and held until the test ends, so that the
    // volume listing and the eject both work on the temporary folder.
    SystemLocations places;
    places.volumes = volumes;
    ScopedSystemLocations scope(places);
    const std::string disk = std::string(volumes) + "/Disk";

    // The real services, with two folders replaced. The lambdas keep the pointers from getenv,
    // which stay valid while the environment is not changed.
    AppServices services = AppServices::defaults();
    services.supportDirectory = [support] { return std::string(support); };
    services.homeFolder = [volumes] { return std::string(volumes) + "/Disk/Films"; };
    AppModel model(services);
    EXPECT_TRUE(test::settle(model)) << "the stores are read";
    ScanResult result =
        resultWith({finding("large:" + disk + "/Films/a.mov", Section::largeFiles, 2'000'000, Safety::careful,
                            false, CleanAction::trash, {disk + "/Films/a.mov"})});
    // The volumes come from the real scan, so Disk is in the list only if the mount worked. They
    // must be in the result before it is shown, since eject later removes the disk from the
    // model's list.
    result.volumes = test::byTest([] { return VolumeScanner::volumes(); });
    model.show(result);
    // The iterator points into this local result and not into the model's, so it can still be used
    // after the eject has changed the model.
    const auto found = std::find_if(result.volumes.begin(), result.volumes.end(),
                                    [&](const MountedVolume& v) { return v.path == disk; });
    ASSERT_NE(found, result.volumes.end());
    ASSERT_TRUE(found->ejectable);

    model.openInMap(*found);
    ASSERT_TRUE(test::settle(model));
    EXPECT_EQ(model.mapRoot(), disk);
    EXPECT_EQ(model.mapRootName(), "Keep");
    ASSERT_TRUE(waitUntil([&] { return model.treeChildren().contains(disk); }));
    const auto& children = model.treeChildren().at(disk);
    // The root of an ext4 disk normally holds lost+found as well, which is far below the 1 MB a
    // child needs to be listed. Films has 2 MB.
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].path, disk + "/Films");

    model.eject(*found);
    ASSERT_TRUE(test::settle(model));
    // The message is evaluated only when the check fails, so an empty outcome list is not
    // dereferenced.
    EXPECT_FALSE(model.outcomes()) << (*model.outcomes())[0].message;
    EXPECT_TRUE(model.findings().empty()) << "what was found on the disk leaves with it";
    EXPECT_TRUE(std::none_of(model.result()->volumes.begin(), model.result()->volumes.end(),
                             [&](const MountedVolume& v) { return v.path == disk; }));
    // Reads the mount table of this process's own namespace. The spaces around the path make it
    // match a whole field, so a longer path that merely starts the same does not count.
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string table((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
    EXPECT_EQ(table.find(" " + disk + " "), std::string::npos) << "no longer mounted";
    EXPECT_TRUE(settle(model));
}
