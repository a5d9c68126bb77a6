/*
 * Finds space used by developer tools: simulators, Xcode archives, JetBrains settings, superseded
 * editor extensions and macOS installers. `scan` runs the simulator listing, hands its text to
 * `simulators`, and appends what the folder scanners return. The folder scanners list and measure
 * through one shared SizeIndex. For JetBrains and the extensions, versions are parsed out of
 * folder names, the newest of each name is determined, and only then are the others judged against
 * it.
 */
#include "scanners/developer_scanner.hpp"

#include <algorithm>
#include <map>

#include "model/format.hpp"
#include "model/json.hpp"
#include "platform/plist.hpp"
#include "platform/system_locations.hpp"
#include "platform/tool_support.hpp"
#include "scan/clean_commands.hpp"
#include "scan/scan_rules.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale::DeveloperScanner {

namespace {

using namespace ToolSupport;
using Json::json;

// The one age limit for both simulators and archives: older than this sets the finding's last
// flag, with differing treatment of a missing date.
constexpr std::int64_t kYear = Ages::days365;
constexpr std::int64_t kSimulatorAtLeast = 50'000'000;
constexpr std::int64_t kArchiveAtLeast = 5'000'000;
constexpr std::int64_t kJetBrainsAtLeast = 5'000'000;
constexpr std::int64_t kExtensionsAtLeast = 5'000'000;
// Extensions are listed from the lower limit, and from this one their finding's last flag is set
// too.
constexpr std::int64_t kExtensionsPlanAtLeast = 20'000'000;
constexpr std::int64_t kInstallerAtLeast = 100'000'000;

struct Editor {
    const char* label;
    const char* folder;  // below the home folder
};
// A row here is enough to cover another editor, provided its extension folders are named in the
// form extensionVersion reads.
constexpr Editor kEditors[] = {
    {"VS Code", ".vscode/extensions"},
    {"VS Code Insiders", ".vscode-insiders/extensions"},
    {"Cursor", ".cursor/extensions"},
    {"Windsurf", ".windsurf/extensions"},
};

// Unlike std::isdigit this depends on no locale and is defined for negative char values, which
// bytes of UTF-8 names can have.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The pieces of `text` at "." that read as whole numbers, in order.
Version numbersIn(std::string_view text) {
    Version numbers;
    // Pieces that are not numbers are passed over rather than ending the parse: "2024.x.3" gives
    // 2024 and 3.
    for (std::string_view piece : split(text, '.'))
        if (auto n = wholeNumber(piece)) numbers.push_back(*n);
    return numbers;
}

// Every piece at "." a whole number, and at least two of them; else nothing.
std::optional<Version> dottedVersion(std::string_view text) {
    std::vector<std::string_view> pieces = split(text, '.');
    // A lone number is no version here: "7" gives nothing and "1.2.3" gives 1, 2, 3. This
    // strictness lets extensionVersion pass over the other pieces of a folder name.
    if (pieces.size() < 2) return std::nullopt;
    Version numbers;
    for (std::string_view piece : pieces) {
        auto n = wholeNumber(piece);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    return numbers;
}

std::string asciiLower(std::string text) {
    // Changes only ASCII capitals; the bytes of multi-byte UTF-8 characters lie outside that range
    // and stay intact.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Without the mount points in it; none when the folder does not answer.
std::vector<std::string> sortedVisible(const MountPoints& mounts, const std::string& folder) {
    std::vector<std::string> names = mounts.list(folder);
    std::erase_if(names, [](const std::string& n) { return startsWithDot(n); });
    std::sort(names.begin(), names.end());  // byte order of UTF-8 is the order of Unicode scalars
    return names;
}

std::string withoutExtension(std::string_view name) {
    std::string_view ext = Paths::extension(name);
    // The extension comes without its dot, hence the extra one: "Demo.xcarchive" has 14
    // characters, less 9 and 1 leaves "Demo".
    return std::string(ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1));
}

// Judges one simulator from its entry in the listing. With an index the folder is measured; with a
// null index the listing's own size is used and no disk is touched. An entry lacking a text id or
// name, or a usable size, gives no finding.
std::optional<Finding> deviceFinding(const std::string& runtime, const json& device, SizeIndex* index,
                                     Date now) {
    auto udid = device.find("udid");
    auto name = device.find("name");
    if (udid == device.end() || !udid->is_string() || name == device.end() || !name->is_string())
        return std::nullopt;
    const std::string id = udid->get<std::string>();

    std::string folder;
    // The listing names the data folder inside the simulator's folder, so the parent is taken:
    // "/D/ID/data" becomes "/D/ID". Standardizing first resolves the path's form before its last
    // component is cut.
    if (auto dataPath = device.find("dataPath"); dataPath != device.end() && dataPath->is_string())
        folder = std::string(Paths::parent(Paths::standardize(dataPath->get<std::string>())));

    std::int64_t bytes = 0;
    if (index) {
        // Only a simulator's own absolute folder is measured; "/" or a relative path from a broken
        // listing would walk something else entirely.
        if (!folder.starts_with("/") || folder == "/" || !index->mounts().answers(folder) ||
            !examinable(folder))
            return std::nullopt;
        bytes = index->size(folder);
    } else {
        // In this mode a missing or unreadable size drops the simulator instead of counting it as
        // zero.
        auto listed = device.find("dataPathSize");
        if (listed == device.end()) return std::nullopt;
        auto count = byteCount(*listed);
        if (!count) return std::nullopt;
        bytes = *count;
    }
    if (bytes < kSimulatorAtLeast) return std::nullopt;

    auto available = device.find("isAvailable");
    // Only an explicit false counts as unavailable; a missing or differently typed field leaves
    // the simulator treated as available.
    const bool unavailable = available != device.end() && available->is_boolean() && !available->get<bool>();
    auto state = device.find("state");
    const bool booted = state != device.end() && state->is_string() && state->get<std::string>() == "Booted";
    std::optional<Date> lastBooted;
    if (auto text = device.find("lastBootedAt"); text != device.end() && text->is_string())
        lastBooted = Dates::parseIso8601(text->get<std::string>());
    // A missing or unreadable date counts as the distant past, so a simulator that was not started
    // is old, while the text below says "never".
    const bool old = lastBooted.value_or(Date::distantPast()) < now - kYear;

    std::string detail;
    // The missing runtime is tested first, so its text wins whatever the state says.
    if (unavailable)
        detail =
            "Its runtime is no longer installed, so it cannot start. Everything installed in it goes with "
            "it.";
    else if (booted)
        detail = "Running now. Shut it down before removing it.";
    else
        detail =
            "Last started " + (lastBooted ? Format::ago(lastBooted, now) : std::string("never")) +
            ". The applications and data installed in it go with it; Xcode creates a new one in a click.";

    // May stay empty when the size came from the listing. The delete action is built from the id,
    // so it does not need the path.
    std::vector<std::string> paths;
    if (!folder.empty()) paths.push_back(folder);
    // A running simulator is demoted to information: no action and the last flag off, even when it
    // is old or unavailable.
    return Finding("simulator:" + id, Section::developer, "Simulators, one by one",
                   name->get<std::string>() + " (" + runtimeName(runtime) + ")", detail, paths, bytes,
                   booted ? Safety::info : Safety::review,
                   booted ? CleanAction(CleanAction::none)
                          : CleanCommands::action(CleanCommands::Kind::simulatorDelete, id),
                   lastBooted, !booted && (unavailable || old));
}

// Combines the archive's measured size with what its Info.plist tells. The plist is optional:
// without it the title comes from the entry name and the date from the file system.
std::optional<Finding> archiveFinding(const std::string& path, const std::string& entry, SizeIndex& index,
                                      Date now) {
    if (!examinable(path)) return std::nullopt;
    const std::int64_t bytes = index.size(path);
    if (bytes < kArchiveAtLeast) return std::nullopt;

    std::optional<PlistValue> info = Plist::readFile(path + "/Info.plist");
    // A plist whose root is not a dictionary is treated like a missing one, so the lookups below
    // need only test for null.
    const PlistValue* dict = info && info->dict() ? &*info : nullptr;
    std::vector<std::string> version;
    // Either part may be missing. With "2.1" and build "45" the pieces become "2.1 (45)", and an
    // archive named Demo is titled "Demo 2.1 (45)".
    if (const PlistValue* app = dict ? dict->find("ApplicationProperties") : nullptr) {
        if (auto shortVersion = app->stringAt("CFBundleShortVersionString")) version.push_back(*shortVersion);
        if (auto build = app->stringAt("CFBundleVersion")) version.push_back("(" + *build + ")");
    }
    std::optional<Date> date;
    // The recorded creation date comes first; the modification time is used only when that key is
    // absent or not a date.
    if (const PlistValue* created = dict ? dict->find("CreationDate") : nullptr; created && created->date())
        date = *created->date();
    else
        date = ScanRules::modified(path);
    std::string title = (dict ? dict->stringAt("Name") : std::nullopt).value_or(withoutExtension(entry));
    if (!version.empty()) title += " " + join(version, " ");

    // An unknown date is read as now and so cannot set the flag, the opposite of the simulators:
    // an archive of unknown age is not treated as old.
    return Finding(
        "xcarchive:" + path, Section::developer, "Xcode archives", title,
        "Archived " + Format::ago(date, now) +
            ", with its debug symbols. Keep the archive of every version still in users' hands: it is "
            "what turns their crash reports into readable ones.",
        {path}, bytes, Safety::review, CleanAction::trash, date, date.value_or(now) < now - kYear);
}

}  // namespace

std::vector<Finding> scan(const std::string& home, SizeIndex& index) {
    // The output is passed on without looking at the exit status. If the tool is missing or fails,
    // text that does not parse simply yields no simulators, and the other scans go on.
    Shell::Output listing = run({"xcrun", "simctl", "list", "devices", "-j"}, kSimulatorsTimeout);
    // Taken once, so simulators and archives are aged against the same moment.
    const Date now = Date::now();
    std::vector<Finding> findings = simulators(listing.stdout, &index, now);
    auto append = [&findings](std::vector<Finding> more) {
        for (Finding& f : more) findings.push_back(std::move(f));
    };
    append(archives(home + "/Library/Developer/Xcode/Archives", index, now));
    append(jetBrains(home, index));
    append(extensions(home, index));
    append(macOSInstallers(SystemLocations::current().applications, index));
    return findings;
}

std::vector<Finding> simulators(std::string_view text, SizeIndex* index, Date now) {
    std::vector<Finding> findings;
    auto document = Json::parse(text);
    if (!document || !document->is_object()) return findings;
    auto devices = document->find("devices");
    if (devices == document->end() || !devices->is_object()) return findings;
    // The shape of the whole listing is checked before the first finding is made. One runtime that
    // is not an array, or one device that is not an object, gives an empty result rather than a
    // partial one; a device merely lacking fields is skipped alone.
    for (const auto& [runtime, list] : devices->items()) {
        if (!list.is_array()) return {};
        for (const json& device : list)
            if (!device.is_object()) return {};
    }
    for (const auto& [runtime, list] : devices->items())
        for (const json& device : list)
            if (auto finding = deviceFinding(runtime, device, index, now))
                findings.push_back(std::move(*finding));
    return findings;
}

std::vector<Finding> archives(const std::string& folder, SizeIndex& index, Date now) {
    std::vector<Finding> findings;
    // Two levels are read: a folder per day and the archives in it. Archives lying directly in the
    // root are not picked up.
    for (const std::string& day : index.mounts().list(folder)) {
        const std::string dayFolder = folder + "/" + day;
        if (startsWithDot(day)) continue;
        for (const std::string& entry : index.mounts().list(dayFolder)) {
            if (!entry.ends_with(".xcarchive")) continue;
            if (auto finding = archiveFinding(dayFolder + "/" + entry, entry, index, now))
                findings.push_back(std::move(*finding));
        }
    }
    return findings;
}

// Works in two passes, because whether a folder is replaced is known only after the versions of
// all of them have been seen.
std::vector<Finding> jetBrains(const std::string& home, SizeIndex& index) {
    const std::string root = home + "/Library/Application Support/JetBrains";
    const std::vector<std::string> names = sortedVisible(index.mounts(), root);
    std::map<std::string, Version> newest;
    for (const std::string& name : names) {
        if (auto pv = productVersion(name)) {
            auto [it, fresh] = newest.try_emplace(pv->product, pv->version);
            // Versions are compared as numbers, not as text, so 2023.10 ranks above 2023.9.
            if (!fresh && it->second < pv->version) it->second = pv->version;
        }
    }
    std::vector<Finding> findings;
    for (const std::string& name : names) {
        const std::string path = root + "/" + name;
        const std::int64_t bytes = index.size(path);
        // The size limit comes after the first pass on purpose of the comparison: a small folder
        // of the newest version gets no finding but still marks its larger predecessors as
        // replaced.
        if (bytes < kJetBrainsAtLeast) continue;
        auto pv = productVersion(name);
        // The lookup finds an existing entry, since the first pass recorded each product that
        // parses. With PyCharm2023.3 and PyCharm2024.1 only the former is replaced. A name without
        // a version cannot be, so it falls to the information branch.
        const bool replaced = pv && pv->version != newest[pv->product];
        if (replaced) {
            findings.emplace_back(
                "jetbrains:" + name, Section::developer, "Editors and IDEs",
                "JetBrains " + name + ": replaced by a newer version",
                "Settings and plugins of a version that a newer one of the same IDE replaced. The "
                "newer one imported the settings when it first started.",
                std::vector<std::string>{path}, bytes, Safety::review, CleanAction::trash, std::nullopt,
                true);
        } else {
            findings.emplace_back("jetbrains:" + name, Section::developer, "Editors and IDEs",
                                  "JetBrains " + name, "Settings and plugins of the version in use.",
                                  std::vector<std::string>{path}, bytes, Safety::info, CleanAction::none);
        }
    }
    return findings;
}

// For each editor, keeps the highest version seen per extension name and collects the entries that
// lose the comparison into a single finding.
std::vector<Finding> extensions(const std::string& home, SizeIndex& index) {
    std::vector<Finding> findings;
    for (const Editor& editor : kEditors) {
        const std::string folder = home + "/" + editor.folder;
        struct Kept {
            std::string entry;
            Version version;
        };
        // Created anew for each editor, so a newer version in one editor does not supersede the
        // copy another one uses.
        std::map<std::string, Kept> newest;
        std::vector<std::string> superseded;
        for (const std::string& entry : sortedVisible(index.mounts(), folder)) {
            auto ev = extensionVersion(entry);
            // Folders whose names hold no readable version are left out entirely: they are neither
            // offered nor able to replace another.
            if (!ev) continue;
            auto [it, fresh] = newest.try_emplace(ev->name, Kept{entry, ev->version});
            if (fresh) continue;
            if (it->second.version < ev->version) {
                // The exchange stores the newer entry and returns the one it displaces. Listing
                // order is not version order: "1.10.0" sorts before "1.9.0" as text, so the higher
                // version can come first or last and both branches are needed.
                superseded.push_back(std::exchange(it->second, Kept{entry, ev->version}).entry);
            } else {
                superseded.push_back(entry);
            }
        }
        // Displaced entries were appended when their successor turned up, so sorting gives the
        // paths a stable order.
        std::sort(superseded.begin(), superseded.end());
        std::vector<std::string> paths;
        std::int64_t total = 0;
        for (const std::string& entry : superseded) {
            paths.push_back(folder + "/" + entry);
            Sizes::addTo(total, index.size(paths.back()));
        }
        // With nothing superseded the total is zero, so this also prevents a finding with no
        // paths.
        if (total < kExtensionsAtLeast) continue;
        const auto count = static_cast<std::int64_t>(superseded.size());
        findings.emplace_back(
            "extensions-old:" + folder, Section::developer, "Editors and IDEs",
            std::string(editor.label) + ": " + std::to_string(count) + " extension version" + plural(count) +
                " a newer one replaced",
            "The newer version of each is installed beside it. Quit " + std::string(editor.label) + " first.",
            paths, total, Safety::review, CleanAction::trash, std::nullopt, total >= kExtensionsPlanAtLeast);
    }
    return findings;
}

// Picks by name alone, from "Install macOS" to ".app", then requires that the path answers and may
// be examined before measuring it. A leftover under the limit is ignored.
std::vector<Finding> macOSInstallers(const std::string& applications, SizeIndex& index) {
    std::vector<std::string> names = index.mounts().list(applications);
    std::erase_if(
        names, [](const std::string& n) { return !n.starts_with("Install macOS") || !n.ends_with(".app"); });
    std::sort(names.begin(), names.end());
    std::vector<Finding> findings;
    for (const std::string& name : names) {
        const std::string path = applications + "/" + name;
        if (!index.mounts().answers(path) || !examinable(path)) continue;
        const std::int64_t bytes = index.size(path);
        if (bytes < kInstallerAtLeast) continue;
        // The filter guarantees the ".app" ending, so cutting four characters leaves "Install
        // macOS Sonoma" of "Install macOS Sonoma.app". The path is given a second time at the end,
        // as the finding's application.
        findings.emplace_back(
            "macos-installer:" + path, Section::developer, "macOS installers",
            name.substr(0, name.size() - 4),
            "The installer of a macOS version, kept in Applications after the download. The App "
            "Store or softwareupdate fetches it again.",
            std::vector<std::string>{path}, bytes, Safety::review, CleanAction::trash, std::nullopt, true,
            std::nullopt, path);
    }
    return findings;
}

std::string runtimeName(std::string_view identifier) {
    const std::string rest = removeAll(std::string(identifier), "com.apple.CoreSimulator.SimRuntime.");
    // The pieces are views into `rest`, which must therefore stay a named local until the name is
    // built.
    std::vector<std::string_view> pieces = split(rest, '-');
    if (pieces.empty()) return rest;
    if (pieces.size() == 1) return std::string(pieces.front());
    std::string name(pieces.front());
    name += ' ';
    // The first number follows a space and later ones a dot: "iOS-17-2" becomes "iOS 17.2". A text
    // without a "-" was returned above as it is.
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (i > 1) name += '.';
        name += pieces[i];
    }
    return name;
}

