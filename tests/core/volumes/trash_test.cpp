// This user's Trash folders on the other disks, with the disks as fixture folders of a fixture
// volumes folder.

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/system_locations.hpp"
#include "scanners/volume_scanner.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct Disks {
    TempTree tree;
    std::string volumes = tree.dir("Volumes");
    std::string uid = std::to_string(::getuid());
    ScopedSystemLocations scope{[this] {
        SystemLocations places;
        places.volumes = volumes;
        return places;
    }()};

    // A disk whose Trash the size index already knows at `bytes`.
    MountedVolume disk(const std::string& name, std::int64_t bytes, SizeIndex& index,
                       VolumeKind kind = VolumeKind::external, bool readOnly = false) {
        const std::string trash = tree.dir("Volumes/" + name + "/.Trashes/" + uid);
        ::chmod(trash.c_str(), 0700);
        index.store(trash, DirStat{bytes, 1});
        return MountedVolume{volumes + "/" + name, name, 0, 0, kind, "", true, readOnly, std::nullopt};
    }
};

std::vector<std::string> ids(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const Finding& f : findings) out.push_back(f.id + (f.inPlan ? " planned" : ""));
    return out;
}

}  // namespace

TEST(OtherTrash, SizesAtTheThresholds) {
    Disks d;
    SizeIndex index;
    const std::vector<MountedVolume> disks = {d.disk("Small", 999'999, index),
                                              d.disk("Meg", 1'000'000, index),
                                              d.disk("Big", 20'000'000, index, VolumeKind::builtIn)};
    const std::vector<Finding> found = VolumeScanner::trashFindings(disks, index);
    const std::string meg = d.volumes + "/Meg/.Trashes/" + d.uid, big = d.volumes + "/Big/.Trashes/" + d.uid;
    EXPECT_THAT(ids(found), ElementsAre("voltrash:" + meg, "voltrash:" + big + " planned"));
    EXPECT_EQ(found[0], Finding("voltrash:" + meg, Section::volumes, "Trash on other disks", "Trash on Meg",
                                "What you moved to the Trash from this disk still takes its space there. "
                                "Emptying it is final.",
                                {meg}, 1'000'000, Safety::safe, CleanAction::deleteContents));
}

TEST(OtherTrash, OnlyWritableLocalDisksOfTheVolumesFolderWithRealTrashFolders) {
    Disks d;
    SizeIndex index;
    const std::int64_t full = 50'000'000;
    std::vector<MountedVolume> skipped = {
        d.disk("ReadOnly", full, index, VolumeKind::external, true),
        d.disk("Share", full, index, VolumeKind::network),
        d.disk("Image", full, index, VolumeKind::diskImage),
        d.disk("Startup", full, index, VolumeKind::startup),
    };
    // Mounted elsewhere than directly in the volumes folder.
    const std::string deeper = d.tree.dir("Volumes/Deep/Inner/.Trashes/" + d.uid);
    index.store(deeper, DirStat{full, 1});
    skipped.push_back(MountedVolume{d.volumes + "/Deep/Inner", "Inner", 0, 0, VolumeKind::external, "", true,
                                    false, std::nullopt});
    // A ".Trashes" that is a link to a folder elsewhere, and a user folder that is one.
    const std::string elsewhere = d.tree.dir("elsewhere/" + d.uid);
    index.store(elsewhere, DirStat{full, 1});
    d.tree.dir("Volumes/Linked");
    d.tree.symlink("Volumes/Linked/.Trashes", d.tree.path("elsewhere"));
    skipped.push_back(MountedVolume{d.volumes + "/Linked", "Linked", 0, 0, VolumeKind::external, "", true,
                                    false, std::nullopt});
    d.tree.dir("Volumes/UserLink/.Trashes");
    d.tree.symlink("Volumes/UserLink/.Trashes/" + d.uid, elsewhere);
    index.store(d.volumes + "/UserLink/.Trashes/" + d.uid, DirStat{full, 1});
    skipped.push_back(MountedVolume{d.volumes + "/UserLink", "UserLink", 0, 0, VolumeKind::external, "", true,
                                    false, std::nullopt});
    // No Trash of this user at all.
    d.tree.dir("Volumes/Empty/.Trashes/other");
    skipped.push_back(MountedVolume{d.volumes + "/Empty", "Empty", 0, 0, VolumeKind::builtIn, "", false,
                                    false, std::nullopt});

    EXPECT_THAT(VolumeScanner::trashFindings(skipped, index), IsEmpty());
    for (const MountedVolume& v : skipped) EXPECT_FALSE(VolumeScanner::userTrash(v, ::getuid())) << v.name;

    // The same rule answers the cleaner and the put-back.
    const MountedVolume good = d.disk("Good", full, index);
    EXPECT_TRUE(VolumeScanner::mayHoldTrash(good));
    EXPECT_EQ(VolumeScanner::userTrash(good, ::getuid()), d.volumes + "/Good/.Trashes/" + d.uid);
    EXPECT_EQ(VolumeScanner::userTrash(good, ::getuid() + 1), std::nullopt);
}

TEST(OtherTrash, AFolderTheIndexDoesNotKnowIsMeasured) {
    Disks d;
    SizeIndex index;
    const std::string trash = d.tree.dir("Volumes/Walked/.Trashes/" + d.uid);
    ::chmod(trash.c_str(), 0700);
    d.tree.filled("Volumes/Walked/.Trashes/" + d.uid + "/old.bin", 3'000'000);
    const MountedVolume disk{d.volumes + "/Walked", "Walked", 0, 0, VolumeKind::external, "", true, false,
                             std::nullopt};
    const std::vector<Finding> found = VolumeScanner::trashFindings({disk}, index);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_GE(found[0].bytes, 3'000'000);
    EXPECT_EQ(index.known(trash)->bytes, found[0].bytes);
}

// A disk's Trash folder is this user's only while it is theirs alone: one that another user made
// (beforehand, on a disk they share), or that group or others may enter, is never offered; nor one in
// a ".Trashes" that another user owns, or that others may write in without the sticky bit of the
// system's own: they could rename the user's folder away and put theirs in its place.
TEST(OtherTrash, OnlyAFolderOfThisUserAloneIsOffered) {
    Disks d;
    SizeIndex index;
    const uid_t me = ::getuid();
    struct Row {
        std::string name;
        uid_t owner;
        mode_t mode;
        bool offered;
        std::optional<std::pair<uid_t, mode_t>> trashes = std::nullopt;  // its owner and mode
    };
    const Row rows[] = {
        {"Mine", me, 0700, true},
        {"Theirs", 65534, 0700, false},
        {"TheirsOpen", 65534, 0777, false},
        {"Open", me, 0777, false},
        {"Group", me, 0750, false},
        {"Others", me, 0701, false},
        {"TheirTrashes", me, 0700, false, std::pair(65534u, 01333u)},
        {"OpenTrashes", me, 0700, false, std::pair(me, 0777u)},
    };
    std::vector<MountedVolume> disks;
    for (const Row& row : rows) {
        // Only root gives a folder to another user.
        if ((row.owner != me || (row.trashes && row.trashes->first != me)) && ::geteuid() != 0) continue;
        disks.push_back(d.disk(row.name, 50'000'000, index));
        const std::string trashes = d.volumes + "/" + row.name + "/.Trashes";
        const std::string trash = trashes + "/" + d.uid;
        ASSERT_EQ(::chown(trash.c_str(), row.owner, row.owner), 0);
        ASSERT_EQ(::chmod(trash.c_str(), row.mode), 0);
        if (row.trashes) {
            ASSERT_EQ(::chown(trashes.c_str(), row.trashes->first, row.trashes->first), 0);
            ASSERT_EQ(::chmod(trashes.c_str(), row.trashes->second), 0);
        }
        EXPECT_EQ(VolumeScanner::userTrash(disks.back(), me),
                  row.offered ? std::optional<std::string>(trash) : std::nullopt)
            << row.name;
    }
    EXPECT_THAT(ids(VolumeScanner::trashFindings(disks, index)),
                ElementsAre("voltrash:" + d.volumes + "/Mine/.Trashes/" + d.uid + " planned"));
}
