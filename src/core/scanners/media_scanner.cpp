/*
 * Turns the media libraries of a home folder, and the sound libraries of the startup disk, into
 * findings with a size, a safety level and a clean action. scan() chains four passes that append
 * to one list: Photos libraries, older photo libraries, video projects, then music and sounds.
 * Each pass locates candidate folders, measures them through the shared SizeIndex and drops those
 * below a minimum size. What remains gets an action according to what can be rebuilt: user
 * originals go to the trash at most, render files are emptied, and libraries managed inside an
 * application get advice only. The index also carries the mount points, which the passes consult
 * for listing folders and testing that paths exist.
 */
#include "scanners/media_scanner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

#include "model/format.hpp"
#include "platform/bookmark.hpp"
#include "platform/door.hpp"
#include "platform/plist.hpp"
#include "platform/spotlight.hpp"
#include "platform/system_locations.hpp"
#include "platform/tool_support.hpp"
#include "scan/scan_rules.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"
#include "util/text.hpp"

namespace brimvale::MediaScanner {

namespace {

constexpr double kSearchTimeout = 10;
// The minimums are in bytes and inclusive: a library of exactly 10,000,000 bytes is reported, one
// of 9,999,999 is not.
constexpr std::int64_t kLibraryMinimum = 10'000'000;
constexpr std::int64_t kPhotoBoothMinimum = 50'000'000;
constexpr std::int64_t kRenderMinimum = 5'000'000;
// Unlike the minimums, this bound hides nothing: it only decides whether render files that are
// already reported are also put in the plan.
constexpr std::int64_t kRenderInPlan = 50'000'000;
constexpr std::int64_t kTranscodedMinimum = 20'000'000;
constexpr std::int64_t kMediaMinimum = 100'000'000;
constexpr std::int64_t kSoundMinimum = 50'000'000;

// The name without its extension.
std::string base(std::string_view name) {
    // The extension comes without its dot, so one more character is cut: "Trip.photoslibrary" has
    // 18 characters and its extension 13, which leaves the first 4, "Trip". A name without an
    // extension must be returned whole, or the extra 1 would cut its last letter.
    const std::string_view ext = Paths::extension(name);
    return std::string(ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1));
}

// lstat does not follow a link in the last component, so a link to a folder gives false, and so
// does a path that cannot be read. Links higher up in the path are still followed, so callers have
// to test each level themselves.
bool isRealFolder(const std::string& path) {
    const std::optional<struct stat> st = platform::Door::lstat(path);
    return st && S_ISDIR(st->st_mode);
}

// When the library's database last changed; the distant past when that cannot be read.
Date changed(const std::string& library) {
    // The distant past lets an undatable library lose to a dated one in mainLibrary(); photos()
    // turns it back into "no date" before showing it.
    return ScanRules::modified(library + "/database/Photos.sqlite").value_or(Date::distantPast());
}

// The opened library wins only when its path equals one in the list, character for character.
// Otherwise the latest database change decides; an empty list gives nothing.
std::optional<std::string> mainLibrary(const std::vector<std::string>& libraries,
                                       const std::optional<std::string>& opened) {
    if (opened && std::find(libraries.begin(), libraries.end(), *opened) != libraries.end()) return opened;
    std::optional<std::string> best;
    Date bestDate;
    for (const std::string& library : libraries) {
        const Date date = changed(library);
        // The test of `best` accepts the first library whatever its date, so a list of undatable
        // libraries still yields one. The strict comparison keeps the earlier library on a tie,
        // which makes the choice repeatable for a sorted list.
        if (!best || date > bestDate) {
            best = library;
            bestDate = date;
        }
    }
    return best;
}

// Shared by photos() and legacyPhotos(), which differ in group, safety and action. The path makes
// the identifier distinct for each library.
Finding photoFinding(const std::string& path, std::int64_t bytes, std::string group, std::string title,
                     std::string detail, Safety safety, CleanAction action, std::optional<Date> lastUsed,
                     bool inPlan) {
    return Finding("photos:" + path, Section::media, std::move(group), std::move(title), std::move(detail),
                   {path}, bytes, safety, action, lastUsed, inPlan);
}

// One finding can cover several folders, for instance the render files of every event in a
// library. They are emptied rather than trashed, which suits only material the application can
// make again.
Finding videoPart(std::string id, std::string title, std::string detail, std::vector<std::string> paths,
                  std::int64_t bytes, Safety safety, bool inPlan) {
    return Finding(std::move(id), Section::media, "Video projects", std::move(title), std::move(detail),
                   std::move(paths), bytes, safety, CleanAction::deleteContents, std::nullopt, inPlan);
}

// Appends up to three findings: the library itself, its render files and its transcoded media. A
// library below the minimum returns early, so its parts are not reported either.
void videoLibrary(const std::string& library, std::string_view name, SizeIndex& index,
                  std::vector<Finding>& out) {
    // video() lets only two extensions through, in any letter case, so whatever is not "fcpbundle"
    // here is an iMovie library.
    const bool finalCut = Text::lowercased(Paths::extension(name)) == "fcpbundle";
    const std::string application = finalCut ? "Final Cut Pro" : "iMovie";
    const std::string title = base(name);
    const std::int64_t total = index.size(library);
    if (total < kLibraryMinimum) return;

    // Only real folders inside the library: a link on the way would empty whatever it points to.
    std::vector<std::string> render, transcoded;
    // The wanted folders lie one level down, as in "<library>/Some Event/Render Files", so each
    // direct child is examined and nothing deeper is searched.
    for (const std::string& part : platform::Door::list(library)) {
        if (ToolSupport::startsWithDot(part)) continue;
        const std::string path = library + "/" + part;
        // Without this test, a child that is a link would pass the two checks below, since they
        // look at the last component only.
        if (!isRealFolder(path)) continue;
        if (isRealFolder(path + "/Render Files")) render.push_back(path + "/Render Files");
        if (isRealFolder(path + "/Transcoded Media")) transcoded.push_back(path + "/Transcoded Media");
    }
    auto sizeOf = [&](const std::string& folder) { return index.size(folder); };
    // Both sums have to be taken before the path lists are moved into the findings further down.
    const std::int64_t renderBytes = Sizes::sum(render, sizeOf);
    const std::int64_t transcodedBytes = Sizes::sum(transcoded, sizeOf);
    const std::optional<Date> modified = ScanRules::modified(library);

    // The whole library needs the most caution because it holds the footage itself; the two parts
    // that follow carry milder safety levels because they can be recreated.
    out.emplace_back("video:" + library, Section::media, "Video projects",
                     title + " (" + application + " library)",
                     "Your projects and the footage imported into them. Last changed " +
                         Format::ago(modified) + ". Nothing can rebuild it.",
                     std::vector{library}, total, Safety::careful, CleanAction::trash, modified);
    // With 12,000,000 bytes the finding appears but stays out of the plan; from 50,000,000 it is
    // in the plan. When no render folder was found the sum is 0, so no finding without paths is
    // made.
    if (renderBytes >= kRenderMinimum)
        out.push_back(videoPart("video-render:" + library, title + ": render files",
                                "Previews " + application +
                                    " computed for playback. It renders them again when a project is opened. "
                                    "Quit " +
                                    application + " first.",
                                std::move(render), renderBytes, Safety::safe, renderBytes >= kRenderInPlan));
    // Left out of the plan at any size: unlike render files, these copies come back only when the
    // user asks for them.
    if (finalCut && transcodedBytes >= kTranscodedMinimum)
        out.push_back(videoPart("video-transcoded:" + library, title + ": optimised and proxy media",
                                "Copies " + application +
                                    " made for smoother editing. It makes them again from the originals when "
                                    "asked (File > Transcode Media). Quit " +
                                    application + " first.",
                                std::move(transcoded), transcodedBytes, Safety::review, false));
}

// The path starts with a slash because it is appended directly to the home folder.
struct MediaRow {
    const char* path;  // below the home folder
    const char* title;
    const char* detail;
};
// The detail texts carry the advice on freeing space, since audio() gives these rows no action.
// Keep the array size equal to the number of rows: a larger one leaves null pointers that would be
// used as strings.
constexpr std::array<MediaRow, 5> kMediaRows = {{
    {"/Music/Music/Media.localized", "Music library",
     "Your music and what Apple Music downloaded. In Music, a downloaded song or album has Remove Download "
     "in its menu."},
    {"/Music/iTunes/iTunes Media", "iTunes library",
     "Music, films and device applications kept by iTunes. If Music has taken it over, check in Music > "
     "Settings > Files where the library is before removing this one."},
    {"/Movies/TV/Media.localized", "TV library",
     "Films and episodes downloaded in the TV application. Remove a download from its menu there; a purchase "
     "stays in your account."},
    {"/Library/Group Containers/243LU875E5.groups.com.apple.podcasts/Library/Cache", "Podcasts downloads",
     "Downloaded episodes. In Podcasts > Settings, automatic downloads and removal of played episodes keep "
     "this small."},
    {"/Library/Containers/com.apple.BKAgentService/Data/Documents/iBooks", "Books library",
     "Books and audiobooks downloaded in Books. Remove a download from its menu there."},
}};

// The identifier is compared exactly with those of the installed applications; the name is what
// the user reads.
struct SoundUser {
    const char* bundleID;
    const char* name;
};
constexpr std::array<SoundUser, 3> kSoundUsers = {{
    {"com.apple.garageband10", "GarageBand"},
    {"com.apple.logic10", "Logic Pro"},
    {"com.apple.mainstage3", "MainStage"},
}};

// No detail text here, because audio() words it according to which applications are installed.
struct SoundRow {
    const char* path;  // below the startup disk's Library folder
    const char* title;
};
constexpr std::array<SoundRow, 3> kSoundRows = {{
    {"/Application Support/GarageBand", "GarageBand instruments and lessons"},
    {"/Application Support/Logic", "Logic and GarageBand instruments"},
    {"/Audio/Apple Loops/Apple", "Apple Loops"},
}};

}  // namespace