std::optional<ProductVersion> productVersion(std::string_view folderName) {
    const size_t first = std::find_if(folderName.begin(), folderName.end(), isDigit) - folderName.begin();
    // No digit means no version, and a digit in front means no product name; neither can be
    // compared.
    if (first == folderName.size() || first == 0) return std::nullopt;
    Version numbers = numbersIn(folderName.substr(first));
    if (numbers.empty()) return std::nullopt;
    // Splits at the first digit: "PyCharm2024.1" gives the product "PyCharm" and the numbers 2024
    // and 1. A product name that itself contains a digit would be cut there.
    return ProductVersion{std::string(folderName.substr(0, first)), std::move(numbers)};
}

std::optional<ExtensionVersion> extensionVersion(std::string_view folderName) {
    std::vector<std::string_view> pieces = split(folderName, '-', true);
    // The first piece that is a dotted version ends the name, and what follows is ignored.
    // "ms-python.python-2024.8.1-darwin-arm64" gives "ms-python.python" and 2024, 8, 1.
    for (size_t i = 0; i < pieces.size(); ++i) {
        auto version = dottedVersion(pieces[i]);
        if (!version) continue;
        // A version in front leaves no name to group by.
        if (i == 0) return std::nullopt;
        std::string name(pieces[0]);
        for (size_t j = 1; j < i; ++j) (name += '-') += pieces[j];
        // Lowercased so that folders of one extension differing only in ASCII case share a key in
        // `extensions`.
        return ExtensionVersion{asciiLower(std::move(name)), std::move(*version)};
    }
    return std::nullopt;
}

}  // namespace brimvale::DeveloperScanner
