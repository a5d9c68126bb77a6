// Library entries that belong to installed applications, and the leftovers of removed ones.

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "platform/system_locations.hpp"
#include "scan/home_walk.hpp"
#include "scan/scan_rules.hpp"
#include "scanners/app_scanner.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"
#include "util/text.hpp"

namespace brimvale {

namespace {

// Sorts the entries of fixed Library folders into those that belong to an installed application
// and those that a removed one may have left. attach() drives it: each entry's name is reduced by
// stem() and scored against the applications, and a match becomes a related file of the best one.
// An unmatched entry of the user's own Library that looks like an identifier of an unknown
// publisher is grouped with others sharing its first three parts. Sizes are taken only after the
// matching, and groups that are too recent or too small are dropped. If any application's identity
// stayed unknown, a note replaces the findings.
constexpr std::int64_t kUnchangedFor = Ages::days30;
// Compared with the total of a whole group, not with single entries.
constexpr std::int64_t kLeftoverMinimum = 200'000;
// Decides only the last argument of the finding; a group from 200'000 bytes up to this is still
// listed.
constexpr std::int64_t kLeftoverInPlan = 5'000'000;

using WordSet = std::unordered_set<std::string_view>;

// File extensions dropped from an entry's name before it is matched.
const WordSet& extensions() {
    // The views point at string literals, so they stay valid for the whole run. Entries must be
    // lower case, since stem() lowers the name before looking here.
    static const WordSet words = {"plist", "savedstate", "binarycookies", "bom", "lockfile", "sfl2", "sfl3"};
    return words;
}

// First parts that an identifier may start with.
const WordSet& topLevelDomains() {
    static const WordSet words = {
        "com", "org", "io",   "net",   "app",    "dev",    "co",       "me", "us", "fr", "de", "uk",   "ch",
        "tv",  "ai",  "it",   "jp",    "ca",     "au",     "be",       "nl", "se", "at", "eu", "info", "xyz",
        "pro", "cc",  "im",   "is",    "sh",     "so",     "to",       "gg", "id", "in", "br", "ru",   "cn",
        "es",  "pl",  "tech", "cloud", "studio", "design", "software", "no", "dk", "fi", "cz", "nz",   "kr"};
    return words;
}

// Hosts under which each publisher has an identifier of its own (com.github.someone).
const WordSet& sharedHosts() {
    static const WordSet words = {"github",      "gitlab", "electron", "googlecode",
                                  "sourceforge", "google", "bitbucket"};
    return words;
}

// The non-empty pieces between dots.
std::vector<std::string_view> pieces(std::string_view text) {
    // The pieces are views into the argument, so its text must outlive them. "a..b" gives "a" and
    // "b"; an empty text gives nothing.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further dot the piece ends at the text's end, and start then becomes size + 1,
        // which ends the loop.
        const std::size_t dot = std::min(text.find('.', start), text.size());
        if (dot > start) out.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < std::min(count, parts.size()); ++i) {
        if (i) out += '.';
        out += parts[i];
    }
    return out;
}

// ASCII only and independent of the locale: any byte of a multi-byte character is refused.
bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Characters, not bytes: continuation bytes of UTF-8 do not count.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A team identifier: ten letters and digits, at least one of them a digit.
bool isTeamPrefix(std::string_view piece) {
    // The digit is what keeps an ordinary ten-letter word such as "salesforce" from being cut off
    // as a prefix.
    return piece.size() == 10 && std::all_of(piece.begin(), piece.end(), isAlnum) &&
           std::any_of(piece.begin(), piece.end(), isDigit);
}

// An unreadable date counts as the distant past, so an unreadable item counts as old.
Date modified(const std::string& path) {
    return ScanRules::modified(path).value_or(Date::distantPast());
}

// `index` is a position in the vector given to owners(), so that vector must not be reordered
// while owners are in use. The identifier and names are lower case, as stems are.
struct Owner {
    std::size_t index = 0;
    std::string id;
    std::unordered_set<std::string> names;
};

std::vector<Owner> owners(const std::vector<AppInfo>& apps, BundleIdentities& identities) {
    std::vector<Owner> out;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        const AppInfo& app = apps[i];
        // Protected applications collect no related files. Their entries are still kept from the
        // leftovers by the identifiers passed to attach().
        if (app.isProtected || app.bundleID.empty()) continue;
        Owner owner{i, Text::lowercased(app.bundleID), {}};
        const BundleIdentity identity = identities.of(app.path, true);
        for (const std::string* name : {&app.name, &identity.name, &identity.executable})
            if (characters(*name) > 3) owner.names.insert(Text::lowercased(*name));
        out.push_back(std::move(owner));
    }
    return out;
}

// Ranks a match: the exact identifier first, then the longest identifier that the stem extends at
// either end, then a plain name. For "com.acme.edit.helper", "com.acme.edit" scores 13 and beats
// "com.acme" with 8. The added dot keeps "com.acme.edit" from claiming "com.acme.editor".
int score(const Owner& owner, const std::string& stem, bool byName) {
    const int length = static_cast<int>(characters(owner.id));
    if (stem == owner.id) return 10'000 + length;
    if (stem.starts_with(owner.id + ".") || stem.ends_with("." + owner.id)) return length;
    if (byName && owner.names.contains(stem)) return 1;
    return 0;
}