// Collects from two sources, then filters: tests on the path text and mount points come first, and
// the disk is asked about a database only for paths that pass.
std::vector<std::string> photoLibraries(const std::string& home, const MountPoints& mounts) {
    // A set, because the search and the Pictures folder can name the same library.
    std::set<std::string> candidates;
    // The tool's lines are taken only in standard form: "<home>/../elsewhere/x" would pass the
    // tests of place below while naming a library somewhere else.
    for (std::string& path :
         platform::search("kMDItemContentType == 'com.apple.photos.library'", kSearchTimeout))
        if (Paths::isStandard(path)) candidates.insert(std::move(path));
    const std::string pictures = home + "/Pictures";
    // Finds the libraries in Pictures even when the search returns nothing.
    for (const std::string& name : mounts.list(pictures))
        if (name.ends_with(".photoslibrary")) candidates.insert(pictures + "/" + name);

    const SystemLocations places = SystemLocations::current();
    // The closing slash limits each prefix to the folder itself: "<home>/Library/" does not match
    // "<home>/Library Old/x".
    const std::array<std::string, 3> skipped = {home + "/Library/", places.library + "/",
                                                places.system + "/"};
    std::vector<std::string> out;
    for (const std::string& path : candidates) {
        if (std::any_of(skipped.begin(), skipped.end(),
                        [&](const std::string& p) { return path.starts_with(p); }))
            continue;
        // The text matches both the home folder's ".Trash" and the ".Trashes" of other volumes.
        if (path.find("/.Trash") != std::string::npos || mounts.covers(path)) continue;
        // A library the search names may lie on a disk that no longer answers.
        if (mounts.exists(path + "/database")) out.push_back(path);
    }
    return out;  // the set kept them sorted
}

