// The list of mounted disks: the rules that make a record of the system's values, the disk-image
// map, and the listing of this machine.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "driver/scanner.hpp"
#include "platform/shell.hpp"
#include "platform/system_locations.hpp"
#include "scanners/volume_scanner.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
namespace LoopMount = brimvale::test::LoopMount;
using brimvale::test::TempTree;
using platform::VolumeResourceValues;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

namespace {

// Wraps a body in the XML header and the plist element, so a caller writes just the root value,
// such as a dict.
std::string plist(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)" +
           body + "</plist>\n";
}

// hdiutil's answer with two images on one mount point, an image without its path and an entity
// without a mount point.
const std::string kImages = plist(R"(<dict><key>images</key><array>
  <dict><key>image-path</key><string>/Users/al/old.dmg</string>
    <key>system-entities</key><array>
      <dict><key>dev-entry</key><string>/dev/disk4</string></dict>
      <dict><key>mount-point</key><string>/Volumes/Installer</string></dict>
    </array></dict>
  <dict><key>system-entities</key><array>
      <dict><key>mount-point</key><string>/Volumes/NoPath</string></dict></array></dict>
  <dict><key>image-path</key><string>/Users/al/new.dmg</string>
    <key>system-entities</key><array>
      <dict><key>mount-point</key><string>/Volumes/Installer</string></dict>
      <dict><key>mount-point</key><string>/Volumes/Second</string></dict>
    </array></dict>
</array></dict>)");

// Reduces a list to its names in list order, so an ordering test can compare them in one line.
std::vector<std::string> names(const std::vector<MountedVolume>& list) {
    std::vector<std::string> out;
    for (const MountedVolume& v : list) out.push_back(v.name);
    return out;
}

}  // namespace

