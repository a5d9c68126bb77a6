/*
 * Tests how photo, video, music and sound libraries are found and what may be done with each:
 * nothing, the Trash, or removal. The fixture moves the home folder, the system folders and the
 * tool search path into a temporary tree. Sizes come from an index that the tests fill by hand, so
 * an empty folder can stand for a library of many megabytes. A size must be in the index, and a
 * folder or database aged, before the method under test runs. The last test checks the order in
 * which a full scan joins the kinds.
 */
#include "scanners/media_scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/system_locations.hpp"
#include "support/finding_ids.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using test::ids;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

constexpr std::int64_t kDay = 86'400;

// A home folder and system folders in a temporary tree, the tool search path pointed at its "bin".
class MediaHome : public ::testing::Test {
  protected:
    test::TempTree tree;
    std::string home = tree.dir("home");
    // The folders are made through tree while this member is being built, so tree must stay
    // declared above it. The search path holds only the tree's own bin, which keeps the real
    // search tool out of the tests.
    ScopedSystemLocations places{[this] {
        SystemLocations l;
        l.library = tree.dir("sys/Library");
        l.system = tree.dir("sys/System");
        l.searchPath = {tree.dir("bin")};
        return l;
    }()};
    SizeIndex index;

    // A folder of the tree whose size the index is told.
    std::string sized(const std::string& relative, std::int64_t bytes) {
        // The folder is created empty and its size only told to the index, so nothing of that size
        // is written.
        const std::string path = tree.dir(relative);
        index.store(path, {bytes, 1});
        return path;
    }
    std::string library(const std::string& relative) {
        // The database file is what makes the folder a library. No size is stored, so a test that
        // needs one must add it to the index.
        tree.file(relative + "/database/Photos.sqlite");
        return tree.path(relative);
    }
    // The metadata search tool: prints `lines` when asked the photo-library query, then exits.
    void search(const std::vector<std::string>& lines, int status) {
        // The script accepts exactly one argument, the expected query. Anything else ends with
        // status 3, so a changed query looks like a failed search and drops the libraries outside
        // Pictures.
        std::string body =
            "[ \"$#\" = 1 ] && [ \"$1\" = \"kMDItemContentType == 'com.apple.photos.library'\" ] || exit 3\n";
        for (const std::string& line : lines) body += "printf '%s\\n' '" + line + "'\n";
        tree.script("bin/mdfind", body + "exit " + std::to_string(status));
    }
};

// Lets a test name a finding whose position is not fixed. The findings are copied, so the map
// outlives a temporary list. With two equal ids the first is kept, which a check of the count
// would reveal.
std::map<std::string, Finding> byId(const std::vector<Finding>& findings) {
    std::map<std::string, Finding> out;
    for (const Finding& f : findings) out.emplace(f.id, f);
    return out;
}

AppInfo app(const std::string& bundleID) {
    AppInfo a;
    a.bundleID = bundleID;
    a.path = "/Applications/" + bundleID + ".app";
    return a;
}

}  // namespace

TEST_F(MediaHome, PhotoLibrariesFromTheSearchAndThePicturesFolder) {
    const std::string main = library("home/Pictures/Main.photoslibrary");
    const std::string other = library("home/Pictures/Other.photoslibrary");
    const std::string external = library("ext/Disk/Ext.photoslibrary");
    // Has the right extension but no database, so it is not a library.
    tree.dir("home/Pictures/NoDatabase.photoslibrary");
    library("home/Pictures/Upper.PHOTOSLIBRARY");  // the Pictures folder is matched as written
    // Of these only the first and the external one survive. Libraries in a Library folder, in
    // System, in a trash folder or no longer on disk are dropped. The first comes from both
    // sources but must appear once.
    const std::vector<std::string> printed = {
        main,  // also in the Pictures folder
        library("home/Library/Hidden.photoslibrary"),
        library("sys/Library/Shared.photoslibrary"),
        library("sys/System/Built.photoslibrary"),
        library("home/.Trash/Gone.photoslibrary"),
        library("ext/Disk/.Trashes/501/Gone.photoslibrary"),
        external,
        tree.path("ext/Missing.photoslibrary"),
        "",
        // Not in standard form: the first would pass for a library inside the home folder.
        home + "/../elsewhere/Lib.photoslibrary",
        home + "/Pictures//Other.photoslibrary",
    };
    // Made to exist, so that the dotted path above is refused for its form and not because nothing
    // is there.
    library("elsewhere/Lib.photoslibrary");

    search(printed, 0);
    EXPECT_THAT(MediaScanner::photoLibraries(home), ElementsAre(external, main, other));
    // A failing search, or none at all, leaves the Pictures folder.
    search(printed, 1);
    // The same lines are printed, but a status other than 0 discards them all, the external
    // library with them.
    EXPECT_THAT(MediaScanner::photoLibraries(home), ElementsAre(main, other));
    ::unlink(tree.path("bin/mdfind").c_str());
    EXPECT_THAT(MediaScanner::photoLibraries(home), ElementsAre(main, other));
}

