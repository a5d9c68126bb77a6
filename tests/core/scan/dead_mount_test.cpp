// A whole scan of a home folder with mounts inside whose server never answers (an sshfs or a
// network share after the network went away): the scan ends and lists the rest. Needs root and
// /dev/fuse; skips without them.

#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "driver/scanner.hpp"
#include "platform/door.hpp"
#include "platform/mount_gate.hpp"
#include "scan/folder_sizes.hpp"
#include "scan/inode_set.hpp"
#include "scan/mount_points.hpp"
#include "scan/progress.hpp"
#include "scan/walk.hpp"
#include "support/dead_fuse.hpp"
#include "support/fixture_system.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"
#include "util/paths.hpp"

using namespace brimvale;
namespace DeadFuse = brimvale::test::DeadFuse;
using brimvale::test::ScopedEnv;
using brimvale::test::TempTree;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Where the dead mounts sit: a folder of its own, a whole folder of the home, and entries of the
// folders that the walk splits at and that scanners list.
const std::vector<std::string> kDeadInHome = {"mnt",
                                              "Documents",
                                              "Downloads/share",
                                              "Pictures/Remote",
                                              "Library/Caches/com.example.gone",
                                              "Library/Application Support/Remote",
                                              "Library/Developer/Xcode/Archives/Remote"};

// For a scan that only needs its silent disks given up at their first question, in a run of its own
// inside the namespace: a short probe, so that the scans, one after another, stay quick; the
// readers' own patience.
constexpr platform::Door::Times kGivenUpSoon{1, platform::Door::Times{}.reader};

bool hasFinding(const ScanResult& r, const std::string& id) {
    return std::any_of(r.findings.begin(), r.findings.end(), [&](const Finding& f) { return f.id == id; });
}

}  // namespace

TEST(DeadMountInHome, TheScanEndsAndListsTheRest) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    for (const std::string& at : kDeadInHome) t.dir("home/" + at);
    // What the scan finds besides: an application's cache and two copies of one film.
    t.filled("home/Library/Caches/com.example.app/blob", 6'000'000);
    t.filled("home/Movies/film.mkv", 21'000'000, 'm');
    t.filled("home/Backup/film.mkv", 21'000'000, 'm');
    std::vector<DeadFuse::Mount> mounts;
    for (const std::string& at : kDeadInHome)
        mounts.push_back({"fuse.sshfs", "me@gone:/", t.path("home/" + at)});

    const Shell::Output out = DeadFuse::runInside(mounts, "DeadMountInHome.InsideTheNamespace",
                                                  {{"BRIMVALE_DEAD_HOME", t.path("home")}});
    if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    test::LoopMount::expectInsidePassed(out);
}

// Run by the test above where the mounts hang; skips anywhere else.
TEST(DeadMountInHome, InsideTheNamespace) {
    const char* home = std::getenv("BRIMVALE_DEAD_HOME");
    if (!home) GTEST_SKIP() << "runs only inside the dead-mount test";
    platform::Door::setTimes(kGivenUpSoon);
    TempTree system;
    ScopedSystemLocations places(test::fixtureSystem(system));
    ScopedEnv env("HOME", home);

    ScanProgress progress;
    const ScanResult r = Scanner(progress, ScannerTable::standard()).scan();
    const std::string h = home;
    EXPECT_TRUE(hasFinding(r, "cache:" + h + "/Library/Caches/com.example.app"));
    EXPECT_TRUE(std::any_of(r.findings.begin(), r.findings.end(),
                            [](const Finding& f) { return f.section == Section::duplicates; }));
    // The mounts count for nothing and are not shown; the home folder is measured all the same.
    ASSERT_TRUE(r.tree.contains(h));
    EXPECT_GE(r.tree.at(h), 48'000'000);
    for (const std::string& at : kDeadInHome) EXPECT_FALSE(r.tree.contains(h + "/" + at)) << at;

    // The storage map of the home folder leaves them out as well.
    const FolderSizes::Listing listing = FolderSizes::children(h);
    EXPECT_THAT(listing.children, Not(Contains(Field(&FolderSizes::Child::path, h + "/mnt"))));
    EXPECT_THAT(listing.children, Contains(Field(&FolderSizes::Child::path, h + "/Backup")));
}

