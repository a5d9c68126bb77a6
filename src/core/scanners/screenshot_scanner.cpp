/*
 * Gathers screen captures from a fixed set of folders and turns them into findings that propose
 * the trash. `scan` builds the folder list, `captures` filters each listing by extension, file
 * type and `isCapture`, and `findings` splits the result into pictures by age and recordings by
 * size. The groups hold pointers into the vector given to `findings`, so that vector must stay
 * unchanged until the lines are built. Nothing is deleted here; a finding only carries paths, a
 * size and an action.
 */
#include "scanners/screenshot_scanner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "model/format.hpp"
#include "platform/door.hpp"
#include "platform/file_info.hpp"
#include "platform/preferences.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"
#include "util/text.hpp"

namespace brimvale::ScreenshotScanner {

namespace {

constexpr std::int64_t kYear = Ages::days365;
constexpr std::int64_t kLineMinimum = 5'000'000;
constexpr std::int64_t kLargeRecording = 100'000'000;
constexpr const char* kGroup = "Screenshots and screen recordings";

bool isPicture(std::string_view ext) {
    static constexpr std::array<std::string_view, 6> kPictures = {"png",  "jpg",  "jpeg",
                                                                  "heic", "tiff", "pdf"};
    return std::find(kPictures.begin(), kPictures.end(), ext) != kPictures.end();
}

bool isMovie(std::string_view ext) {
    return ext == "mov" || ext == "mp4";
}

// `items` must not be empty, because the first one is read before the loop; `line` in `findings`
// checks that. The finding is dated by its newest capture.
Finding lineFinding(const std::string& key, const std::string& title, const std::string& detail,
                    const std::vector<const Capture*>& items, std::int64_t sum) {
    std::vector<std::string> paths;
    Date latest = items.front()->made;
    for (const Capture* c : items) {
        paths.push_back(c->path);
        latest = std::max(latest, c->made);
    }
    std::sort(paths.begin(), paths.end());
    return Finding("captures:" + key, Section::media, kGroup, std::to_string(items.size()) + " " + title,
                   detail, std::move(paths), sum, Safety::careful, CleanAction::trash, latest);
}

}  // namespace

std::string location(const std::string& home) {
    std::string folder;
    if (auto value = platform::preference("com.apple.screencapture", "location")) {
        // A preference that is not text leaves `folder` empty, which leads to the Desktop just as
        // a missing one does.
        if (const std::string* text = value->string()) {
            folder = *text;
            // With home "/Users/a", "~/Shots" becomes "/Users/a/Shots". A form such as
            // "~other/Shots" is kept as it stands.
            if (folder == "~" || folder.starts_with("~/")) folder = home + folder.substr(1);
        }
    }
    if (folder.empty()) return home + "/Desktop";
    // `captures` compares folders as text, so "/Users/a/Desktop/" must lose its slash to be
    // recognised as the Desktop that `scan` also lists.
    if (folder.back() == '/') folder.pop_back();
    return folder;
}

bool isCapture(const std::string& path, const std::string& name) {
    // The attribute comes first because it still identifies a capture that has been renamed; the
    // name only decides for files without it.
    if (platform::hasExtendedAttribute(path, "com.apple.metadata:kMDItemIsScreenCapture")) return true;
    // The blank that ends each prefix matters: "Screenshot 1.png" passes, "Screenshots.png" does
    // not. The French names contain the typographic apostrophe, so a straight one does not match.
    static constexpr std::array<std::string_view, 5> kPrefixes = {
        "Screenshot ", "Screen Shot ", "Screen Recording ", "Capture d\u2019\u00e9cran ",
        "Enregistrement de l\u2019\u00e9cran "};
    for (auto prefix : kPrefixes)
        if (name.starts_with(prefix)) return true;
    return false;
}

std::vector<Capture> captures(const std::vector<std::string>& folders, const MountPoints& mounts) {
    std::vector<Capture> out;
    std::unordered_set<std::string> walked;
    for (const auto& folder : folders) {
        if (!walked.insert(folder).second) continue;
        for (const auto& [name, st] : mounts.entries(folder, true)) {
            if (name.starts_with(".")) continue;
            // Lowercasing lets "PNG" pass as "png". This test needs only the name, so other files
            // are dropped before their attributes are read.
            const std::string ext = Text::lowercased(Paths::extension(name));
            if (!isPicture(ext) && !isMovie(ext)) continue;
            const std::string path = folder + "/" + name;
            if (!S_ISREG(st.st_mode) || !isCapture(path, name)) continue;
            // File systems that keep no creation date give the modification date instead.
            Date made = platform::birthTime(path).value_or(Date::fromTimespec(st.st_mtim));
            out.push_back({path, Sizes::ofBlocks(st.st_blocks), made, isMovie(ext)});
        }
    }
    return out;
}

std::vector<Finding> findings(const std::vector<Capture>& captures, Date now) {
    const Date yearAgo = now - kYear;
    std::vector<Finding> out;
    // Adds one collective finding for a group, or none when the group is empty or takes less than
    // 5,000,000 bytes in total.
    auto line = [&](const std::string& key, const std::string& title, const std::string& detail,
                    const std::vector<const Capture*>& items) {
        std::int64_t sum = 0;
        for (const Capture* c : items) Sizes::addTo(sum, c->bytes);
        if (!items.empty() && sum >= kLineMinimum) out.push_back(lineFinding(key, title, detail, items, sum));
    };

    std::vector<const Capture*> old, recent, shortRecordings;
    for (const auto& c : captures) {
        // Pictures only in this pass. One made exactly 365 days ago is not before `yearAgo` and
        // counts as recent.
        if (c.recording) continue;
        (c.made < yearAgo ? old : recent).push_back(&c);
    }
    line("shots-old", "screenshots older than a year",
         "Taken more than a year ago and still where macOS saved them.", old);
    line("shots-recent", "screenshots of the last twelve months", "Still where macOS saved them.", recent);
    for (const auto& c : captures) {
        if (!c.recording) continue;
        // A recording of exactly 100,000,000 bytes gets its own finding; smaller ones wait for the
        // shared line, which therefore comes last.
        if (c.bytes < kLargeRecording) {
            shortRecordings.push_back(&c);
            continue;
        }
        out.emplace_back("capture:" + c.path, Section::media, kGroup,
                         std::string(Paths::lastComponent(c.path)),
                         "A screen recording made " + Format::ago(c.made, now) + ".", std::vector{c.path},
                         c.bytes, Safety::careful, CleanAction::trash, c.made);
    }
    line("recordings", "shorter screen recordings", "Screen recordings under 100 MB each.", shortRecordings);
    return out;
}

std::vector<Finding> scan(const std::string& home) {
    return scan(home, MountPoints::below(home));
}

std::vector<Finding> scan(const std::string& home, const MountPoints& mounts) {
    // The preferred location is often one of the folders below it; `captures` skips the
    // repetition, so no file is counted twice.
    const std::vector<std::string> folders = {location(home),
                                              home + "/Desktop",
                                              home + "/Downloads",
                                              home + "/Documents",
                                              home + "/Pictures",
                                              home + "/Pictures/Screenshots",
                                              home + "/Documents/Screenshots",
                                              home + "/Movies"};
    // A mount in the home folder whose server went away would hold up the listing.
    return findings(captures(folders, mounts), Date::now());
}

}  // namespace brimvale::ScreenshotScanner