// Runs each row alone through volumesFrom with the same image map and compares kind, ejectable,
// name and image path. The rows also fix which rule wins: startup comes before disk image, disk
// image before the local and internal values, and "not local" before "internal".
TEST(VolumeList, KindEjectableAndNameFromTheSystemsValues) {
    using std::nullopt;
    struct Case {
        const char* what;
        VolumeResourceValues values;
        VolumeKind kind;
        bool ejectable;
        const char* name;
    };
    // Builds the values with the name left unset, so the expected name has to come from the path:
    // "/mnt/sys" gives "sys", while "/" has no last component to use and stays "/". An argument
    // left at nullopt stands for a value the system did not give, which is not the same as false.
    auto values = [](const char* path, std::optional<bool> root, std::optional<bool> local,
                     std::optional<bool> internal, std::optional<bool> ejectable = nullopt,
                     std::optional<bool> removable = nullopt) {
        VolumeResourceValues v;
        v.path = path;
        v.rootFileSystem = root;
        v.local = local;
        v.internal = internal;
        v.ejectable = ejectable;
        v.removable = removable;
        return v;
    };
    // Unknown values lean different ways: local unknown with internal true still counts as built
    // in, but internal unknown counts as external and so ejectable. The first row sets both
    // ejectable and removable and still expects false, since a startup volume is not offered for
    // ejecting. For a built-in disk either of the two flags is enough, which is why the last two
    // rows set one each.
    const std::vector<Case> cases = {
        {"root value wins over the mount point", values("/mnt/sys", true, true, true, true, true),
         VolumeKind::startup, false, "sys"},
        {"no root value: \"/\" is startup", values("/", nullopt, true, true), VolumeKind::startup, false,
         "/"},
        {"no root value elsewhere", values("/mnt/a", nullopt, true, true), VolumeKind::builtIn, false, "a"},
        {"root value false at \"/\"", values("/", false, true, true), VolumeKind::builtIn, false, "/"},
        {"an image even when internal", values("/Volumes/Installer", false, true, true),
         VolumeKind::diskImage, true, "Installer"},
        {"not local", values("/mnt/share", false, false, true), VolumeKind::network, true, "share"},
        {"local unknown", values("/mnt/b", false, nullopt, true), VolumeKind::builtIn, false, "b"},
        {"not internal", values("/media/stick", false, true, false), VolumeKind::external, true, "stick"},
        {"internal unknown", values("/media/disk", false, true, nullopt), VolumeKind::external, true, "disk"},
        {"built in and removable", values("/mnt/card", false, true, true, nullopt, true), VolumeKind::builtIn,
         true, "card"},
        {"built in and ejectable", values("/mnt/bay", false, true, true, true, false), VolumeKind::builtIn,
         true, "bay"},
    };
    // One entry, which matches the path of a single row; that row has internal true, so the map
    // alone makes it an image.
    const VolumeScanner::ImageMap images = {{"/Volumes/Installer", "/Users/al/new.dmg"}};
    for (const Case& c : cases) {
        // One record per call keeps sorting out of this table; a wrong result points to the row
        // named in the message.
        const std::vector<MountedVolume> list = VolumeScanner::volumesFrom({c.values}, images);
        ASSERT_EQ(list.size(), 1u) << c.what;
        EXPECT_EQ(list[0].kind, c.kind) << c.what;
        EXPECT_EQ(list[0].ejectable, c.ejectable) << c.what;
        EXPECT_EQ(list[0].name, c.name) << c.what;
        // The image path is set exactly when the kind is diskImage, so the other rows must leave
        // it empty.
        EXPECT_EQ(list[0].imagePath.has_value(), c.kind == VolumeKind::diskImage) << c.what;
    }

    // Values the system gives are taken as they are; missing ones take their defaults, and capacities
    // not given are not read, never 0 bytes.
    VolumeResourceValues full = values("/Volumes/Installer", false, true, false, nullopt, nullopt);
    full.name = "Install macOS";
    full.total = 100;
    // More available than total on purpose: 100 - 150 would be -50, and used() below must give 0
    // instead of a negative size.
    full.available = 150;
    full.readOnly = true;
    full.format = "APFS";
    const MountedVolume image = VolumeScanner::volumesFrom({full}, images).at(0);
    // The given name replaces the one from the path: "Install macOS" and not "Installer". The last
    // field, capacityRead, is left to its default here, while the bare volume below spells it out
    // as false.
    EXPECT_EQ(image, (MountedVolume{"/Volumes/Installer", "Install macOS", 100, 150, VolumeKind::diskImage,
                                    "APFS", true, true, "/Users/al/new.dmg"}));
    EXPECT_EQ(image.used(), 0);
    // The same path with an empty map is external, so the kind depends on the map and not on the
    // folder's name. The element is copied out, as the temporary list ends with this statement.
    const MountedVolume bare =
        VolumeScanner::volumesFrom({values("/Volumes/Installer", false, true, false)}, {})[0];
    EXPECT_EQ(bare, (MountedVolume{"/Volumes/Installer", "Installer", 0, 0, VolumeKind::external, "", true,
                                   false, std::nullopt, false}));
    // One missing capacity is enough: total is still 100 here, yet the pair counts as not read.
    VolumeResourceValues halfRead = full;
    halfRead.available.reset();
    EXPECT_FALSE(VolumeScanner::volumesFrom({halfRead}, images).at(0).capacityRead);
}

// The startup volume is named "zz startup" so that sorting by name alone would put it last; it has
// to come first by its root value.
TEST(VolumeList, StartupFirstThenByNameCaseSensitively) {
    auto named = [](const char* path, const char* name, bool root) {
        VolumeResourceValues v;
        v.path = path;
        v.name = name;
        v.rootFileSystem = root;
        return v;
    };
    const std::vector<MountedVolume> list = VolumeScanner::volumesFrom(
        {named("/mnt/1", "beta", false), named("/mnt/2", "Same", false), named("/", "zz startup", true),
         named("/mnt/3", "Alpha", false), named("/mnt/4", "Same", false)},
        {});
    // Names compare by character code, so "Same" comes before "beta" because upper-case letters
    // sort below lower-case ones; a comparison that ignores case would give Alpha, beta, Same,
    // Same. The two equal names differ in their paths, which the next check uses to tell them
    // apart.
    EXPECT_THAT(names(list), ElementsAre("zz startup", "Alpha", "Same", "Same", "beta"));
    EXPECT_EQ(list[2].path, "/mnt/2");  // equal names keep their order
}