TEST_F(MediaHome, TheMainLibraryIsTheOpenedOneElseTheLastChanged) {
    const std::string a = library("home/Pictures/A.photoslibrary");
    const std::string b = library("home/Pictures/B.photoslibrary");
    index.store(a, {30'000'000, 1});
    index.store(b, {30'000'000, 1});
    const std::vector<std::string> both = {a, b};
    // Collects each finding that claims to be the main library, so a list of one also shows that
    // no second library claims it.
    auto mainOf = [&](const std::optional<std::string>& opened) {
        std::vector<std::string> mains;
        for (const Finding& f : MediaScanner::photos(home, index, both, opened))
            if (f.detail.starts_with("The library Photos opens.")) mains.push_back(f.title);
        return mains;
    };

    tree.age("home/Pictures/A.photoslibrary/database/Photos.sqlite", 10 * kDay);
    tree.age("home/Pictures/B.photoslibrary/database/Photos.sqlite", 10 * kDay);
    EXPECT_THAT(mainOf(std::nullopt), ElementsAre("A"));  // a tie: the first
    tree.age("home/Pictures/B.photoslibrary/database/Photos.sqlite", 2 * kDay);
    EXPECT_THAT(mainOf(std::nullopt), ElementsAre("B"));  // the later change
    // The opened library wins over a later change: B changed 2 days ago, A 10.
    EXPECT_THAT(mainOf(a), ElementsAre("A"));
    // Photos opens a library that is not at hand: chosen by date among these.
    EXPECT_THAT(mainOf("/Volumes/Gone/C.photoslibrary"), ElementsAre("B"));
    EXPECT_THAT(MediaScanner::photos(home, index, {}, a), IsEmpty());
}

