/*
 * Turns an installed Homebrew into findings by reading its folders, plus one brew command, a dry
 * run that lists unneeded dependencies. scan finds the prefix, walks the Cellar and Caskroom, then
 * goes through the formulae, adding up superseded versions and noting each formula's size. Those
 * sums feed the cleanup and autoremove findings, which therefore come after the loop. caskApps
 * stands apart: it lists the Caskroom and maps application bundles to their casks. Without a
 * prefix both give empty results.
 */
#include "scanners/homebrew_scanner.hpp"

#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "model/json.hpp"
#include "platform/door.hpp"
#include "platform/system_locations.hpp"
#include "platform/tool_support.hpp"
#include "scan/clean_commands.hpp"
#include "scan/scan_rules.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale::BrewScanner {

namespace {

using namespace ToolSupport;

// In bytes, and exclusive: a total of exactly 1,000,000 gives no cleanup finding.
constexpr std::int64_t kCleanupAbove = 1'000'000;
// With 15 names the detail spells out 12 and ends in "and 3 more".
constexpr std::size_t kNamesShown = 12;

// Dot entries such as .DS_Store are dropped so that they do not pass for a formula, a version or a
// cask.
std::vector<std::string> visible(const std::string& folder) {
    std::vector<std::string> names = platform::Door::list(folder);
    std::erase_if(names, [](const std::string& n) { return startsWithDot(n); });
    return names;
}

// A link to "../Cellar/wget/1.24.5" gives "1.24.5". Nothing here checks that the target exists;
// currentVersion compares the name with the version folders it was given.
std::optional<std::string> linkedVersion(const std::string& link) {
    const std::optional<std::string> target = platform::Door::linkTarget(link);
    if (!target || target->empty()) return std::nullopt;
    return std::string(Paths::lastComponent(*target));
}

// A folder whose date cannot be read counts as oldest, so in currentVersion it loses to one with a
// real date.
Date modifiedOrPast(const std::string& path) {
    return ScanRules::modified(path).value_or(Date::distantPast());
}

// The version Homebrew has linked, else the newest version folder (the first listed on a tie).
std::string currentVersion(const std::string& prefix, const std::string& formula, const std::string& folder,
                           const std::vector<std::string>& versions) {
    // The link decides only when it names one of the listed versions; a stale link to a removed
    // version falls through to the dates.
    if (auto linked = linkedVersion(prefix + "/opt/" + formula);
        linked && std::find(versions.begin(), versions.end(), *linked) != versions.end())
        return *linked;
    // Needs at least one version, which scan ensures by skipping formulae that have none.
    std::string candidate = versions.front();
    Date newest = modifiedOrPast(folder + "/" + candidate);
    for (size_t i = 1; i < versions.size(); ++i) {
        Date date = modifiedOrPast(folder + "/" + versions[i]);
        if (date > newest) {
            candidate = versions[i];
            newest = date;
        }
    }
    return candidate;
}

// A receipt that cannot be read or does not say counts as installed on request.
bool installedOnRequest(const std::string& receipt) {
    // Reading is limited to 16 MiB (16 << 20 bytes).
    auto text = platform::Door::read(receipt, 16 << 20);
    if (!text) return true;
    auto doc = Json::parse(*text);
    if (!doc || !doc->is_object()) return true;
    auto it = doc->find("installed_on_request");
    if (it == doc->end() || !it->is_boolean()) return true;
    return it->get<bool>();
}

// A requested formula comes with an uninstall command. One installed as a dependency is
// information only, with no action, because other formulae may still need it.
Finding formulaFinding(const std::string& cellar, const std::string& name, const std::string& version,
                       std::int64_t bytes, bool onRequest, Date lastUsed) {
    std::string detail = "Version " + version;
    if (!onRequest) detail += ". Removing it breaks the formulae that depend on it.";
    return Finding("brew:" + name, Section::homebrew,
                   onRequest ? "Formulae you installed" : "Formulae installed as dependencies", name, detail,
                   {cellar + "/" + name}, bytes, onRequest ? Safety::review : Safety::info,
                   onRequest ? CleanCommands::action(CleanCommands::Kind::brewUninstall, name)
                             : CleanAction(CleanAction::none),
                   lastUsed, false);
}

// The names listed under an "autoremove" header of `brew autoremove --dry-run`.
std::vector<std::string> autoremoveNames(std::string_view output) {
    std::vector<std::string> names;
    bool collecting = false;
    for (std::string_view line : lines(output)) {
        // Each "==>" line switches collecting on or off. After "==> Would autoremove 2 unneeded
        // formulae:" the following lines are read as names, until a header without "autoremove"
        // stops it.
        if (line.starts_with("==>")) {
            collecting = line.find("autoremove") != std::string_view::npos;
            continue;
        }
        if (!collecting) continue;
        for (std::string_view piece : split(line, ' ')) names.emplace_back(piece);
    }
    return names;
}

// A tap's formula is listed by its full name ("user/tap/name") but kept in the Cellar under its
// own name; a name that would lead out of the Cellar gives no folder at all.
std::optional<std::string> cellarName(const std::string& listed) {
    // "user/tap/name" gives "name", while "user/tap/.." and a name ending in a slash give nothing.
    // The result is appended to the Cellar path, so a ".." let through would point at the prefix
    // itself.
    std::string_view name = listed;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return std::string(name);
}

// Expects formulaSizes to be filled already, keyed by Cellar folder name and holding the size of
// all versions together, since the whole formula folder is listed for removal.
std::optional<Finding> autoremoveFinding(const std::string& cellar,
                                         const std::unordered_map<std::string, std::int64_t>& formulaSizes) {
    Shell::Output out = run({"brew", "autoremove", "--dry-run"}, kAutoremoveTimeout);
    // A run that did not succeed, or that names no formula, gives no finding at all.
    if (!out.ok()) return std::nullopt;
    std::vector<std::string> names = autoremoveNames(out.stdout);
    if (names.empty()) return std::nullopt;

    std::int64_t bytes = 0;
    std::vector<std::string> paths;
    for (const std::string& listed : names) {
        auto name = cellarName(listed);
        if (!name) continue;
        // A formula without a recorded size adds no bytes, but its folder is still listed below.
        if (auto it = formulaSizes.find(*name); it != formulaSizes.end()) Sizes::addTo(bytes, it->second);
        paths.push_back(cellar + "/" + *name);
    }
    std::vector<std::string> shown(names.begin(), names.begin() + std::min(names.size(), kNamesShown));
    std::string detail = join(shown, ", ");
    if (names.size() > kNamesShown) detail += " and " + std::to_string(names.size() - kNamesShown) + " more";
    return Finding("brew:autoremove", Section::homebrew, "Cleanup", "Dependencies nothing needs any more",
                   detail, paths, bytes, Safety::safe,
                   CleanCommands::action(CleanCommands::Kind::brewAutoremove), std::nullopt, true);
}

}  // namespace