// Follows the preferences file to a bookmark and the bookmark to a path. Any missing step gives
// nothing, and mainLibrary() then falls back to the latest database.
std::optional<std::string> openedPhotoLibrary(const std::string& home) {
    const std::optional<PlistValue> preferences = Plist::readFile(
        home + "/Library/Containers/com.apple.Photos/Data/Library/Preferences/com.apple.Photos.plist");
    if (!preferences) return std::nullopt;
    const PlistValue* bookmark = preferences->find("IPXDefaultLibraryURLBookmark");
    // The entry may exist without holding data, so both are tested before the bookmark is
    // resolved.
    if (!bookmark || !bookmark->data()) return std::nullopt;
    return platform::resolveBookmark(*bookmark->data());
}

std::vector<Finding> photos(const std::string& home, SizeIndex& index,
                            const std::vector<std::string>& libraries,
                            const std::optional<std::string>& opened) {
    // Chosen from all libraries before the size test. If the main one is too small to report, no
    // other library is described as the one Photos opens.
    const std::optional<std::string> main = mainLibrary(libraries, opened);
    std::vector<Finding> out;
    for (const std::string& library : libraries) {
        const std::int64_t total = index.size(library);
        if (total < kLibraryMinimum) continue;
        const std::int64_t originals = index.size(library + "/originals");
        const std::int64_t database = index.size(library + "/database");
        // Any entry in this folder is taken as the sign that iCloud Photos is on; it changes only
        // the wording for the main library.
        const bool cloud = !platform::Door::list(library + "/resources/cpl").empty();
        const Date last = changed(library);
        // Keeps the placeholder date from being shown as a real one.
        const std::optional<Date> lastUsed =
            last == Date::distantPast() ? std::nullopt : std::optional<Date>(last);
        // Previews and analysis are not measured but are what remains: 50 GB in total with 40 GB
        // of originals and a 2 GB database gives 8 GB.
        const std::string contents =
            "Originals " + Format::bytes(originals) + ", previews and analysis " +
            Format::bytes(Sizes::subtract(Sizes::subtract(total, originals), database)) + ", database " +
            Format::bytes(database) + ".";

        std::string detail;
        // These defaults hold for the main library and for those outside the home folder; only a
        // secondary library inside it gets an action.
        Safety safety = Safety::info;
        CleanAction action = CleanAction::none;
        if (library == main) {
            detail =
                "The library Photos opens. " + contents +
                (cloud ? " iCloud Photos is on: with Photos > Settings > iCloud > Optimise Mac Storage, "
                         "originals stay in iCloud and this library shrinks by itself."
                       : " Emptying Recently Deleted in Photos frees what you removed in the last 30 days.");
        } else {
            detail = "Not the library Photos opens. Last changed " + Format::ago(lastUsed) + ". " + contents;
            // The standard form is required along with the prefix, because "<home>/../elsewhere/x"
            // also starts with the home folder. The list comes from the caller, so this does not
            // rely on photoLibraries() having filtered it.
            if (Paths::isStandard(library) && library.starts_with(home + "/")) {
                detail +=
                    " Open it in Photos (hold Option at launch) before deciding: nothing can rebuild it.";
                safety = Safety::careful;
                action = CleanAction::trash;
            } else {
                detail += " On another disk: remove it from there in Finder.";
            }
        }
        out.push_back(photoFinding(library, total, "Photos libraries", base(Paths::lastComponent(library)),
                                   std::move(detail), safety, action, lastUsed, false));
    }
    return out;
}