TEST_F(MediaHome, PhotoLibraryFindings) {
    const std::string main = library("home/Pictures/Main.photoslibrary");
    const std::string spare = library("home/Pictures/Spare.photoslibrary");
    const std::string away = library("ext/Disk/Away.photoslibrary");
    const std::string small = library("home/Pictures/Small.photoslibrary");
    // The middle part is what is left of the total: 50 less 30 and 5 gives 15 MB.
    index.store(main, {50'000'000, 1});
    index.store(main + "/originals", {30'000'000, 1});
    index.store(main + "/database", {5'000'000, 1});
    // The presence of this file tells that iCloud Photos is on and selects the advice in the text.
    tree.file("home/Pictures/Main.photoslibrary/resources/cpl/cloudsync.noindex");
    index.store(spare, {10'000'000, 1});
    index.store(spare + "/originals", {9'000'000, 1});
    // The unlink that follows takes away the file the change date is read from, so the text says
    // no record and lastUsed stays empty.
    index.store(spare + "/database", {2'000'000, 1});  // more than the total: the middle reads 0 KB
    ::unlink((spare + "/database/Photos.sqlite").c_str());
    index.store(away, {10'000'000, 1});
    index.store(away + "/database", {0, 0});
    index.store(small, {9'999'999, 1});
    tree.age("home/Pictures/Main.photoslibrary/database/Photos.sqlite", kDay / 2);
    tree.age("ext/Disk/Away.photoslibrary/database/Photos.sqlite", 3 * kDay);

    const std::vector<Finding> found = MediaScanner::photos(home, index, {away, main, small, spare}, main);
    ASSERT_THAT(ids(found), ElementsAre("photos:" + away, "photos:" + main, "photos:" + spare));
    EXPECT_EQ(
        found[1].detail,
        "The library Photos opens. Originals 30 MB, previews and analysis 15 MB, database 5 MB. iCloud "
        "Photos is on: with Photos > Settings > iCloud > Optimise Mac Storage, originals stay in iCloud "
        "and this library shrinks by itself.");
    EXPECT_EQ(found[1], Finding("photos:" + main, Section::media, "Photos libraries", "Main", found[1].detail,
                                {main}, 50'000'000, Safety::info, CleanAction::none, found[1].lastUsed));
    EXPECT_TRUE(found[1].lastUsed);

    // Elsewhere on this Mac it may go to the Trash; on another disk it is only pointed out.
    EXPECT_EQ(found[2].title, "Spare");
    EXPECT_EQ(
        found[2].detail,
        "Not the library Photos opens. Last changed no record. Originals 9 MB, previews and analysis 0 KB, "
        "database 2 MB. Open it in Photos (hold Option at launch) before deciding: nothing can rebuild it.");
    EXPECT_EQ(found[2].safety, Safety::careful);
    EXPECT_EQ(found[2].action, CleanAction::trash);
    EXPECT_FALSE(found[2].lastUsed);
    // No size was stored for its originals and 0 for its database, so the whole 10 MB falls to the
    // middle part.
    EXPECT_EQ(
        found[0].detail,
        "Not the library Photos opens. Last changed 3 days ago. Originals 0 KB, previews and analysis 10 "
        "MB, database 0 KB. On another disk: remove it from there in Finder.");
    EXPECT_EQ(found[0].safety, Safety::info);
    EXPECT_EQ(found[0].action, CleanAction::none);
    for (const Finding& f : found) EXPECT_FALSE(f.inPlan);

    // A path that only reads as inside the home folder is never offered for the Trash.
    const std::string dotted = home + "/../ext/Disk/Away.photoslibrary";
    // The text starts with the home folder, yet the two dots lead out of it. A plain comparison of
    // beginnings would offer a library on another disk for the Trash.
    index.store(dotted, {10'000'000, 1});
    const std::vector<Finding> elsewhere = MediaScanner::photos(home, index, {dotted, main}, main);
    ASSERT_EQ(elsewhere.size(), 2u);
    EXPECT_EQ(elsewhere[0].action, CleanAction::none);
    EXPECT_EQ(elsewhere[0].safety, Safety::info);

    // With the sync file gone, the advice changes from iCloud storage to Recently Deleted. No
    // opened library is named this time, and Main is the only candidate.
    index.store(main + "/originals", {0, 0});
    ::unlink((main + "/resources/cpl/cloudsync.noindex").c_str());
    EXPECT_THAT(
        MediaScanner::photos(home, index, {main}, std::nullopt).at(0).detail,
        ::testing::EndsWith("database 5 MB. Emptying Recently Deleted in Photos frees what you removed "
                            "in the last 30 days."));
}

