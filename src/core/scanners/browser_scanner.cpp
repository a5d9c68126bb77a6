/*
 * Finds what web browsers keep below a home folder and turns it into findings of the browsers
 * section. The last `scan` runs the Chromium table, then Firefox, then Safari, and joins their
 * lists; each step measures folders through the same SizeIndex. A browser or profile that is large
 * enough gives one informational finding for the whole, with a breakdown, and further findings for
 * caches, site data and extensions that pass their own minimums. These overlap on purpose: the
 * same bytes appear in the whole and in its parts, so the sizes of one browser's findings must not
 * be added up. Profile and extension names come from the browsers' own JSON files, and when these
 * give none, the folder's name stands in.
 */
#include "scanners/browser_scanner.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "model/format.hpp"
#include "model/json.hpp"
#include "platform/door.hpp"
#include "platform/file_ops.hpp"
#include "platform/system_locations.hpp"
#include "platform/tool_support.hpp"
#include "scan/scan_rules.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"
#include "util/text.hpp"

namespace brimvale::BrowserScanner {

namespace {

using Json::json;
using Names = std::initializer_list<const char*>;

// Below this a profile, or everything of Safari together, gives no findings, whatever its caches
// or sites would have given alone.
constexpr std::int64_t kProfileMinimum = 5'000'000;
constexpr std::int64_t kCachesMinimum = 5'000'000;
constexpr std::int64_t kPlanned = 50'000'000;
constexpr std::int64_t kSitesMinimum = 20'000'000;
constexpr std::int64_t kExtensionsMinimum = 20'000'000;
// More than the four parts a Chromium profile is split into, so a profile's breakdown is shown in
// full.
constexpr std::size_t kProfileParts = 6;
// The heaviest extensions are named and the others share one part; the count in the finding's text
// still covers them all.
constexpr std::size_t kExtensionParts = 10;

// The JSON files read here are kilobytes; parsed, a file takes tens of times its size, so each
// is read only up to a bound well above what browsers write.
constexpr std::int64_t kLocalStateLimit = 4 << 20;
constexpr std::int64_t kManifestLimit = 1 << 20;
constexpr std::int64_t kMessagesLimit = 2 << 20;

constexpr const char* kSitesLabel = "What web sites stored";
// This part is what remains after subtraction, so any folder the lists below do not name is
// counted here too.
constexpr const char* kRestLabel = "History, bookmarks, sign-ins and settings";

// Relative to the profile's folder, and so inside its measured total. No entry may lie inside
// another one or inside an entry of kSiteData, or its bytes would be counted twice; that is why
// "Service Worker" is listed by its subfolders, two here and its database there.
constexpr Names kProfileCaches = {"Cache",
                                  "Code Cache",
                                  "GPUCache",
                                  "DawnCache",
                                  "DawnGraphiteCache",
                                  "DawnWebGPUCache",
                                  "Service Worker/CacheStorage",
                                  "Service Worker/ScriptCache",
                                  "Application Cache",
                                  "Media Cache"};
// Relative to the browser's folder in Library/Caches. They lie outside the profile's folder, so
// they count in the caches finding but not in the profile's total or breakdown.
constexpr Names kCacheFolderCaches = {"Cache", "Code Cache"};
// Kept apart from the caches because emptying these can lose data that exists nowhere else: their
// finding asks for review and is never put in the plan.
constexpr Names kSiteData = {"IndexedDB",    "File System",      "Service Worker/Database",
                             "blob_storage", "Session Storage",  "WebStorage",
                             "Storage",      "Shared Dictionary"};
// Relative to the browser's data folder and common to its profiles, so they are measured once
// after the loop over the profiles.
constexpr Names kShared = {"component_crx_cache",
                           "extensions_crx_cache",
                           "GrShaderCache",
                           "GraphiteDawnCache",
                           "ShaderCache",
                           "OptGuideOnDeviceModel",
                           "optimization_guide_model_store",
                           "Crashpad/completed",
                           "Snapshots",
                           "BrowserMetrics",
                           "Safe Browsing"};
// Looked up below Library/Caches under the profile's folder name, not in the profile itself.
constexpr Names kFirefoxCaches = {"cache2", "startupCache", "jumpListCache", "thumbnails"};

// The items of `names` below `base` that exist (links followed), in list order; none on a mount
// that does not answer.
std::vector<std::string> existing(const SizeIndex& index, const std::string& base, Names names) {
    std::vector<std::string> out;
    for (const char* name : names) {
        std::string path = base + "/" + name;
        if (index.mounts().exists(path)) out.push_back(std::move(path));
    }
    return out;
}

// Each path measured on its own through the index.
std::int64_t size(SizeIndex& index, const std::vector<std::string>& paths) {
    // The paths must not contain one another: a folder listed together with its parent would count
    // twice.
    return Sizes::sum(paths, [&](const std::string& path) { return index.size(path); });
}

// What the parts leave of a total, never below zero.
std::int64_t restOf(std::int64_t total, std::initializer_list<std::int64_t> parts) {
    // The parts are measured apart from the total and can come to more than it. A total of 100
    // with parts of 70 and 40 gives 0, not -10.
    return std::max<std::int64_t>(
        0, Sizes::subtract(total, Sizes::sum(parts, [](std::int64_t b) { return b; })));
}

// A missing folder counts as 0, which keeps it below every minimum and makes it an empty share of
// a breakdown.
std::int64_t sizeIfExists(SizeIndex& index, const std::string& path) {
    return index.mounts().exists(path) ? index.size(path) : 0;
}

// The first list is taken by value: a caller that still needs its list passes a copy, as the
// profile scan does with the profile's caches, and one that does not moves it in.
std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// JSON text whose top level is an object; nothing when there is none or it does not parse.
Json::Document objectOf(const std::optional<std::string>& bytes) {
    // Missing bytes, broken JSON and a top level of another type all end as the same empty
    // document, so callers test once and may then look up members directly.
    if (!bytes) return {};
    Json::Document value = Json::parse(*bytes);
    if (!value || !value->is_object()) return {};
    return value;
}

// Below the profile's Extensions folder every step is opened without following a link, so an
// extension's names come from its own files only.
platform::HeldFolder extensionFolder(const std::string& folder, const std::string& below) {
    // Opening starts at the parent, so the extension's own folder is also one of the steps that
    // may not be a link. For ".../Extensions/abc" and "1.0" it opens "abc/1.0" below
    // ".../Extensions"; an empty `below` opens "abc" itself.
    return platform::openBelow(std::string(Paths::parent(folder)), std::string(Paths::lastComponent(folder)) +
                                                                       (below.empty() ? "" : "/" + below));
}

// The text under `key`, empty when it is missing or not text.
std::string textAt(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Unlike textAt, this tells a missing member from an empty text, so a default can replace only
// what is missing.
std::optional<std::string> optionalText(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The display of a placeholder "__MSG_key__" from one locale's messages.
std::optional<std::string> localised(const std::string& folder, const std::string& version,
                                     const std::string& locale, const std::string& key) {
    // The locale comes from the extension's own manifest: it names a folder inside it, never a
    // path elsewhere.
    if (locale.find('/') != std::string::npos || locale.find('\0') != std::string::npos) return std::nullopt;
    const platform::HeldFolder messagesFolder = extensionFolder(folder, version + "/_locales/" + locale);
    // A locale the extension does not have is no error: the caller goes on to the next one.
    if (!messagesFolder.fd) return std::nullopt;
    const Json::Document messages =
        objectOf(Files::readAt(messagesFolder.fd.get(), "messages.json", kMessagesLimit));
    if (!messages) return std::nullopt;
    for (const auto& [name, entry] : messages->items()) {
        // `key` arrives in lower case, so only the file's names are lowered here: "appName"
        // matches "appname". An entry with an empty message is passed over, as if it were missing.
        if (Text::lowercased(name) != key || !entry.is_object()) continue;
        std::string message = textAt(entry, "message");
        if (!message.empty()) return message;
    }
    return std::nullopt;
}

// A Firefox profile folder "abcd1234.default-release" is shown as "default-release": the last
// piece after splitting once at ".", empty pieces dropped.
std::string firefoxLabel(const std::string& name) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The scan stops at the first dot that ends a non-empty piece, so later dots stay in the
    // label: "ab.c.d" gives "c.d". A leading dot only moves the start: ".x" gives "x".
    for (std::size_t i = 0; i < name.size() && pieces.empty(); ++i) {
        if (name[i] != '.') continue;
        if (i > start) pieces.push_back(name.substr(start, i - start));
        start = i + 1;
    }
    if (start < name.size()) pieces.push_back(name.substr(start));
    // With nothing behind the dot the first piece is shown, "abcd." as "abcd"; a name of dots
    // alone is shown as it is.
    return pieces.empty() ? name : pieces.back();
}

// A finding's breakdown is optional; this gives the list that type, and lets callers write the
// parts as a braced list.
std::optional<std::vector<Part>> top(std::vector<Part> parts, std::size_t n) {
    return Part::top(std::move(parts), n);
}

// A finding of the browsers section without a last use or a breakdown.
Finding plain(std::string id, const std::string& group, std::string title, std::string detail,
              std::vector<std::string> paths, std::int64_t bytes, Safety safety, CleanAction action,
              bool inPlan, const std::optional<std::string>& app) {
    // The first nullopt is the last use, the second the breakdown.
    return Finding(std::move(id), Section::browsers, group, std::move(title), std::move(detail),
                   std::move(paths), bytes, safety, action, std::nullopt, inPlan, std::nullopt, app);
}

// Caches are safe to empty, and proposed once they are large.
Finding caches(std::string id, const std::string& group, std::string title, std::string detail,
               std::vector<std::string> paths, std::int64_t bytes, const std::optional<std::string>& app) {
    // A caches finding of 30 MB is listed but left out of the plan; from 50 MB on it is in the
    // plan from the start.
    return plain(std::move(id), group, std::move(title), std::move(detail), std::move(paths), bytes,
                 Safety::safe, CleanAction::deleteContents, bytes >= kPlanned, app);
}

// The installed application with this bundle identifier.
std::optional<std::string> appPath(const std::vector<AppInfo>& apps, const std::string& bundleID) {
    // When two copies share an identifier, the first in the list wins.
    for (const AppInfo& app : apps)
        if (app.bundleID == bundleID) return app.path;
    return std::nullopt;
}

}  // namespace

// Each row holds the name shown to the user, the bundle identifier, the data folder below
// Library/Application Support and the cache folder below Library/Caches. A new row is all another
// browser with the same layout needs, since the full scan goes through the table. The table is
// built on first use and lives until the program ends, so references to its rows stay valid.
const std::vector<Chromium>& chromium() {
    static const std::vector<Chromium> table = {
        {"Chrome", "com.google.Chrome", "Google/Chrome", "Google/Chrome"},
        {"Chrome Canary", "com.google.Chrome.canary", "Google/Chrome Canary", "Google/Chrome Canary"},
        {"Edge", "com.microsoft.edgemac", "Microsoft Edge", "Microsoft Edge"},
        {"Brave", "com.brave.Browser", "BraveSoftware/Brave-Browser", "BraveSoftware/Brave-Browser"},
        {"Arc", "company.thebrowser.Browser", "Arc/User Data", "Arc/User Data"},
        {"Dia", "company.thebrowser.dia", "Dia/User Data", "Dia/User Data"},
        {"Vivaldi", "com.vivaldi.Vivaldi", "Vivaldi", "Vivaldi"},
        {"Chromium", "org.chromium.Chromium", "Chromium", "Chromium"},
        {"Opera", "com.operasoftware.Opera", "com.operasoftware.Opera", "com.operasoftware.Opera"},
    };
    return table;
}

// Maps a profile's folder name to the label shown for it. An empty map is a normal result: the
// scan then shows the folder names.
std::map<std::string, std::string> profileNames(const std::string& localState) {
    const Json::Document state = objectOf(platform::Door::read(localState, kLocalStateLimit));
    if (!state) return {};
    auto profile = state->find("profile");
    if (profile == state->end() || !profile->is_object()) return {};
    auto cache = profile->find("info_cache");
    if (cache == profile->end() || !cache->is_object()) return {};
    // One entry of an unexpected type discards all labels, so either the file has the known form
    // or none of it is used. The loop below relies on this when it looks up members in each entry.
    for (const auto& [folder, entry] : cache->items())
        if (!entry.is_object()) return {};

    std::map<std::string, std::string> labels;
    for (const auto& [folder, entry] : cache->items()) {
        // With name "Work" and user "sam" the label is "Work (sam)"; when both are "sam", or the
        // name is empty, it is just "sam".
        const std::string name = textAt(entry, "name");
        const std::string user = textAt(entry, "user_name");
        std::string label;
        if (name.empty())
            label = user;
        else if (user.empty() || user == name)
            label = name;
        else
            label = name + " (" + user + ")";
        // A profile with neither name nor user gets no entry, which makes the scan fall back to
        // its folder name.
        if (!label.empty()) labels.emplace(folder, std::move(label));
    }
    return labels;
}

namespace {

// Finds the name an extension shows to the user, from the manifest in one of its version folders.
// The first version that gives a usable name decides.
std::optional<std::string> readExtensionName(const std::string& folder) {
    const platform::HeldFolder extension = extensionFolder(folder, "");
    if (!extension.fd) return std::nullopt;
    const std::vector<std::string> versions = Files::listSortedAt(extension.fd.get());
    // The sorted list is walked from its end, so later versions come first. A version without a
    // readable manifest or a name is passed over for the one before it.
    for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
        if (ToolSupport::startsWithDot(*v)) continue;
        const std::string& version = *v;
        const platform::HeldFolder versionFolder = extensionFolder(folder, version);
        if (!versionFolder.fd) continue;
        const Json::Document manifest =
            objectOf(Files::readAt(versionFolder.fd.get(), "manifest.json", kManifestLimit));
        if (!manifest) continue;
        std::optional<std::string> name = optionalText(*manifest, "name");
        if (!name) continue;
        // A placeholder is resolved through the locale files below. In "__MSG_appName__", 15
        // characters long, the 6 of the prefix and the 2 closing underscores are cut, which leaves
        // the 7 of "appName". The test for 8 keeps the unsigned subtraction from wrapping around
        // on a shorter name.
        if (!name->starts_with("__MSG_")) return name;
        // "__MSG_appName__" names the message "appname"; a name too short to hold one names "".
        const std::string key = name->size() >= 8 ? Text::lowercased(name->substr(6, name->size() - 8)) : "";
        const std::string preferred = optionalText(*manifest, "default_locale").value_or("en");
        // The extension's default locale is tried first, then the two English ones; a repeated
        // "en" only costs a second read. When none has the message, the loop goes on to the
        // version before this one instead of showing the raw placeholder.
        for (const std::string& locale : {preferred, std::string("en"), std::string("en_US")})
            if (std::optional<std::string> found = localised(folder, version, locale, key)) return found;
    }
    return std::nullopt;
}

}  // namespace

// Nothing means that no version gave a name or that the read did not succeed; the scan then shows
// the extension's folder name.
std::optional<std::string> extensionName(const std::string& folder) {
    // The folders held open on the way are read behind the door, on copies of their own.
    return platform::Door::readWith<std::string>(folder, [folder] { return readExtensionName(folder); });
}

// Scans one browser of the table: finds its profiles, reports each, then what they share.
// `appPath` is only passed on to the findings: it is empty when the browser is not among the
// installed applications, and data it left behind is still reported.
std::vector<Finding> scan(const Chromium& browser, const std::string& home, SizeIndex& index,
                          const std::optional<std::string>& appPath) {
    const std::string data = home + "/Library/Application Support/" + browser.data;
    const std::string cacheFolder = home + "/Library/Caches/" + browser.cache;
    const MountPoints& mounts = index.mounts();
    if (!mounts.exists(data)) return {};

    std::vector<std::string> profiles;
    // A folder counts as a profile when it holds a Preferences file, which sets profiles apart
    // from the component and cache folders beside them. The two names excluded here are profiles
    // the browser keeps for itself.
    for (const std::string& name : platform::Door::listSorted(data)) {
        if (ToolSupport::startsWithDot(name) || name == "System Profile" || name == "Guest Profile") continue;
        if (mounts.exists(data + "/" + name + "/Preferences")) profiles.push_back(name);
    }
    // Some browsers keep their only profile in the data folder itself.
    if (profiles.empty() && ToolSupport::exists(data + "/Preferences")) profiles.emplace_back();
    // From here on an empty name in the list stands for the data folder itself; it can only be the
    // sole entry.
    if (profiles.empty()) return {};

    const std::map<std::string, std::string> labels = profileNames(data + "/Local State");
    const Date now = Date::now();
    const Date staleBefore = now - Ages::days365;
    const std::string& b = browser.name;

    std::vector<Finding> out;
    for (const std::string& name : profiles) {
        // For the empty name, the path is the data folder, the caches are looked up directly in
        // the browser's cache folder, and the title is the browser's name alone.
        const std::string path = name.empty() ? data : data + "/" + name;
        auto labelled = labels.find(name);
        // A folder "Profile 1" labelled "Work" is shown as "Chrome, Work", and without a label as
        // "Chrome, Profile 1".
        const std::string label = name.empty() ? "" : labelled != labels.end() ? labelled->second : name;
        const std::string display = label.empty() ? b : b + ", " + label;

        const std::int64_t total = index.size(path);
        if (total < kProfileMinimum) continue;

        const std::vector<std::string> profileCaches = existing(index, path, kProfileCaches);
        // Two lists are needed: the caches inside the profile for its breakdown, and these with
        // the ones in Library/Caches for the finding that empties them.
        const std::vector<std::string> allCaches = concat(
            profileCaches,
            existing(index, name.empty() ? cacheFolder : cacheFolder + "/" + name, kCacheFolderCaches));
        const std::int64_t profileCacheBytes = size(index, profileCaches);
        const std::int64_t cacheBytes = size(index, allCaches);
        const std::vector<std::string> sites = existing(index, path, kSiteData);
        const std::int64_t siteBytes = size(index, sites);
        const std::string extensions = path + "/Extensions";
        const std::int64_t extensionBytes = sizeIfExists(index, extensions);
        // Only parts inside the profile are subtracted. With a total of 900 MB, 300 of caches, 200
        // of site data and 100 of extensions, 300 remain; another 50 MB in Library/Caches would
        // make the caches finding 350 but leave this breakdown unchanged.
        const std::int64_t rest = restOf(total, {profileCacheBytes, siteBytes, extensionBytes});

        // The date of the history file stands for the last use; a profile without one falls back
        // to its preferences.
        std::optional<Date> lastUse = ScanRules::modified(path + "/History");
        if (!lastUse) lastUse = ScanRules::modified(path + "/Preferences");
        // Removing a profile is suggested only when another one remains and a date is known: a
        // profile without a date is never called stale.
        const bool stale = !name.empty() && profiles.size() >= 2 && lastUse && *lastUse < staleBefore;
        const std::string ago = Format::ago(lastUse, now);

        // The whole profile offers no action, since it holds sign-ins and history; what can be
        // emptied is offered by the findings that follow.
        out.emplace_back(
            "browser:" + path, Section::browsers, b, display + ": the whole profile",
            stale ? "Not opened since " + ago + ". If it is no longer needed, remove it in " + b +
                        " itself (its profile menu), which also forgets it. The chart button shows "
                        "what fills it."
                  : "Everything " + b + " keeps for this profile. Last used " + ago +
                        ". The chart button shows what fills it.",
            std::vector<std::string>{path}, total, Safety::info, CleanAction::none, lastUse, false,
            top({{"Caches", profileCacheBytes},
                 {kSitesLabel, siteBytes},
                 {"Extensions", extensionBytes},
                 {kRestLabel, rest}},
                kProfileParts),
            appPath);
        if (cacheBytes >= kCachesMinimum)
            out.push_back(
                caches("browser-cache:" + path, b, display + ": caches",
                       "Copies of pages, scripts and images, and compiled code. Fetched again as you "
                       "browse; history, sign-ins and passwords stay. Quit " +
                           b + " first.",
                       allCaches, cacheBytes, appPath));
        if (siteBytes >= kSitesMinimum)
            out.push_back(
                plain("browser-sites:" + path, b, display + ": what web sites stored",
                      "Databases and files that web sites and web applications keep for offline use. "
                      "Sign-ins and passwords stay, but a web application loses what it had not sent "
                      "to its server (drafts, offline mail). Quit " +
                          b + " first.",
                      sites, siteBytes, Safety::review, CleanAction::deleteContents, false, appPath));
        if (extensionBytes >= kExtensionsMinimum) {
            std::vector<Part> parts;
            for (const std::string& id : mounts.list(extensions, true)) {
                // What is skipped here is neither counted as installed nor shown as a part, though
                // its bytes remain in the size of the Extensions folder.
                if (ToolSupport::startsWithDot(id) || id == "Temp") continue;
                const std::string folder = extensions + "/" + id;
                parts.push_back({extensionName(folder).value_or(id), index.size(folder)});
            }
            // Counted before the list is moved into `top`: the arguments of one call have no fixed
            // order, so a count taken there could see an emptied list. With 14 extensions the text
            // says 14, while the chart names ten and sums up the rest.
            const std::size_t installed = parts.size();
            out.emplace_back("browser-extensions:" + path, Section::browsers, b, display + ": extensions",
                             std::to_string(installed) + " installed. Remove the ones you no longer use in " +
                                 b + " > Extensions. The chart button shows the heaviest.",
                             std::vector<std::string>{extensions}, extensionBytes, Safety::info,
                             CleanAction::none, std::nullopt, false, top(std::move(parts), kExtensionParts),
                             appPath);
        }
    }

    // Reported even when each profile was below its minimum, as it does not depend on the loop
    // above.
    const std::vector<std::string> shared = existing(index, data, kShared);
    const std::int64_t sharedBytes = size(index, shared);
    if (sharedBytes >= kCachesMinimum)
        out.push_back(
            caches("browser-shared:" + data, b, b + ": components and models",
                   "Components, shader caches, the on-device AI model and copies of previous versions, "
                   "common to all profiles. " +
                       b + " downloads again what it needs.",
                   shared, sharedBytes, appPath));
    return out;
}

// Every folder in Profiles whose name does not start with a dot is taken as a profile; there is no
// test for a particular file as with the Chromium browsers.
std::vector<Finding> firefox(const std::string& home, SizeIndex& index,
                             const std::optional<std::string>& appPath) {
    const std::string profiles = home + "/Library/Application Support/Firefox/Profiles";
    const std::string cacheRoot = home + "/Library/Caches/Firefox/Profiles";
    const Date now = Date::now();
    std::vector<Finding> out;
    for (const std::string& name : index.mounts().list(profiles, true)) {
        if (ToolSupport::startsWithDot(name)) continue;
        const std::string path = profiles + "/" + name;
        const std::int64_t total = index.size(path);
        if (total < kProfileMinimum) continue;

        const std::string display = "Firefox, " + firefoxLabel(name);
        // Only its date is read: the database itself belongs to Firefox.
        const std::optional<Date> lastUse = ScanRules::modified(path + "/places.sqlite");
        const std::string sites = path + "/storage/default";
        const std::int64_t siteBytes = sizeIfExists(index, sites);
        const std::int64_t extensionBytes = sizeIfExists(index, path + "/extensions");
        // There is no part for caches here: Firefox's lie below Library/Caches, outside the total,
        // and appear only in their own finding.
        const std::int64_t rest = restOf(total, {siteBytes, extensionBytes});

        out.emplace_back("browser:" + path, Section::browsers, "Firefox", display + ": the whole profile",
                         "Everything Firefox keeps for this profile. Last used " + Format::ago(lastUse, now) +
                             ". The chart button shows what fills it.",
                         std::vector<std::string>{path}, total, Safety::info, CleanAction::none, lastUse,
                         false,
                         top({{kSitesLabel, siteBytes}, {"Extensions", extensionBytes}, {kRestLabel, rest}},
                             kProfileParts),
                         appPath);
        // The cache folder bears the same name as the profile's folder, so the full name is used
        // here and not the shortened label.
        const std::vector<std::string> cacheFolders = existing(index, cacheRoot + "/" + name, kFirefoxCaches);
        const std::int64_t cacheBytes = size(index, cacheFolders);
        if (cacheBytes >= kCachesMinimum)
            out.push_back(caches("browser-cache:" + path, "Firefox", display + ": caches",
                                 "Copies of pages, scripts and images. Fetched again as you browse; history, "
                                 "sign-ins and passwords stay. Quit Firefox first.",
                                 cacheFolders, cacheBytes, appPath));
        if (siteBytes >= kSitesMinimum)
            out.push_back(
                plain("browser-sites:" + path, "Firefox", display + ": what web sites stored",
                      "Databases and files that web sites and web applications keep for offline use. "
                      "Sign-ins and passwords stay, but a web application loses what it had not sent "
                      "to its server. Quit Firefox first.",
                      {sites}, siteBytes, Safety::review, CleanAction::deleteContents, false, appPath));
    }
    return out;
}

// Safari is treated as one unit without profiles. Its data is spread over its container,
// Library/Caches and Library/Safari, so the total is added up from the parts instead of measured
// on one folder.
std::vector<Finding> safari(const std::string& home, SizeIndex& index, const std::string& appPath) {
    const std::string container = home + "/Library/Containers/com.apple.Safari/Data/Library";
    const std::string library = home + "/Library/Safari";
    std::vector<std::string> cacheFolders, sites;
    for (const std::string& path : {container + "/Caches", home + "/Library/Caches/com.apple.Safari",
                                    home + "/Library/Caches/com.apple.Safari.SafeBrowsing"})
        if (index.mounts().exists(path)) cacheFolders.push_back(path);
    for (const std::string& path :
         {container + "/WebKit/WebsiteData", library + "/LocalStorage", library + "/Databases"})
        if (index.mounts().exists(path)) sites.push_back(path);
    const bool hasLibrary = index.mounts().exists(library);

    const std::int64_t cacheBytes = size(index, cacheFolders);
    const std::int64_t siteBytes = size(index, sites);
    // What sites stored inside the library folder counts once, as site data.
    std::int64_t settings = 0;
    if (hasLibrary) {
        settings = index.size(library);
        // Only sites inside the library folder are taken off: with 80 MB in the library, 30 of
        // them in LocalStorage, the settings are 50. The container's WebsiteData was never part of
        // the library's size. The "/" keeps a sibling whose name merely begins the same from
        // matching.
        for (const std::string& path : sites)
            if (path.starts_with(library + "/")) settings = Sizes::subtract(settings, index.size(path));
        // The folders are measured one by one, so the difference is held at zero or above, as in
        // restOf.
        settings = std::max<std::int64_t>(0, settings);
    }
    const std::int64_t total = Sizes::add(Sizes::add(cacheBytes, siteBytes), settings);
    if (total < kProfileMinimum) return {};

    std::vector<Finding> out;
    // The list may name the library and also folders inside it. This does not count them twice,
    // because the finding's size is the total computed above and not a sum over these paths.
    std::vector<std::string> everything =
        hasLibrary ? std::vector<std::string>{library} : std::vector<std::string>{};
    everything = concat(concat(std::move(everything), cacheFolders), sites);
    out.emplace_back(
        "browser:safari", Section::browsers, "Safari", "Safari: everything it keeps",
        "Caches, what web sites stored, history, the reading list and its offline pages. The chart "
        "button shows the parts.",
        std::move(everything), total, Safety::info, CleanAction::none, std::nullopt, false,
        top({{"Caches", cacheBytes},
             {kSitesLabel, siteBytes},
             {"History, reading list and settings", settings}},
            kProfileParts),
        appPath);
    if (cacheBytes >= kCachesMinimum)
        out.push_back(
            caches("browser-cache:safari", "Safari", "Safari: caches",
                   "Copies of pages, scripts and images. Fetched again as you browse; history, sign-ins "
                   "and passwords stay. Quit Safari first.",
                   cacheFolders, cacheBytes, appPath));
    // Unlike for the other browsers, this finding has no action of its own and sends the user to
    // Safari's settings.
    if (siteBytes >= kSitesMinimum)
        out.push_back(
            plain("browser-sites:safari", "Safari", "Safari: what web sites stored",
                  "Safari removes it site by site, and keeps what it must: Safari > Settings > Privacy > "
                  "Manage Website Data.",
                  sites, siteBytes, Safety::info, CleanAction::none, false, appPath));
    return out;
}

// The findings come in a fixed order: the table's rows, Firefox, Safari. Each browser is looked
// for whether or not its application is installed.
std::vector<Finding> scan(const std::string& home, SizeIndex& index, const std::vector<AppInfo>& apps) {
    std::vector<Finding> out;
    auto add = [&](std::vector<Finding> found) {
        out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    };
    for (const Chromium& browser : chromium())
        add(scan(browser, home, index, appPath(apps, browser.bundleID)));
    add(firefox(home, index, appPath(apps, "org.mozilla.firefox")));
    // When the list of applications does not include Safari, its place in the system's
    // Applications folder is used, so Safari's findings always name an application.
    add(safari(
        home, index,
        appPath(apps, "com.apple.Safari").value_or(SystemLocations::current().applications + "/Safari.app")));
    return out;
}

}  // namespace brimvale::BrowserScanner
