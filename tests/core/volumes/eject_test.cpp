// Ejecting a disk through fake udisksctl and umount tools first on the search path.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/eject.hpp"
#include "platform/system_locations.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::recordedCalls;
using brimvale::test::recordingTool;
using brimvale::test::TempTree;
using Calls = std::vector<std::vector<std::string>>;

namespace {

// Lines in the form of Linux's mountinfo: the fifth field is the mount point, and the source
// follows the type after the dash. The sources cover the three routes: a drive partition, a loop
// device behind an image, and a network export that is no block device.
const char* const kTable =
    "27 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
    "40 27 8:17 / /media/USB rw,nosuid - vfat /dev/sdb1 rw\n"
    "42 27 7:0 / /media/Image rw,relatime - ext4 /dev/loop0 rw\n"
    "43 27 0:50 / /mnt/share rw - nfs4 server:/export rw\n";

// A fake tool that answers each verb (its first argument) with a status and a message on stderr.
std::string answering(const std::vector<std::pair<std::string, int>>& verbs) {
    // A verb that is not in the list matches no branch and ends in exit 99, so an unplanned call
    // to the tool fails instead of passing for a success.
    std::string body = "case \"$1\" in\n";
    for (const auto& [verb, status] : verbs)
        body += "  " + verb + ") " +
                (status ? "echo 'Error: " + verb + " refused: target is busy' >&2; " : "") + "exit " +
                std::to_string(status) + ";;\n";
    return body + "esac\nexit 99\n";
}

// The members' order matters: the table file is written into the tree, so the tree must be built
// first, and the scope, declared last, is destroyed before the folder it points to.
class Eject : public testing::Test {
  protected:
    // The search path is a fresh, empty folder. A test therefore starts without udisksctl and
    // umount, and has just the tools it records itself.
    void SetUp() override {
        SystemLocations locations;
        locations.searchPath = {tree.dir("bin")};
        scope.emplace(locations);
    }
    platform::Ejected eject(const std::string& path, bool root = false) {
        return platform::eject(path, table, root);
    }
    Calls udisks() const { return recordedCalls(tree, "bin/udisksctl"); }
    Calls umount() const { return recordedCalls(tree, "bin/umount"); }

    TempTree tree;
    std::string table = tree.file("mountinfo", kTable);
    std::optional<ScopedSystemLocations> scope;
};

}  // namespace

TEST_F(Eject, UdisksUnmountsThenPowersOffOrLetsAnImageGo) {
    recordingTool(tree, "bin/udisksctl",
                  answering({{"info", 0}, {"unmount", 0}, {"power-off", 0}, {"loop-delete", 0}}));
    recordingTool(tree, "bin/umount", "exit 0");

    // Asks as the administrator on purpose: that alone must not switch to plain umount while
    // udisks answers.
    const platform::Ejected usb = eject("/media/USB", true);
    EXPECT_TRUE(usb.unmounted);
    EXPECT_EQ(usb.problem, std::nullopt);
    const platform::Ejected image = eject("/media/Image");
    EXPECT_TRUE(image.unmounted);
    EXPECT_EQ(image.problem, std::nullopt);
    // The order is part of the contract: ask whether udisks knows the device, unmount it, then
    // release it. A drive is powered off, while a loop device is deleted. The record runs on
    // through both ejects.
    EXPECT_EQ(udisks(), (Calls{{"info", "--block-device", "/dev/sdb1"},
                               {"unmount", "--block-device", "/dev/sdb1"},
                               {"power-off", "--block-device", "/dev/sdb1"},
                               {"info", "--block-device", "/dev/loop0"},
                               {"unmount", "--block-device", "/dev/loop0"},
                               {"loop-delete", "--block-device", "/dev/loop0"}}));
    EXPECT_TRUE(umount().empty()) << "udisks serves these disks, even for the administrator";
}

TEST_F(Eject, FailuresAreShownNeverSilent) {
    // Busy: nothing changes, and udisks' own words are the message.
    recordingTool(tree, "bin/udisksctl", answering({{"info", 0}, {"unmount", 1}}));
    platform::Ejected busy = eject("/media/USB");
    EXPECT_FALSE(busy.unmounted);
    // The tool's message has no full stop at its end, so one is added.
    EXPECT_EQ(busy.problem, "Error: unmount refused: target is busy.");

    // Unmounted but the drive stays on: the volume is gone, and the user hears of the rest.
    recordingTool(tree, "bin/udisksctl", answering({{"info", 0}, {"unmount", 0}, {"power-off", 1}}));
    platform::Ejected half = eject("/media/USB");
    // The two results are independent: the volume counts as unmounted even though there is a
    // problem to report. A caller that looks just at the problem would wrongly take it as still
    // mounted.
    EXPECT_TRUE(half.unmounted);
    EXPECT_EQ(half.problem,
              "The disk was unmounted but not ejected: Error: power-off refused: target is busy.");

    // Nothing mounted there.
    platform::Ejected none = eject("/media/Gone", true);
    // The path is not in the table, so there is no device to act on; being the administrator makes
    // no difference.
    EXPECT_FALSE(none.unmounted);
    EXPECT_EQ(none.problem, "Nothing is mounted at /media/Gone.");
}

TEST_F(Eject, WithoutUdisksOnlyTheAdministratorUnmounts) {
    // No udisksctl on the search path at all, or one that does not know the device.
    recordingTool(tree, "bin/umount", "exit 0");
    // udisksctl is absent here, and the recorded umount would succeed, so the refusal comes from
    // the missing rights.
    platform::Ejected user = eject("/media/USB", false);
    EXPECT_FALSE(user.unmounted);
    EXPECT_EQ(user.problem, "Only an administrator can eject this disk: udisks does not serve it.");
    // The refusal has to come before umount is started, not from its failure.
    EXPECT_TRUE(umount().empty());

    // The same disk and the same tools as above; the administrator flag alone opens the way to
    // umount.
    platform::Ejected admin = eject("/media/USB", true);
    EXPECT_TRUE(admin.unmounted);
    EXPECT_EQ(admin.problem, std::nullopt);

    recordingTool(tree, "bin/udisksctl", answering({{"info", 1}}));
    recordingTool(tree, "bin/umount", "echo 'umount: /mnt/share: target is busy.' >&2; exit 32");
    platform::Ejected share = eject("/mnt/share", true);
    EXPECT_FALSE(share.unmounted);
    // This message already ends with a full stop, so no second one is added.
    EXPECT_EQ(share.problem, "umount: /mnt/share: target is busy.");
    // umount is given the mount point, where udisksctl gets the device. Recording a new script for
    // the tool kept the earlier call, so both ejects show up here.
    EXPECT_EQ(umount(), (Calls{{"/media/USB"}, {"/mnt/share"}}));
    EXPECT_EQ(udisks().size(), 0u) << "a network share has no block device to ask udisks about";
}