// A dead mount where a reader outside the walk opens a path by name: a folder the scanners open
// directly, another account's home, a volume the metadata search names a bundle or a photo library
// on, and the home folder itself. Each scan ends, says which disk did not answer, and reads nothing
// there.
TEST(DeadMountsOutsideTheWalk, EachScanEndsWithANoteNamingTheMount) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    // A Chrome profile large enough for its caches to be looked for under ~/Library/Caches.
    t.file("home/Library/Application Support/Google/Chrome/Default/Preferences", "{}");
    t.filled("home/Library/Application Support/Google/Chrome/Default/History", 6'000'000);
    for (const char* folder :
         {"home/Library/Caches", "home/Library/Mail", "home/Library/Messages", "home/.Trash",
          "system/Users/bob", "system/Volumes/Apps", "system/Volumes/Photos"})
        t.dir(folder);
    t.script("bin/mdfind",
             "case \"$1\" in\n"
             "  *application-bundle*) echo '" +
                 t.path("system/Volumes/Apps/Tool.app") +
                 "' ;;\n"
                 "  *photos.library*) echo '" +
                 t.path("system/Volumes/Photos/Old.photoslibrary") + "' ;;\nesac\n");
    for (const char* at :
         {"home", "home/Library/Caches", "home/Library/Mail", "home/Library/Messages", "home/.Trash",
          "system/Users/bob", "system/Volumes/Apps", "system/Volumes/Photos"}) {
        const Shell::Output out = DeadFuse::runInside(
            {{"fuse.sshfs", "me@gone:/", t.path(at)}}, "DeadMountsOutsideTheWalk.InsideTheNamespace",
            {{"BRIMVALE_DEAD_TREE", t.root()}, {"BRIMVALE_DEAD_AT", t.path(at)}});
        if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
        SCOPED_TRACE(at);
        test::LoopMount::expectInsidePassed(out);
    }
}

// Run by the test above where the mount hangs; skips anywhere else.
TEST(DeadMountsOutsideTheWalk, InsideTheNamespace) {
    const char* tree = std::getenv("BRIMVALE_DEAD_TREE");
    const char* dead = std::getenv("BRIMVALE_DEAD_AT");
    if (!tree || !dead) GTEST_SKIP() << "runs only inside the dead-mount test";
    platform::Door::setTimes(kGivenUpSoon);
    const std::string home = std::string(tree) + "/home";
    ScopedSystemLocations places(test::fixtureSystem(tree));
    ScopedEnv env("HOME", home.c_str());

    ScanProgress progress;
    const ScanResult r = Scanner(progress, ScannerTable::standard()).scan();
    if (dead == home) {
        EXPECT_THAT(r.notes, ::testing::ElementsAre("The disk mounted at " + home +
                                                    " does not answer, so the home folder could not be read "
                                                    "and nothing was scanned."));
        EXPECT_TRUE(r.findings.empty());
        return;
    }
    EXPECT_THAT(r.notes, Contains("The disk mounted at " + Paths::homeForm(dead, home) +
                                  " does not answer, so what lies on it was left out."));
    // Its capacity was not read either, which that note says already.
    const auto listed = std::find_if(r.volumes.begin(), r.volumes.end(),
                                     [&](const MountedVolume& v) { return v.path == dead; });
    ASSERT_NE(listed, r.volumes.end());
    EXPECT_FALSE(listed->capacityRead);
    EXPECT_THAT(r.notes, Not(Contains(HasSubstr("did not tell its capacity"))));
}