// Two images claim /Volumes/Installer and the later one, new.dmg, wins. /Volumes/NoPath is dropped
// because its image has no path to map to, and the entity with just a dev-entry adds nothing. One
// image may fill several entries, as new.dmg does.
TEST(VolumeList, DiskImagesFromTheToolsPropertyList) {
    const std::optional<PlistValue> info = Plist::parse(kImages);
    ASSERT_TRUE(info);
    EXPECT_THAT(VolumeScanner::diskImagesFrom(*info),
                ElementsAre(Pair("/Volumes/Installer", "/Users/al/new.dmg"),
                            Pair("/Volumes/Second", "/Users/al/new.dmg")));
    // A value of the wrong type, either under "images" or as the root itself, gives an empty map
    // and not an error.
    EXPECT_THAT(VolumeScanner::diskImagesFrom(PlistDict{{"images", "not an array"}}), IsEmpty());
    EXPECT_THAT(VolumeScanner::diskImagesFrom(PlistArray{}), IsEmpty());
}

// The search path is narrowed to a temporary bin folder, so the hdiutil that runs is the script
// written there, on a machine with or without the real tool.
TEST(VolumeList, TheDiskImageToolIsAskedByItsNameOnTheSearchPath) {
    TempTree t;
    SystemLocations places;
    places.searchPath = {t.dir("bin")};
    ScopedSystemLocations scope(places);
    const std::string canned = t.file("canned.plist", kImages);
    struct Case {
        const char* what;
        std::string body;
        bool listed;
    };
    // The first script exits with 99 unless its arguments are exactly "info -plist", so a listed
    // image also proves how the tool was called. The second prints the complete good answer and
    // then exits with 1: output of a failed run must not be used. The last two succeed but print a
    // root of the wrong type and text that is no property list.
    const std::vector<Case> cases = {
        {"answers", "[ \"$*\" = 'info -plist' ] || exit 99\nexec /bin/cat '" + canned + "'", true},
        {"fails", "/bin/cat '" + canned + "'\nexit 1", false},
        {"prints no dictionary", "echo '<plist version=\"1.0\"><array/></plist>'", false},
        {"prints no property list", "echo 'images: none'", false},
    };
    // Each turn replaces the script under the same name. The first case finds the image and the
    // later ones must not, which also shows that no earlier answer is kept.
    for (const Case& c : cases) {
        t.script("bin/hdiutil", c.body);
        EXPECT_EQ(VolumeScanner::diskImages().contains("/Volumes/Second"), c.listed) << c.what;
    }
    ::unlink(t.path("bin/hdiutil").c_str());
    // With the script removed the search path holds no hdiutil, which must read as no images.
    EXPECT_FALSE(VolumeScanner::diskImages().contains("/Volumes/Second")) << "missing";
}

// The order matters: the startup volume is asked about before the Data folder exists and again
// after it was made, so the folder has to be looked for on each call.
TEST(VolumeList, MapRootOfTheStartupDiskIsItsDataVolumeWhereThereIsOne) {
    TempTree t;
    SystemLocations places;
    places.system = t.dir("System");
    ScopedSystemLocations scope(places);
    const MountedVolume startup{"/", "Macintosh HD", 0,     0,           VolumeKind::startup,
                                "",  false,          false, std::nullopt};
    const MountedVolume other{"/Volumes/X", "X", 0, 0, VolumeKind::builtIn, "", false, false, std::nullopt};
    EXPECT_EQ(VolumeScanner::mapRoot(startup), "/");
    const std::string data = t.dir("System/Volumes/Data");
    EXPECT_EQ(VolumeScanner::mapRoot(startup), data);
    // Asked while the Data folder exists, to show that it replaces the path of the startup volume
    // and not that of another one.
    EXPECT_EQ(VolumeScanner::mapRoot(other), "/Volumes/X");
}

// Reads the real mounts, so it checks just what holds on any machine with a mounted root. The loop
// starts at 1 because entry 0 is the startup volume, and there may be no second.
TEST(VolumeList, ThisMachineListsItsStartupVolumeFirst) {
    const std::vector<MountedVolume> list = Scanner::volumes();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].path, "/");
    EXPECT_EQ(list[0].kind, VolumeKind::startup);
    EXPECT_FALSE(list[0].ejectable);
    EXPECT_GT(list[0].total, 0);
    for (std::size_t i = 1; i < list.size(); ++i)
        EXPECT_NE(list[i].kind, VolumeKind::startup) << list[i].path;
}

