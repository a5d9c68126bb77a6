/*
 * Turns a table of chat applications, each with its path patterns, into findings: what can be
 * cleaned, what needs a closer look, and what is only shown. For each application the patterns are
 * expanded to existing paths, measured through the size index the caller hands in, compared with a
 * threshold and wrapped as a finding. Caches, updaters and downloaded media are gathered before
 * the data folders, because the history figure is what remains of those folders once the others
 * are taken out. WhatsApp has no row in the table and is scanned by its own function, after the
 * rest.
 */
#include "scanners/chat_scanner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

#include "model/format.hpp"
#include "platform/door.hpp"
#include "scan/catalog.hpp"
#include "scanners/personal_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale::ChatScanner {

namespace {

// Caches and updaters share two thresholds: below this one nothing is reported, and from `kInPlan`
// on the finding is also put in the plan. So 3'000'000 bytes give no finding, 12'000'000 one
// outside the plan, and 25'000'000 one inside it.
constexpr std::int64_t kOffered = 5'000'000;
constexpr std::int64_t kInPlan = 20'000'000;
constexpr std::int64_t kMediaMinimum = 20'000'000;
// Compared with each entry of a recordings folder by itself, not with the folder's total: ten
// recordings of 4'000'000 bytes give no finding.
constexpr std::int64_t kRecordingMinimum = 10'000'000;
constexpr std::int64_t kDataMinimum = 20'000'000;

using Patterns = std::vector<std::string>;

// `a` is taken by value, so the left list is copied or moved and then extended, and neither
// operand changes. `Patterns` is only an alias, so inside this file the operator applies to any
// two vectors of strings.
Patterns operator+(Patterns a, const Patterns& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The existing paths the patterns name, each once, in byte order. A path reached through a link,
// or that is one, is left out: what it leads to is not this application's folder to measure; so is
// one at or below the index's mount points.
std::vector<std::string> found(const Patterns& patterns, const std::string& home, const SizeIndex& index) {
    std::set<std::string> paths;
    for (const std::string& pattern : patterns)
        for (std::string& path : Catalog::expand(pattern, home, index.mounts()))
            if (PersonalSupport::reachedWithoutLinks(home, path)) paths.insert(std::move(path));
    return {paths.begin(), paths.end()};
}

std::int64_t size(const std::vector<std::string>& paths, SizeIndex& index) {
    return Sizes::sum(paths, [&](const std::string& path) { return index.stat(path).bytes; });
}

// The identifier is built from the kind and the application's name, as in "chat-cache:Slack", so a
// kind may be used only once per application. `inPlan` is false unless the caller passes it, which
// keeps media and history out of the plan at any size.
Finding finding(const App& app, const std::string& kind, std::string title, std::string detail,
                std::vector<std::string> paths, std::int64_t bytes, Safety safety, CleanAction action,
                const std::optional<std::string>& appPath, bool inPlan = false,
                std::optional<Date> lastUsed = std::nullopt) {
    return Finding("chat-" + kind + ":" + app.name, Section::chat, app.name, app.name + ": " + title,
                   std::move(detail), std::move(paths), bytes, safety, action, lastUsed, inPlan, std::nullopt,
                   appPath);
}

// The order of `installed` decides, not that of `ids`: with both Teams applications present, the
// one listed first gives the path. Without a match the application is still scanned, since its
// folders can outlast it.
std::optional<std::string> installedPath(const std::vector<AppInfo>& installed,
                                         const std::vector<std::string>& ids) {
    for (const AppInfo& app : installed)
        if (std::find(ids.begin(), ids.end(), app.bundleID) != ids.end()) return app.path;
    return std::nullopt;
}

}  // namespace

// Only joins names to `dir` and looks at no disk, so `dir` may itself hold a wildcard, as the
// Teams row does; `found` expands it later.
std::vector<std::string> chromium(std::string_view dir) {
    // The array's size must equal the number of names. A spare element would be an empty name, and
    // `dir` + "/" would then list the whole data folder among the caches. Only two folders below
    // "Service Worker" are named, so whatever else lies there counts as data.
    static constexpr std::array<std::string_view, 10> kNames = {"Cache",
                                                                "Code Cache",
                                                                "GPUCache",
                                                                "DawnCache",
                                                                "DawnGraphiteCache",
                                                                "DawnWebGPUCache",
                                                                "Service Worker/CacheStorage",
                                                                "Service Worker/ScriptCache",
                                                                "logs",
                                                                "Crashpad/completed"};
    std::vector<std::string> out;
    for (std::string_view name : kNames) out.push_back(std::string(dir) + "/" + std::string(name));
    return out;
}

// Built on the first call and kept for the life of the program, so the reference stays valid. Rows
// are filled by position: name, bundle identifiers, caches, data, updaters, cloud media,
// recordings. The empty braces hold the places of lists an application does not use.
const std::vector<App>& apps() {
    static const std::vector<App> kApps = [] {
        // Slack's data may lie in its sandbox container or directly in the home folder's Library,
        // so both places are listed; one that does not exist simply yields no path.
        const std::string slackBox =
            "~/Library/Containers/com.tinyspeck.slackmacgap/Data/Library/Application Support/Slack";
        const std::string slack = "~/Library/Application Support/Slack";
        const std::string teams =
            "~/Library/Containers/com.microsoft.teams2/Data/Library/Application Support/Microsoft/MSTeams";
        const std::string teamsClassic = "~/Library/Application Support/Microsoft/Teams";
        const std::string discord = "~/Library/Application Support/discord";
        const std::string signal = "~/Library/Application Support/Signal";
        const std::string telegramGroup = "~/Library/Group Containers/*.ru.keepcoder.Telegram";
        const std::string telegramDesktop = "~/Library/Application Support/Telegram Desktop";
        const std::string skype = "~/Library/Application Support/Microsoft/Skype for Desktop";
        const std::string messenger = "~/Library/Application Support/Messenger";
        // Zoom's data is its "data" folder alone. "AutoUpdater" lies beside it, so the installers
        // are never part of the history figure and need no subtracting.
        const std::string zoom = "~/Library/Application Support/zoom.us";
        return std::vector<App>{
            {"Slack",
             {"com.tinyspeck.slackmacgap"},
             chromium(slackBox) + chromium(slack),
             {slackBox, slack},
             {},
             {},
             {}},
            {"Microsoft Teams",
             {"com.microsoft.teams2", "com.microsoft.teams"},
             chromium(teams + "/EBWebView/*") + Patterns{teams + "/Logs"} + chromium(teamsClassic),
             {teams, teamsClassic},
             {},
             {},
             {}},
            {"Discord", {"com.hnc.Discord"}, chromium(discord), {discord}, {}, {}, {}},
            {"Signal", {"org.whispersystems.signal-desktop"}, chromium(signal), {signal}, {}, {}, {}},
            {"Telegram",
             {"ru.keepcoder.Telegram", "org.telegram.desktop"},
             {"~/Library/Caches/ru.keepcoder.Telegram"},
             {telegramGroup, telegramDesktop},
             {},
             {telegramGroup + "/*/account-*/postbox/media", telegramDesktop + "/tdata/user_data/cache",
              telegramDesktop + "/tdata/user_data/media_cache"},
             {}},
            {"Skype", {"com.skype.skype"}, chromium(skype), {skype}, {}, {}, {}},
            {"Messenger",
             {"com.facebook.archon", "com.facebook.archon.developerID"},
             chromium(messenger) + Patterns{"~/Library/Containers/com.facebook.archon/Data/Library/Caches"},
             {messenger, "~/Library/Containers/com.facebook.archon"},
             {},
             {},
             {}},
            {"Zoom",
             {"us.zoom.xos"},
             {"~/Library/Caches/us.zoom.xos", "~/Library/Logs/zoom.us"},
             {zoom + "/data"},
             {zoom + "/AutoUpdater"},
             {},
             {"~/Documents/Zoom"}},
            {"Webex",
             {"Cisco-Systems.Spark", "com.webex.meetingmanager"},
             {"~/Library/Caches/Cisco-Systems.Spark", "~/Library/Logs/SparkMacDesktop"},
             {"~/Library/Application Support/Cisco Spark"},
             {},
             {},
             {"~/Documents/Webex"}},
        };
    }();
    return kApps;
}

// An empty `appPath` stops nothing; it is only passed on to the findings. The lists of caches,
// updaters and media are kept to the end, as the history figure needs them whether or not they led
// to a finding.
std::vector<Finding> scan(const App& app, const std::string& home, SizeIndex& index,
                          const std::optional<std::string>& appPath, Date now) {
    std::vector<Finding> out;
    const std::string& name = app.name;

    const std::vector<std::string> caches = found(app.caches, home, index);
    // The threshold applies to all the cache paths together: 3'000'000 bytes in one folder and
    // 4'000'000 in another make one finding of 7'000'000, outside the plan.
    if (const std::int64_t bytes = size(caches, index); bytes >= kOffered)
        out.push_back(
            finding(app, "cache", "caches and logs",
                    "Pictures, files and code " + name +
                        " fetched to show them faster, and its logs. It fetches them again; messages, "
                        "sign-in and settings are elsewhere and stay. Quit " +
                        name + " first.",
                    caches, bytes, Safety::safe, CleanAction::deleteContents, appPath, bytes >= kInPlan));

    const std::vector<std::string> updaters = found(app.updaters, home, index);
    if (const std::int64_t bytes = size(updaters, index); bytes >= kOffered)
        out.push_back(finding(app, "updater", "update installers",
                              "Installers " + name + " downloaded to update itself, already applied.",
                              updaters, bytes, Safety::safe, CleanAction::deleteContents, appPath,
                              bytes >= kInPlan));

    const std::vector<std::string> media = found(app.cloudMedia, home, index);
    if (const std::int64_t bytes = size(media, index); bytes >= kMediaMinimum)
        out.push_back(
            finding(app, "media", "downloaded media",
                    "Photos, videos and files of your chats. " + name +
                        " keeps them on its servers and downloads them again when you open a chat. Its "
                        "own storage settings can also limit this.",
                    media, bytes, Safety::review, CleanAction::deleteContents, appPath));

    // Each recording becomes a finding of its own, so that one can be removed and another kept.
    for (const std::string& folder : found(app.recordings, home, index)) {
        for (const std::string& entry : platform::Door::listSorted(folder)) {
            if (entry.starts_with(".")) continue;
            const std::string path = folder + "/" + entry;
            const std::int64_t bytes = index.stat(path).bytes;
            if (bytes < kRecordingMinimum) continue;
            std::optional<Date> modified;
            // When lstat gives nothing the recording is still reported, just without a date.
            if (const std::optional<struct stat> st = platform::Door::lstat(path))
                modified = Date::fromTimespec(st->st_mtim);
            // Made without `finding`, whose identifier would be the same for every recording of an
            // application; the path tells them apart.
            out.emplace_back(
                "chat-recording:" + path, Section::chat, name, name + " recording: " + entry,
                "A meeting recorded on this Mac, " + Format::ago(modified, now) + ". Nothing can rebuild it.",
                std::vector{path}, bytes, Safety::careful, CleanAction::trash, modified, false, std::nullopt,
                appPath);
        }
    }

    // The data folders hold the caches and downloads counted above: what is left is the history.
    const std::vector<std::string> data = found(app.data, home, index);
    // Only paths inside a data folder may be subtracted. Telegram's folder in "~/Library/Caches"
    // was never part of the data's size, and taking it off would make the history look too small.
    // The set keeps a path named by two lists from being subtracted twice.
    std::set<std::string> nested;
    for (const std::vector<std::string>& list : {caches, updaters, media})
        for (const std::string& path : list)
            if (std::any_of(data.begin(), data.end(), [&](const std::string& d) {
                    // The slash keeps a sibling such as "Slack2/Cache" from passing as part of
                    // "Slack".
                    return path.size() > d.size() + 1 && path.starts_with(d + "/");
                }))
                nested.insert(path);
    // With 900'000'000 bytes of data holding 150'000'000 of caches and 700'000'000 of media,
    // 50'000'000 are history. Caches too small to be offered are subtracted too, so they appear in
    // neither figure.
    const std::int64_t history =
        Sizes::subtract(size(data, index), size({nested.begin(), nested.end()}, index));
    if (history >= kDataMinimum)
        out.push_back(finding(app, "data", "history, sign-in and settings",
                              "What " + name +
                                  " needs to open where you left it. Not offered for removal: uninstall the "
                                  "application to remove it.",
                              data, history, Safety::info, CleanAction::none, appPath));
    return out;
}

std::vector<Finding> scan(const std::string& home, SizeIndex& index, const std::vector<AppInfo>& installed,
                          Date now) {
    std::vector<Finding> out;
    for (const App& app : apps()) {
        // Inside the loop this vector hides the helper `found`. The same `now` goes to every
        // application, so all ages are told from one moment.
        std::vector<Finding> found = scan(app, home, index, installedPath(installed, app.bundleIDs), now);
        out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    std::vector<Finding> whatsapp =
        whatsApp(home, index, installedPath(installed, {"net.whatsapp.WhatsApp"}), now);
    out.insert(out.end(), std::make_move_iterator(whatsapp.begin()), std::make_move_iterator(whatsapp.end()));
    return out;
}

}  // namespace brimvale::ChatScanner