// Disks mounted inside the home after the mount table was read, dead from the start: the walk
// meets their devices, has the gate ask them apart, and goes on without them; the gate names each.
TEST(DeadMountMadeSinceTheTable, TheWalkEndsAndTheGateNamesIt) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    t.dir("gone");
    t.filled("home/Documents/letter", 100'000);
    t.dir("home/later");
    t.dir("home/Documents/deep/later");
    t.dir("handed/Documents/later");
    t.filled("handed/Documents/letter", 100'000);
    const Shell::Output out = DeadFuse::runInside({{"fuse.sshfs", "me@gone:/", t.path("gone")}},
                                                  "DeadMountMadeSinceTheTable.InsideTheNamespace",
                                                  {{"BRIMVALE_DEAD_TREE", t.root()}});
    if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    test::LoopMount::expectInsidePassed(out);
}

// Run by the test above where the disk does not answer; skips anywhere else.
TEST(DeadMountMadeSinceTheTable, InsideTheNamespace) {
    const char* tree = std::getenv("BRIMVALE_DEAD_TREE");
    if (!tree) GTEST_SKIP() << "runs only inside the dead-mount test";
    const std::string root = tree;
    const std::string home = root + "/home";
    const platform::Door::Times saved = platform::Door::times();
    platform::Door::setTimes({0.5, 1});
    // The gate and the walk's mount points read the table before the disk appears in the home.
    auto gate = std::make_shared<platform::MountGate>();
    WalkRules rules;
    rules.mounts = MountPoints::below(home, gate);
    for (const char* at : {"/later", "/Documents/deep/later"})
        ASSERT_EQ(::mount((root + "/gone").c_str(), (home + at).c_str(), nullptr, MS_BIND, nullptr), 0) << at;

    InodeSet inodes;
    const UnitOutput walked = walkTree(home, 0, 0, rules, false, inodes, nullptr);
    EXPECT_GE(walked.total.bytes, 100'000);
    EXPECT_THAT(gate->silent(), ElementsAre(home + "/Documents/deep/later", home + "/later"));
    // A read along a path there is not let in either.
    EXPECT_EQ(gate->silentMount(home + "/later/file"), home + "/later");

    // A folder another thread takes over, mounted on after its parent was listed and before that
    // thread looks at it: asked apart as well, never stat'ed or opened on the disk.
    const std::string handed = root + "/handed";
    auto laterGate = std::make_shared<platform::MountGate>();
    WalkRules laterRules;
    laterRules.mounts = MountPoints::below(handed, laterGate);
    bool bound = false;
    ParallelWalk how{2, true, false, [&](const std::string& folder) {
                         if (folder != handed + "/Documents/later" || bound) return;
                         bound = true;
                         ASSERT_EQ(
                             ::mount((root + "/gone").c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
                     }};
    InodeSet laterInodes;
    const auto outputs = walkTrees({{handed}}, laterRules, laterInodes, nullptr, how);
    EXPECT_TRUE(bound);
    ASSERT_EQ(outputs.size(), 1u);
    ASSERT_TRUE(outputs[0]);
    EXPECT_GE(outputs[0]->total.bytes, 100'000);
    EXPECT_THAT(laterGate->silent(), ElementsAre(handed + "/Documents/later"));
    platform::Door::setTimes(saved);
}

// Slow is not dead: a home whose disk answers every request late, or only wakes after a while, is
// not given up. A disk's silence is counted from its last answer to any one request: the gate's
// first question to a disk whose requests each come a little before the probe's time runs out
// still gets through, though it opens the disk's root, which sends two requests (the probe scaled
// down; a whole scan at that pace would take minutes), and a home that wakes late is scanned whole
// at the program's own times.
TEST(SlowHome, IsNotGivenUp) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    struct Case {
        const char* name;
        int delayMs;
        int wakeAfterMs;
        const char* probe;  // the probe's time in seconds, and only the gate asked; "": a whole scan
    };
    const std::vector<Case> cases = {
        {"each request late", 700, 0, "1"},
        {"wakes late", 0, 5000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        t.filled("source/Library/Caches/com.example.app/blob", 6'000'000);
        DeadFuse::Mount home{"fuse.sshfs", "me@far:/", t.dir("home")};
        home.serves = t.path("source");
        home.delayMs = c.delayMs;
        home.wakeAfterMs = c.wakeAfterMs;
        const Shell::Output out = DeadFuse::runInside(
            {home}, "SlowHome.InsideTheNamespace",
            {{"BRIMVALE_SLOW_HOME", t.path("home")}, {"BRIMVALE_SLOW_PROBE", c.probe}}, 300);
        if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
        test::LoopMount::expectInsidePassed(out);
    }
}

// Run by the test above where the home is slow; skips anywhere else.
TEST(SlowHome, InsideTheNamespace) {
    const char* home = std::getenv("BRIMVALE_SLOW_HOME");
    const char* probe = std::getenv("BRIMVALE_SLOW_PROBE");
    if (!home || !probe) GTEST_SKIP() << "runs only inside the slow-home test";
    if (*probe) {
        const platform::Door::Times saved = platform::Door::times();
        platform::Door::setTimes({std::atof(probe), saved.reader});
        platform::MountGate gate;
        platform::Door::setTimes(saved);
        EXPECT_EQ(gate.silentMount(home), std::nullopt);
        return;
    }
    TempTree system;
    ScopedSystemLocations places(test::fixtureSystem(system));
    ScopedEnv env("HOME", home);
    ScanProgress progress;
    const ScanResult r = Scanner(progress, ScannerTable::standard()).scan();
    EXPECT_TRUE(hasFinding(r, "cache:" + std::string(home) + "/Library/Caches/com.example.app"));
    for (const std::string& note : r.notes) EXPECT_EQ(note.find("answer"), std::string::npos) << note;
}