std::optional<std::string> prefix(const MountPoints& mounts) {
    SystemLocations locations = SystemLocations::current();
    // The first candidate with a Cellar wins, so the order of this list settles which prefix is
    // used when several are installed.
    for (const std::string* candidate : {&locations.homebrew, &locations.usrLocal, &locations.linuxbrew})
        if (mounts.exists(*candidate + "/Cellar")) return *candidate;
    return std::nullopt;
}

std::vector<Finding> scan(SizeIndex& index, const std::string& home) {
    std::vector<Finding> findings;
    auto root = prefix(index.mounts());
    if (!root) return findings;
    const std::string cellar = *root + "/Cellar";
    const std::string caskroom = *root + "/Caskroom";

    // Depth 2 reaches Cellar/name/version and depth 1 reaches Caskroom/token, which are the
    // deepest folders whose sizes are asked for below.
    index.walk(cellar, 2);
    const bool hasCaskroom = exists(caskroom);
    if (hasCaskroom) index.walk(caskroom, 1);

    std::int64_t supersededBytes = 0;
    std::int64_t supersededCount = 0;
    std::unordered_map<std::string, std::int64_t> formulaSizes;

    for (const std::string& name : visible(cellar)) {
        const std::string folder = cellar + "/" + name;
        std::vector<std::string> versions = visible(folder);
        // currentVersion takes the first element of this list, so an empty one must not reach it.
        if (versions.empty()) continue;
        const std::string current = currentVersion(*root, name, folder, versions);
        for (const std::string& version : versions) {
            // With 1.0, 1.1 and a linked 1.2, the first two count as superseded, and their bytes
            // go to the cleanup finding.
            if (version == current) continue;
            Sizes::addTo(supersededBytes, index.size(folder + "/" + version));
            ++supersededCount;
        }
        const std::string currentFolder = folder + "/" + current;
        // The whole folder, older versions included, unlike the finding below.
        formulaSizes[name] = index.size(folder);
        // Only the current version's bytes are reported here; the superseded ones are already in
        // supersededBytes and would otherwise be counted twice.
        findings.push_back(formulaFinding(cellar, name, current, index.size(currentFolder),
                                          installedOnRequest(currentFolder + "/INSTALL_RECEIPT.json"),
                                          modifiedOrPast(currentFolder)));
    }

    if (hasCaskroom) {
        for (const std::string& token : visible(caskroom)) {
            findings.emplace_back(
                "cask:" + token, Section::homebrew, "Casks", token,
                "The application itself is in Applications; this is Homebrew's record of it.",
                std::vector<std::string>{caskroom + "/" + token}, index.size(caskroom + "/" + token),
                Safety::info, CleanAction::none);
        }
    }

    // Homebrew keeps its downloads where the system keeps caches: on Linux the XDG cache folder.
    const bool linuxPrefix = *root == SystemLocations::current().linuxbrew;
    const std::string downloads = home + (linuxPrefix ? "/.cache/Homebrew" : "/Library/Caches/Homebrew");
    const std::int64_t cleanup = Sizes::add(index.size(downloads), supersededBytes);
    // Either part can pass the limit alone: a download cache of 2,000,000 bytes gives a finding
    // even with no superseded version.
    if (cleanup > kCleanupAbove) {
        findings.emplace_back("brew:cleanup", Section::homebrew, "Cleanup", "Old versions and downloads",
                              std::to_string(supersededCount) + " superseded version" +
                                  plural(supersededCount) + " in the Cellar and the download cache.",
                              std::vector<std::string>{downloads}, cleanup, Safety::safe,
                              CleanCommands::action(CleanCommands::Kind::brewCleanup), std::nullopt, true);
    }

    // Has to follow the Cellar loop, which fills formulaSizes.
    if (auto autoremove = autoremoveFinding(cellar, formulaSizes)) findings.push_back(std::move(*autoremove));
    return findings;
}

CaskApps caskApps(const MountPoints& mounts) {
    CaskApps apps;
    auto root = prefix(mounts);
    if (!root) return apps;
    const std::string caskroom = *root + "/Caskroom";
    for (const std::string& token : visible(caskroom)) {
        for (const std::string& version : visible(caskroom + "/" + token)) {
            for (std::string& entry : platform::Door::list(caskroom + "/" + token + "/" + version)) {
                // Bundles sit at Caskroom/token/version/Foo.app. When two casks or versions hold
                // the same bundle name, the one listed last wins.
                if (entry.ends_with(".app")) apps.insert_or_assign(std::move(entry), token);
            }
        }
    }
    return apps;
}

}  // namespace brimvale::BrewScanner