// Sorts the entries of one folder by extension, and recognises the Photo Booth library by its
// content.
std::vector<Finding> legacyPhotos(const std::string& pictures, SizeIndex& index) {
    std::vector<Finding> out;
    for (const std::string& name : index.mounts().list(pictures)) {
        const std::string path = pictures + "/" + name;
        if (ToolSupport::startsWithDot(name)) continue;
        const std::string ext = Text::lowercased(Paths::extension(name));
        const std::optional<Date> modified = ScanRules::modified(path);
        if (ext == "migratedphotolibrary" || ext == "photolibrary" || ext == "aplibrary") {
            const std::int64_t bytes = index.size(path);
            if (bytes < kLibraryMinimum) continue;
            // A converted library is a second copy of pictures Photos already has, so it may enter
            // the plan. The other two kinds may hold the only copy and stay out of it.
            if (ext == "migratedphotolibrary") {
                out.push_back(
                    photoFinding(path, bytes, "Libraries of iPhoto and Aperture", base(name),
                                 "An iPhoto or Aperture library Photos has already converted. The "
                                 "pictures are in the Photos library; check there, then this copy can go.",
                                 Safety::review, CleanAction::trash, modified, true));
            } else {
                out.push_back(photoFinding(path, bytes, "Libraries of iPhoto and Aperture", base(name),
                                           std::string("A library of ") +
                                               (ext == "aplibrary" ? "Aperture" : "iPhoto") +
                                               ", which no longer runs on this macOS. Open it in Photos once "
                                               "(hold Option at launch) "
                                               "to bring its pictures over before removing it.",
                                           Safety::careful, CleanAction::trash, modified, false));
            }
            continue;
        }
        // Recognises the library by this file, whatever the folder is called. Testing before
        // measuring spares ordinary picture folders a size computation.
        if (!index.mounts().exists(path + "/Recents.plist")) continue;
        const std::int64_t bytes = index.size(path);
        if (bytes < kPhotoBoothMinimum) continue;
        out.push_back(
            photoFinding(path, bytes, "Photos libraries", "Photo Booth library",
                         "Pictures and clips taken with Photo Booth, each with its unedited original.",
                         Safety::careful, CleanAction::trash, modified, false));
    }
    return out;
}