TEST_F(MediaHome, OlderPhotoLibrariesOfThePicturesFolder) {
    // The extension is compared without regard to case and chooses the text: migratedphotolibrary
    // is already converted, photolibrary is iPhoto, aplibrary is Aperture.
    sized("home/Pictures/Old.migratedphotolibrary", 10'000'000);
    sized("home/Pictures/Trip.PhotoLibrary", 10'000'000);
    sized("home/Pictures/Pro.aplibrary", 10'000'000);
    sized("home/Pictures/Small.photolibrary", 9'999'999);
    tree.file("home/Pictures/Small.photolibrary/Recents.plist");  // never a Photo Booth library
    sized("home/Pictures/Photo Booth Library", 50'000'000);
    tree.file("home/Pictures/Photo Booth Library/Recents.plist");
    // Recents.plist and at least 50,000,000 bytes make a Photo Booth library, whatever the folder
    // is called. This one has a Photos extension but no Photos database; Tiny Booth below is one
    // byte too small.
    sized("home/Pictures/Booth.photoslibrary", 60'000'000);
    tree.file("home/Pictures/Booth.photoslibrary/Recents.plist");
    sized("home/Pictures/Tiny Booth", 49'999'999);
    tree.file("home/Pictures/Tiny Booth/Recents.plist");
    // Large enough, but hidden folders are skipped, and Plain has neither a known extension nor a
    // Recents.plist.
    sized("home/Pictures/.Hidden.migratedphotolibrary", 90'000'000);
    sized("home/Pictures/Plain", 90'000'000);

    const std::string p = home + "/Pictures/";
    const auto found = byId(MediaScanner::legacyPhotos(home + "/Pictures", index));
    ASSERT_THAT(found, ::testing::SizeIs(5));
    const Finding& old = found.at("photos:" + p + "Old.migratedphotolibrary");
    // Put in the plan because Photos already holds its pictures. Trip below has not been
    // converted, so it is left out and marked careful.
    EXPECT_EQ(old,
              Finding("photos:" + p + "Old.migratedphotolibrary", Section::media,
                      "Libraries of iPhoto and Aperture", "Old",
                      "An iPhoto or Aperture library Photos has already converted. The pictures are in the "
                      "Photos library; check there, then this copy can go.",
                      {p + "Old.migratedphotolibrary"}, 10'000'000, Safety::review, CleanAction::trash,
                      old.lastUsed, true));
    EXPECT_TRUE(old.lastUsed);
    const Finding& trip = found.at("photos:" + p + "Trip.PhotoLibrary");
    EXPECT_EQ(trip.title, "Trip");
    EXPECT_EQ(
        trip.detail,
        "A library of iPhoto, which no longer runs on this macOS. Open it in Photos once (hold Option at "
        "launch) to bring its pictures over before removing it.");
    EXPECT_EQ(trip.safety, Safety::careful);
    EXPECT_FALSE(trip.inPlan);
    EXPECT_TRUE(found.at("photos:" + p + "Pro.aplibrary").detail.starts_with("A library of Aperture,"));
    for (const char* booth : {"Photo Booth Library", "Booth.photoslibrary"}) {
        const Finding& f = found.at("photos:" + p + booth);
        EXPECT_EQ(f.group, "Photos libraries");
        EXPECT_EQ(f.title, "Photo Booth library");
        EXPECT_EQ(f.detail, "Pictures and clips taken with Photo Booth, each with its unedited original.");
        EXPECT_EQ(f.action, CleanAction::trash);
        EXPECT_EQ(f.safety, Safety::careful);
    }
}