// The owner with the highest score; the first in the list on a tie.
const Owner* bestOwner(const std::vector<Owner>& owners, const std::string& stem, bool byName) {
    const Owner* best = nullptr;
    // Starting at zero with a strict comparison means that an owner scoring 0 is never chosen, so
    // no match gives null.
    int bestScore = 0;
    for (const auto& owner : owners) {
        const int s = score(owner, stem, byName);
        if (s > bestScore) {
            best = &owner;
            bestScore = s;
        }
    }
    return best;
}

// Entries of one removed application, under its identifier's first three parts.
struct Orphan {
    std::vector<std::string> paths;
    std::set<std::string> kinds;
    Date newest = Date::distantPast();
};

// Why leftovers are withheld: what the scan could not tell about the installed bundles.
std::string withheldNote(const BundleIdentities::Unknown& unknown, const std::string& home) {
    // The cases go from mixed reasons to a single bundle, and their order matters: past the early
    // returns, something is known to have been unread.
    const std::string path = Paths::homeForm(unknown.path, home);
    const std::string outcome = ", so leftovers of removed applications are not shown.";
    // Where a list was read and says nothing, the application is what lacks an identity, not the scan.
    if (unknown.several && unknown.mixedWhy)
        return "Some applications (" + path + " among them) have no bundle identifier or could not be read" +
               outcome;
    if (unknown.several && !unknown.unread)
        return "Some applications (" + path + " among them) have no bundle identifier" + outcome;
    if (!unknown.unread) return path + " has no bundle identifier" + outcome;
    const std::string what = unknown.several ? "The identities of some applications (" + path + " among them)"
                             : unknown.folder ? "The applications in " + path
                                              : "The identity of " + path;
    return what + " could not be read" + outcome;
}

Finding leftoverFinding(const std::string& key, const Orphan& orphan, std::int64_t bytes) {
    // Sorted so that the finding does not depend on the order in which the folders were listed.
    std::vector<std::string> paths = orphan.paths;
    std::sort(paths.begin(), paths.end());
    std::string kinds;
    for (const auto& kind : orphan.kinds) {  // a std::set: already in ascending order
        if (!kinds.empty()) kinds += ", ";
        kinds += kind;
    }
    const std::size_t n = paths.size();
    std::string detail = std::to_string(n) + " item" + (n == 1 ? "" : "s") + ": " + Text::lowercased(kinds) +
                         ". No installed application has this identifier or publisher.";
    return Finding("orphan:" + key, Section::leftovers, "Left by applications no longer installed", key,
                   std::move(detail), std::move(paths), bytes, Safety::review, CleanAction::trash,
                   orphan.newest, bytes >= kLeftoverInPlan);
}

}  // namespace

// Each row gives the folder, the label shown, whether plain application names may match there, and
// whether it is the user's own. Rows that are not the user's supply related files but never
// leftovers. Row order also settles the order of related files of equal size.
std::vector<AppScanner::Location> AppScanner::locations() const {
    const std::string user = home_ + "/Library";
    const std::string all = SystemLocations::current().library;
    return {
        {user + "/Application Support", "Application data", true, true},
        {user + "/Caches", "Cache", true, true},
        {user + "/Containers", "Sandbox container", false, true},
        {user + "/Group Containers", "Shared container", false, true},
        {user + "/Preferences", "Preferences", false, true},
        {user + "/Preferences/ByHost", "Preferences", false, true},
        {user + "/Saved Application State", "Saved window state", false, true},
        {user + "/HTTPStorages", "Web storage", false, true},
        {user + "/WebKit", "Web storage", false, true},
        {user + "/Cookies", "Cookies", false, true},
        {user + "/Logs", "Logs", true, true},
        {user + "/Application Scripts", "Scripts", false, true},
        {user + "/LaunchAgents", "Launch agent", false, true},
        {all + "/Application Support", "Application data (all users)", true, false},
        {all + "/Caches", "Cache (all users)", false, false},
        {all + "/Preferences", "Preferences (all users)", false, false},
        {all + "/LaunchAgents", "Launch agent (all users)", false, false},
        {all + "/LaunchDaemons", "Launch daemon", false, false},
        {all + "/PrivilegedHelperTools", "Privileged helper", false, false},
        {all + "/Logs", "Logs (all users)", true, false},
    };
}