std::vector<Finding> video(const std::string& movies, SizeIndex& index) {
    std::vector<Finding> out;
    for (const std::string& name : index.mounts().list(movies)) {
        const std::string ext = Text::lowercased(Paths::extension(name));
        if (ext == "imovielibrary" || ext == "fcpbundle") videoLibrary(movies + "/" + name, name, index, out);
    }
    return out;
}

// Two independent parts: media libraries below the home folder, reported for information only, and
// shared sound libraries, whose treatment depends on the installed applications.
std::vector<Finding> audio(const std::string& home, SizeIndex& index, const std::vector<AppInfo>& apps) {
    std::vector<Finding> out;
    for (const MediaRow& row : kMediaRows) {
        const std::string path = home + row.path;
        // The mount test comes first, so a path at or below a mount point is skipped without
        // asking its disk.
        if (index.mounts().covers(path) || !index.mounts().exists(path)) continue;
        const std::int64_t bytes = index.size(path);
        if (bytes < kMediaMinimum) continue;
        out.emplace_back("media:" + path, Section::media, "Music, podcasts and books", row.title, row.detail,
                         std::vector{path}, bytes, Safety::info, CleanAction::none);
    }

    std::vector<std::string> users;
    for (const AppInfo& app : apps)
        for (const SoundUser& user : kSoundUsers)
            if (app.bundleID == user.bundleID) users.emplace_back(user.name);
    // Keeps the sentence below the same whatever order the applications were listed in:
    // "GarageBand and Logic Pro".
    std::sort(users.begin(), users.end());

    const std::string library = SystemLocations::current().library;
    for (const SoundRow& row : kSoundRows) {
        const std::string path = library + row.path;
        if (!index.mounts().exists(path) || !ToolSupport::examinable(path)) continue;
        const std::int64_t bytes = index.size(path);
        if (bytes < kSoundMinimum) continue;
        std::string detail;
        Safety safety = Safety::info;
        CleanAction action = CleanAction::none;
        // Three cases: a user of the sounds is installed, no application list is available, or the
        // list is there and names none of them. Only the last proposes removal, so the empty list
        // has to be told apart before it.
        if (!users.empty()) {
            detail = "Used by " + ToolSupport::join(users, " and ") +
                     ". Its Sound Library menu removes and reinstalls parts of it.";
        } else if (apps.empty()) {
            // The application scan found nothing at all, so it cannot tell that none of them is
            // installed: propose nothing that needs an administrator.
            detail =
                "Sounds installed by GarageBand, Logic Pro or MainStage. The installed applications could "
                "not be listed, so whether one of them still uses these is unknown.";
        } else {
            detail =
                "Sounds installed by GarageBand, Logic Pro or MainStage, none of which is installed any "
                "more. They download them again if they come back. macOS asks for your password.";
            safety = Safety::review;
            action = CleanAction::adminDelete;
        }
        // Follows from the action, so the sounds enter the plan exactly when removal is proposed.
        const bool inPlan = action.kind == CleanAction::adminDelete;
        out.emplace_back("sound:" + path, Section::media, "Sound libraries", row.title, std::move(detail),
                         std::vector{path}, bytes, safety, action, std::nullopt, inPlan);
    }
    return out;
}

// The findings keep the order of the calls. The search for Photos libraries gets the mount points
// of the same index that measures them, so both agree on which places to avoid.
std::vector<Finding> scan(const std::string& home, SizeIndex& index, const std::vector<AppInfo>& apps) {
    std::vector<Finding> out =
        photos(home, index, photoLibraries(home, index.mounts()), openedPhotoLibrary(home));
    auto append = [&out](std::vector<Finding> more) {
        std::move(more.begin(), more.end(), std::back_inserter(out));
    };
    append(legacyPhotos(home + "/Pictures", index));
    append(video(home + "/Movies", index));
    append(audio(home, index, apps));
    return out;
}

}  // namespace brimvale::MediaScanner