TEST_F(MediaHome, VideoLibrariesWithRenderFilesAndTranscodedMedia) {
    const std::string m = home + "/Movies/";
    // A library under 10,000,000 bytes is passed over with all its parts, so its 60 MB of render
    // files give no line either.
    sized("home/Movies/Small.imovielibrary", 9'999'999);
    sized("home/Movies/Small.imovielibrary/Event/Render Files", 60'000'000);
    sized("home/Movies/Trip.IMOVIELIBRARY", 10'000'000);
    // One byte under the 5,000,000 floor for render files. Film reaches the floor only with both
    // its folders, 3,000,000 + 2,000,000.
    sized("home/Movies/Trip.IMOVIELIBRARY/Event/Render Files", 4'999'999);
    sized("home/Movies/Film.imovielibrary", 90'000'000);
    sized("home/Movies/Film.imovielibrary/A/Render Files", 3'000'000);
    sized("home/Movies/Film.imovielibrary/B/Render Files", 2'000'000);
    sized("home/Movies/Film.imovielibrary/A/Transcoded Media", 30'000'000);  // iMovie: never proposed
    sized("home/Movies/Cut.fcpbundle", 200'000'000);
    sized("home/Movies/Cut.fcpbundle/Day 1/Render Files", 50'000'000);
    sized("home/Movies/Cut.fcpbundle/Day 1/Transcoded Media", 20'000'000);
    sized("home/Movies/Cut.fcpbundle/Render Files", 90'000'000);  // not in a part of the library
    sized("home/Movies/Cut.fcpbundle/.hidden/Render Files", 90'000'000);
    sized("elsewhere", 90'000'000);
    // One link stands in for the folder itself, the other, Day 3, for a part that contains such a
    // folder. Following either would propose deleting files outside the library.
    tree.symlink("home/Movies/Cut.fcpbundle/Day 2/Render Files", tree.path("elsewhere"));
    sized("outside/Render Files", 90'000'000);
    tree.symlink("home/Movies/Cut.fcpbundle/Day 3", tree.path("outside"));
    // Libraries are looked for directly in Movies, not in its subfolders.
    sized("home/Movies/Nested/Deep.imovielibrary", 90'000'000);
    // Aged last, since filling the library would renew the folder's date.
    tree.age("home/Movies/Cut.fcpbundle", 40 * kDay);

    const std::vector<Finding> found = MediaScanner::video(home + "/Movies", index);
    const auto f = byId(found);
    // The order of libraries is left open, but within one library the lines must follow each
    // other, as the checks on cut show.
    EXPECT_THAT(ids(found),
                UnorderedElementsAre("video:" + m + "Trip.IMOVIELIBRARY", "video:" + m + "Film.imovielibrary",
                                     "video-render:" + m + "Film.imovielibrary",
                                     "video:" + m + "Cut.fcpbundle", "video-render:" + m + "Cut.fcpbundle",
                                     "video-transcoded:" + m + "Cut.fcpbundle"));
    // Per library: the library, its render files, its transcoded media.
    const auto cut = std::find_if(found.begin(), found.end(),
                                  [&](const Finding& x) { return x.id == "video:" + m + "Cut.fcpbundle"; });
    // The entries after cut are read by position, so the test stops here if they are not there.
    ASSERT_LE(cut + 3, found.end());
    EXPECT_EQ(cut[1].id, "video-render:" + m + "Cut.fcpbundle");
    EXPECT_EQ(cut[2].id, "video-transcoded:" + m + "Cut.fcpbundle");

    EXPECT_EQ(
        cut[0],
        Finding("video:" + m + "Cut.fcpbundle", Section::media, "Video projects",
                "Cut (Final Cut Pro library)",
                "Your projects and the footage imported into them. Last changed 40 days ago. Nothing "
                "can rebuild it.",
                {m + "Cut.fcpbundle"}, 200'000'000, Safety::careful, CleanAction::trash, cut[0].lastUsed));
    // Only the folder of Day 1 is listed, so neither the links nor the misplaced folders were
    // taken. The folder is kept and its contents go, since the program computes them again.
    EXPECT_EQ(
        cut[1],
        Finding("video-render:" + m + "Cut.fcpbundle", Section::media, "Video projects", "Cut: render files",
                "Previews Final Cut Pro computed for playback. It renders them again when a project "
                "is opened. Quit Final Cut Pro first.",
                {m + "Cut.fcpbundle/Day 1/Render Files"}, 50'000'000, Safety::safe,
                CleanAction::deleteContents, std::nullopt, true));
    // These come back only when asked for, so they rank as review and stay out of the plan.
    EXPECT_EQ(cut[2], Finding("video-transcoded:" + m + "Cut.fcpbundle", Section::media, "Video projects",
                              "Cut: optimised and proxy media",
                              "Copies Final Cut Pro made for smoother editing. It makes them again from the "
                              "originals when asked (File > Transcode Media). Quit Final Cut Pro first.",
                              {m + "Cut.fcpbundle/Day 1/Transcoded Media"}, 20'000'000, Safety::review,
                              CleanAction::deleteContents));

    const Finding& film = f.at("video-render:" + m + "Film.imovielibrary");
    EXPECT_EQ(film.bytes, 5'000'000);
    EXPECT_FALSE(film.inPlan);
    EXPECT_THAT(film.paths, UnorderedElementsAre(m + "Film.imovielibrary/A/Render Files",
                                                 m + "Film.imovielibrary/B/Render Files"));
    EXPECT_EQ(f.at("video:" + m + "Trip.IMOVIELIBRARY").title, "Trip (iMovie library)");
}