// Reduces an entry's name to the identifier to match. "group.AB12CD34EF.com.acme.edit.plist" is
// lowered, loses ".plist" and "group.", then the team prefix, leaving "com.acme.edit".
std::string AppScanner::stem(std::string_view name) {
    std::string out = Text::lowercased(name);
    const std::string_view ext = Paths::extension(out);
    if (!ext.empty() && extensions().contains(ext)) out.resize(out.size() - ext.size() - 1);
    if (out.starts_with("group.")) out.erase(0, 6);
    // Split at the first dot, leading dots skipped: a team prefix stands before the identifier.
    const std::size_t start = out.find_first_not_of('.');
    // Nothing but dots, or nothing at all, is left to split.
    if (start == std::string::npos) return out;
    const std::size_t dot = out.find('.', start);
    // With nothing after the first piece, cutting it would leave an empty stem, which is why the
    // name stays whole.
    if (dot == std::string::npos || dot + 1 == out.size()) return out;
    if (isTeamPrefix(std::string_view(out).substr(start, dot - start))) return out.substr(dot + 1);
    return out;
}

// "com.acme.edit" gives "com.acme", but "com.github.someone.tool" gives "com.github.someone", so
// that one project on a shared host does not vouch for the others. An identifier of fewer than two
// pieces is returned as it is.
std::string AppScanner::vendor(std::string_view id) {
    const auto parts = pieces(id);
    if (parts.size() < 2) return std::string(id);
    return joined(parts, sharedHosts().contains(parts[1]) ? 3 : 2);
}

// Expects lower-case text, as stem() returns, because the first part is looked up exactly.
// "com.acme" is too short, and "com.acme.my app" fails on the space.
bool AppScanner::looksLikeBundleID(std::string_view text) {
    const auto parts = pieces(text);
    if (parts.size() < 3 || !topLevelDomains().contains(parts[0])) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return isAlnum(c) || c == '.' || c == '-' || c == '_'; });
}

// Fills `related` in each matching application and returns the leftovers, or the note. `installed`
// must hold lower-case identifiers, since stems are compared with it directly.
AppScanner::Attached AppScanner::attach(std::vector<AppInfo>& apps, const BundleIDs& installed) const {
    const std::vector<Owner> candidates = owners(apps, identities_);
    std::unordered_set<std::string> publishers;
    // One installed application shields its whole publisher: with "com.acme.edit" present,
    // "com.acme.old" is not reported.
    for (const auto& id : installed) publishers.insert(vendor(id));
    const Date cutoff = Date::now() - kUnchangedFor;

    // An ordered map, so the findings come out in key order.
    std::map<std::string, Orphan> leftovers;
    for (const Location& location : locations()) {
        for (const auto& name : index_.mounts().list(location.dir)) {
            if (name.starts_with('.') || name == "ByHost") continue;  // ByHost is read as a row of its own
            std::string path = location.dir + "/" + name;
            const std::string stemmed = stem(name);
            if (const Owner* owner = bestOwner(candidates, stemmed, location.byName)) {
                // The size stays 0 until the parallel pass below fills it.
                apps[owner->index].related.push_back(RelatedFile{std::move(path), 0, location.kind});
                continue;
            }
            // Reached only by entries that no candidate claimed. When in doubt, an entry is passed
            // over rather than reported.
            if (!location.user || !looksLikeBundleID(stemmed) || stemmed.starts_with("com.apple.") ||
                installed.contains(stemmed) || publishers.contains(vendor(stemmed)))
                continue;
            // "com.acme.edit" and "com.acme.edit.helper" share the key "com.acme.edit" and so
            // become one finding.
            Orphan& orphan = leftovers[joined(pieces(stemmed), 3)];
            // Must come before the path is moved away on the next line. An unreadable date cannot
            // raise the group's newest one.
            orphan.newest = std::max(orphan.newest, modified(path));
            orphan.paths.push_back(std::move(path));
            orphan.kinds.insert(location.kind);
        }
    }

    // Pointers are taken only now that every entry has been added, because a growing vector would
    // move its elements.
    std::vector<RelatedFile*> related;
    for (auto& app : apps)
        for (auto& file : app.related) related.push_back(&file);
    // Each index writes to its own file's `bytes`, so the workers need no lock there.
    parallelFor(related.size(), metadataThreads(),
                [&](std::size_t k) { related[k]->bytes = index_.size(related[k]->path); });
    // Must follow the measuring, both because it compares the sizes and because it moves the
    // elements that the pointers refer to.
    for (auto& app : apps)
        std::stable_sort(app.related.begin(), app.related.end(),
                         [](const RelatedFile& a, const RelatedFile& b) { return a.bytes > b.bytes; });

    std::vector<Finding> findings;
    for (const auto& [key, orphan] : leftovers) {
        // One recent entry holds back its whole group, and this is tested first so that such a
        // group is not measured for nothing.
        if (orphan.newest > cutoff) continue;  // something changed within the last 30 days
        std::int64_t bytes = 0;
        for (const auto& path : orphan.paths) Sizes::addTo(bytes, index_.size(path));
        if (bytes < kLeftoverMinimum) continue;
        findings.push_back(leftoverFinding(key, orphan, bytes));
    }
    // Asked after every identity the scan needed was: nothing is read later.
    if (const auto unknown = identities_.unknown(); unknown && !findings.empty())
        return {{}, withheldNote(*unknown, home_)};
    // Also reached when an identity is unknown but no leftovers were found, as there is then
    // nothing to withhold.
    return {std::move(findings), std::nullopt};
}

}  // namespace brimvale
