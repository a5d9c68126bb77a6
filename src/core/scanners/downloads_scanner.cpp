/*
 * Sorts the top-level entries of Downloads and Desktop into findings that offer to move them to
 * the Trash. scan() lists both folders through entries(), drops the paths already claimed and
 * passes the rest to findings(). There each Downloads entry meets the rules in order, installer,
 * extracted archive, then age, and the first that fits takes it, so no entry is reported twice.
 * Desktop entries are tested only as installers. Application names and file names are both reduced
 * by plain() before they are compared.
 */
#include "scanners/downloads_scanner.hpp"

#include <sys/stat.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "model/format.hpp"
#include "platform/door.hpp"
#include "platform/file_info.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"
#include "util/text.hpp"

namespace brimvale::DownloadsScanner {

namespace {

// Age past which an installer that matches no installed application enters the plan.
constexpr std::int64_t kMonth = Ages::days30;
constexpr std::int64_t kInstallerMinimum = 5'000'000;
constexpr std::int64_t kArchiveMinimum = 1'000'000;
// Separates aged items that get their own finding from those gathered into one line, and is also
// the size from which an extracted archive enters the plan. The gathered line's text says "under
// 20 MB", so the two must change together.
constexpr std::int64_t kBig = 20'000'000;
constexpr std::int64_t kPlanned = 100'000'000;
// Applies to the sum of a gathered line, not to each item in it.
constexpr std::int64_t kSmallLineMinimum = 5'000'000;

// An age class; older is its inclusive lower bound.
struct Band {
    const char* label;
    const char* group;
    double older;  // days
};
// Oldest first, because the search takes the first band whose bound is reached: 800 days gives the
// first, 400 the second, 200 the third. The position is also part of the gathered line's id.
constexpr std::array<Band, 3> kBands = {{
    {"more than two years", "In Downloads for more than two years", 730},
    {"one to two years", "In Downloads for one to two years", 365},
    {"six months to a year", "In Downloads for six months to a year", 180},
}};

// Longer forms before the shorter ones they end with.
constexpr std::array<std::string_view, 11> kArchives = {
    ".tar.gz", ".tar.bz2", ".tar.xz", ".tgz", ".zip", ".tar", ".7z", ".rar", ".gz", ".bz2", ".xz"};

// Expects the extension in lower case and without its dot.
bool isInstaller(std::string_view ext) {
    static constexpr std::array<std::string_view, 6> kInstallers = {"dmg", "pkg",  "iso",
                                                                    "xip", "mpkg", "ipsw"};
    return std::find(kInstallers.begin(), kInstallers.end(), ext) != kInstallers.end();
}

// File names may hold any bytes: ill-formed sequences become U+FFFD, which no rule keeps.
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Full Unicode lower case, as names are compared without case.
std::string lower(std::string_view text) {
    icu::UnicodeString s = unicode(text);
    return utf8(s.toLower(icu::Locale::getRoot()));
}

// Characters as a reader counts them (grapheme clusters), not code points or bytes.
std::size_t characters(std::string_view text) {
    icu::UnicodeString s = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // If ICU cannot supply an iterator, code points are counted instead, which can only give the
    // same number or a higher one.
    if (U_FAILURE(status)) return static_cast<std::size_t>(s.countChar32());
    it->setText(s);
    std::size_t count = 0;
    // The boundary at the start is not counted, so each step stands for one cluster and empty text
    // gives 0.
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

// The pointer refers into the caller's application list, which must outlive the keys.
struct AppKey {
    std::string plain;
    const AppInfo* app;
};

std::vector<AppKey> appKeys(const std::vector<AppInfo>& apps) {
    std::vector<std::pair<AppKey, std::size_t>> keyed;
    for (const auto& app : apps) {
        if (app.source == AppSource::system) continue;
        std::string key = plain(app.name);
        std::size_t length = characters(key);
        // Short keys are dropped because they would turn up inside unrelated file names, and an
        // empty one would match every name.
        if (length >= 4) keyed.push_back({{std::move(key), &app}, length});
    }
    // Longest first, so that a file named for "Firefox Developer Edition" is matched to that
    // application and not to "Firefox", whose key it also contains. Equal lengths keep the order
    // of the application list.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<AppKey> keys;
    for (auto& [key, length] : keyed) keys.push_back(std::move(key));
    return keys;
}

// The extra 1 removes the dot: "Tool-1.2.dmg" becomes "Tool-1.2".
std::string_view withoutExtension(std::string_view name) {
    std::string_view ext = Paths::extension(name);
    return ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
}

// The id is the prefix plus the path, so it stays the same from scan to scan while the item is not
// moved or renamed.
Finding itemFinding(const std::string& idPrefix, const char* group, const Entry& e, std::string detail,
                    Safety safety, bool inPlan, std::optional<std::string> app = std::nullopt) {
    return Finding(idPrefix + e.path, Section::downloads, group, e.name, std::move(detail), {e.path}, e.bytes,
                   safety, CleanAction::trash, e.added, inPlan, std::nullopt, std::move(app));
}

}  // namespace

// Lower-cases the text and keeps only letters, marks and numbers, so spacing and punctuation do
// not matter: "Visual Studio Code" and "visual-studio_code" both become "visualstudiocode".
std::string plain(std::string_view text) {
    icu::UnicodeString s = unicode(text);
    s.toLower(icu::Locale::getRoot());
    icu::UnicodeString kept;
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) kept.append(c);
        // Characters outside the basic plane take two UTF-16 units; stepping by one would read
        // their second half again.
        i += U16_LENGTH(c);
    }
    return utf8(kept);
}