TEST_F(MediaHome, MusicAndSoundLibraries) {
    // One byte under the 100,000,000 floor for media. For sound libraries the floor is 50,000,000,
    // which GarageBand meets and Logic misses by one byte.
    sized("home/Music/Music/Media.localized", 99'999'999);
    const std::string itunes = sized("home/Music/iTunes/iTunes Media", 100'000'000);
    const std::string books =
        sized("home/Library/Containers/com.apple.BKAgentService/Data/Documents/iBooks", 400'000'000);
    const std::string garageBand = sized("sys/Library/Application Support/GarageBand", 50'000'000);
    sized("sys/Library/Application Support/Logic", 49'999'999);
    const std::string loops = sized("sys/Library/Audio/Apple Loops/Apple", 70'000'000);

    // The text names the programs in its own order, GarageBand first, although Logic comes first
    // here. The unrelated editor is not mentioned.
    const std::vector<AppInfo> users = {app("com.apple.logic10"), app("com.example.editor"),
                                        app("com.apple.garageband10")};
    const std::vector<Finding> found = MediaScanner::audio(home, index, users);
    ASSERT_THAT(ids(found),
                ElementsAre("media:" + itunes, "media:" + books, "sound:" + garageBand, "sound:" + loops));
    EXPECT_EQ(found[0],
              Finding("media:" + itunes, Section::media, "Music, podcasts and books", "iTunes library",
                      "Music, films and device applications kept by iTunes. If Music has taken it over, "
                      "check in Music > Settings > Files where the library is before removing this one.",
                      {itunes}, 100'000'000, Safety::info, CleanAction::none));
    EXPECT_EQ(found[1].title, "Books library");
    EXPECT_EQ(found[2],
              Finding("sound:" + garageBand, Section::media, "Sound libraries",
                      "GarageBand instruments and lessons",
                      "Used by GarageBand and Logic Pro. Its Sound Library menu removes and reinstalls "
                      "parts of it.",
                      {garageBand}, 50'000'000, Safety::info, CleanAction::none));
    EXPECT_EQ(found[3].title, "Apple Loops");

    // None of the three installed: proposed for removal by an administrator.
    const std::vector<Finding> unused = MediaScanner::audio(home, index, {app("com.example.editor")});
    ASSERT_EQ(unused.size(), 4u);
    EXPECT_EQ(
        unused[2],
        Finding("sound:" + garageBand, Section::media, "Sound libraries",
                "GarageBand instruments and lessons",
                "Sounds installed by GarageBand, Logic Pro or MainStage, none of which is installed "
                "any more. They download them again if they come back. macOS asks for your password.",
                {garageBand}, 50'000'000, Safety::review, CleanAction::adminDelete, std::nullopt, true));
    // No applications listed at all says nothing about what is installed: no proposal.
    for (const Finding& f : MediaScanner::audio(home, index, {})) {
        EXPECT_EQ(f.safety, Safety::info) << f.id;
        EXPECT_EQ(f.action, CleanAction::none) << f.id;
        EXPECT_FALSE(f.inPlan) << f.id;
    }
}

TEST_F(MediaHome, ScanListsPhotosOlderLibrariesVideoMusicThenSound) {
    // No search script is written here, so photo libraries come from the Pictures folder alone.
    const std::string photos = library("home/Pictures/Main.photoslibrary");
    index.store(photos, {20'000'000, 1});
    const std::string old = sized("home/Pictures/Old.aplibrary", 20'000'000);
    const std::string film = sized("home/Movies/Film.imovielibrary", 20'000'000);
    const std::string music = sized("home/Music/Music/Media.localized", 200'000'000);
    const std::string loops = sized("sys/Library/Audio/Apple Loops/Apple", 70'000'000);
    EXPECT_THAT(ids(MediaScanner::scan(home, index, {app("com.apple.garageband10")})),
                ElementsAre("photos:" + photos, "photos:" + old, "video:" + film, "media:" + music,
                            "sound:" + loops));
}