// A small ext4 image mounted in a mount namespace of its own: the listing there sees a disk image
// with its file, its label and an eject button. Needs root, unshare and loop devices; skips
// without them.
TEST(VolumeList, ALoopMountedImageIsADiskImage) {
    if (auto why = LoopMount::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    // The space in the name makes any unquoted use of the path split in two, in the script or when
    // the image's path is read back.
    const std::string image = t.path("disk one.img");
    t.dir("Volumes/Disk");
    // A bind mount needs an existing folder to cover, so the plain volume gets its .Trashes before
    // the script runs.
    t.dir("Volumes/Plain/.Trashes/" + std::to_string(::getuid()));
    if (auto problem = LoopMount::makeImage(image, 4, "Brimvale Test")) FAIL() << *problem;

    // Inside: mount the image, give it this user's Trash, bind it over the plain volume's .Trashes,
    // then run the check below in that namespace.
    const std::string script =
        "cd \"$1\" && mount -o loop \"$2\" Volumes/Disk || exit 77\n"
        "mkdir -p Volumes/Disk/.Trashes/$(id -u) && mount --bind Volumes/Disk/.Trashes "
        "Volumes/Plain/.Trashes "
        "|| exit 78\n"
        "BRIMVALE_LOOP_VOLUMES=\"$1/Volumes\" BRIMVALE_LOOP_IMAGE=\"$2\" exec \"$3\" "
        "--gtest_filter=VolumeList.InsideTheNamespace\n";
    // The two arguments become $1 and $2 of the script. Its exit codes 77 and 78 tell which mount
    // step failed; after exec the status is that of the inner test run.
    const Shell::Output out = LoopMount::inNamespace(script, {t.root(), image});
    // Asked before the result is judged, so that a refused mount skips the test and does not fail
    // it.
    if (LoopMount::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    LoopMount::expectInsidePassed(out);
}

// Run by the test above inside its mount namespace; skips anywhere else.
TEST(VolumeList, InsideTheNamespace) {
    const char* volumes = std::getenv("BRIMVALE_LOOP_VOLUMES");
    const char* image = std::getenv("BRIMVALE_LOOP_IMAGE");
    if (!volumes || !image) GTEST_SKIP() << "runs only inside the loop-mount test";
    SystemLocations places;
    places.volumes = volumes;
    ScopedSystemLocations scope(places);

    const std::vector<MountedVolume> list = VolumeScanner::volumes();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].kind, VolumeKind::startup);
    const std::string disk = std::string(volumes) + "/Disk";
    auto found =
        std::find_if(list.begin(), list.end(), [&](const MountedVolume& v) { return v.path == disk; });
    // An assertion and not an expectation, since the lines below dereference the iterator.
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found->kind, VolumeKind::diskImage);
    EXPECT_EQ(found->imagePath, image);
    // The name is the label given to makeImage, not "Disk", the folder it is mounted on.
    EXPECT_EQ(found->name, "Brimvale Test");
    EXPECT_EQ(found->format, "ext4");
    EXPECT_TRUE(found->ejectable);
    EXPECT_GT(found->total, 0);
    EXPECT_GT(found->free, 0);
    // The bind mount repeats the image: it is not a volume of its own.
    for (const MountedVolume& v : list) EXPECT_EQ(v.path.find("/Plain"), std::string::npos) << v.path;

    // A disk image never offers its Trash; a disk whose .Trashes lies on another device does not either.
    EXPECT_FALSE(VolumeScanner::userTrash(*found, ::getuid()));
    // Made by hand because the listing leaves Plain out. Its kind is external, so the disk-image
    // rule cannot be what refuses the Trash, and this user's folder does exist below the bound
    // .Trashes; what remains is the other device.
    const MountedVolume plain{
        std::string(volumes) + "/Plain", "Plain", 0, 0, VolumeKind::external, "", true, false, std::nullopt};
    EXPECT_FALSE(VolumeScanner::userTrash(plain, ::getuid()));
}