std::vector<Entry> entries(const std::string& folder, SizeIndex& index, const DateAdded& dateAdded) {
    std::vector<Entry> out;
    // One listing with a look at each entry; what is no folder is measured by that look.
    for (const auto& [name, st] : index.mounts().entries(folder, true)) {
        // Hidden entries such as .DS_Store are passed over.
        if (name.starts_with(".")) continue;
        std::string path = folder + "/" + name;
        // When no added date can be had, the modification time stands in for it.
        Date added = dateAdded(path).value_or(Date::fromTimespec(st.st_mtim));
        // Measured before the next line moves path away.
        const std::int64_t bytes = index.size(path, st);
        out.push_back({std::move(path), name, bytes, added, S_ISDIR(st.st_mode)});
    }
    return out;
}

std::vector<Finding> findings(const std::vector<Entry>& downloads, const std::vector<Entry>& desktop,
                              const std::vector<AppInfo>& apps, Date now) {
    const Date cutoff = now - kMonth;
    const std::vector<AppKey> keys = appKeys(apps);
    // Only folders in Downloads count, so an archive whose extracted folder lies on the Desktop is
    // not recognised.
    std::unordered_set<std::string> folderNames;
    for (const auto& e : downloads)
        if (e.isFolder) folderNames.insert(lower(e.name));

    // Gives nothing for other extensions and for files under the minimum. In Downloads such an
    // entry goes on to the later rules, so a 4 MB dmg can still be reported by age.
    auto installer = [&](const Entry& e, const std::string& folder) -> std::optional<Finding> {
        const std::string ext = Text::lowercased(Paths::extension(e.path));
        if (!isInstaller(ext) || e.bytes < kInstallerMinimum) return std::nullopt;
        const std::string since = " since " + Format::ago(e.added, now) + ".";
        const bool old = e.added < cutoff;
        // Firmware is settled before the name search, as it installs no application.
        if (ext == "ipsw")
            return itemFinding("installer:", "Installers and disk images", e,
                               "Firmware for an iPhone or iPad, in " + folder + since +
                                   " Once the device is restored it is no longer needed.",
                               Safety::review, old);
        const std::string stem = plain(withoutExtension(e.name));
        for (const auto& key : keys) {
            // "Firefox 128.0.dmg" reduces to "firefox1280", which contains the key "firefox". A
            // match enters the plan whatever its age.
            if (stem.find(key.plain) == std::string::npos) continue;
            const AppInfo& app = *key.app;
            return itemFinding(
                "installer:", "Installers of applications already installed", e,
                app.name + (app.version.empty() ? "" : " " + app.version) +
                    " is installed. This is what installed it, or an older version of it, in " + folder +
                    since,
                Safety::review, true, app.path);
        }
        return itemFinding("installer:", "Installers and disk images", e,
                           "A disk image or installer in " + folder + since +
                               " No installed application has its name: check what it holds before it goes.",
                           Safety::review, old);
    };

    std::vector<Finding> out;
    for (const auto& e : desktop)
        if (auto f = installer(e, "Desktop")) out.push_back(std::move(*f));

    // One list per band, holding pointers into downloads.
    std::array<std::vector<const Entry*>, kBands.size()> small;
    for (const auto& e : downloads) {
        if (auto f = installer(e, "Downloads")) {
            out.push_back(std::move(*f));
            continue;
        }
        if (!e.isFolder) {
            const std::string lowered = lower(e.name);
            // The first suffix that fits wins: "photos.tar.gz" loses ".tar.gz" and leaves
            // "photos", where ".gz" would leave "photos.tar" and miss the folder.
            auto suffix = std::find_if(kArchives.begin(), kArchives.end(),
                                       [&](std::string_view s) { return lowered.ends_with(s); });
            // The suffix was found in the lower-cased name, whose byte length can differ from the
            // original's, so the original is checked before the unsigned subtraction below.
            if (suffix != kArchives.end() && e.name.size() >= suffix->size()) {
                const std::string stem = e.name.substr(0, e.name.size() - suffix->size());
                if (folderNames.contains(lower(stem)) && e.bytes >= kArchiveMinimum) {
                    out.push_back(
                        itemFinding("archive:", "Archives already extracted", e,
                                    "The folder \u201c" + stem +
                                        "\u201d beside it has the same name: the archive was opened and "
                                        "its content is there.",
                                    Safety::review, e.bytes >= kBig));
                    continue;
                }
            }
        }
        const double days = double(now - e.added) / double(Ages::day);
        auto band =
            std::find_if(kBands.begin(), kBands.end(), [&](const Band& b) { return b.older <= days; });
        // Anything newer than 180 days is left alone.
        if (band == kBands.end()) continue;
        if (e.bytes >= kBig) {
            out.push_back(itemFinding("download:", band->group, e,
                                      std::string(e.isFolder ? "A folder" : "A file") +
                                          " in Downloads since " + Format::ago(e.added, now) + ".",
                                      Safety::careful, e.bytes >= kPlanned));
        } else {
            small[std::size_t(band - kBands.begin())].push_back(&e);
        }
    }

    for (std::size_t b = 0; b < kBands.size(); ++b) {
        std::int64_t sum = 0;
        std::vector<std::string> paths;
        std::optional<Date> latest;
        for (const Entry* e : small[b]) {
            Sizes::addTo(sum, e->bytes);
            paths.push_back(e->path);
            latest = latest ? std::max(*latest, e->added) : e->added;
        }
        // A band needs at least two items and 5 MB together: three of 2 MB make a line, a single
        // one of 19 MB does not.
        if (small[b].size() < 2 || sum < kSmallLineMinimum) continue;
        // Sorted so that the finding does not depend on the order in which the folder was listed.
        std::sort(paths.begin(), paths.end());
        out.emplace_back("download-small:" + std::to_string(b), Section::downloads, kBands[b].group,
                         std::to_string(small[b].size()) + " smaller items",
                         std::string("Everything under 20 MB that has been in Downloads for ") +
                             kBands[b].label + ", as one line. Show it in Finder to look before deciding.",
                         std::move(paths), sum, Safety::careful, CleanAction::trash, latest);
    }
    return out;
}

std::vector<Finding> scan(const std::string& home, SizeIndex& index, const std::vector<AppInfo>& apps,
                          const std::unordered_set<std::string>& claimed, Date now,
                          const DateAdded& dateAdded) {
    auto unclaimed = [&](std::vector<Entry> list) {
        // Paths are compared as exact strings. Because this happens before findings() collects
        // folder names, a claimed folder no longer marks the archive beside it as extracted.
        std::erase_if(list, [&](const Entry& e) { return claimed.contains(e.path); });
        return list;
    };
    return findings(unclaimed(entries(home + "/Downloads", index, dateAdded)),
                    unclaimed(entries(home + "/Desktop", index, dateAdded)), apps, now);
}

}  // namespace brimvale::DownloadsScanner
