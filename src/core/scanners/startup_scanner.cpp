#include "scanners/startup_scanner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "platform/door.hpp"
#include "platform/plist.hpp"
#include "platform/system_locations.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::StartupScanner {

namespace {

// One folder launchd reads items from. Items of all users and daemons need administrator rights
// to remove, so they are graded more carefully and never proposed on their own.
struct Folder {
    std::string dir;
    std::string group;
    bool user = false;
};

std::vector<Folder> folders(const std::string& home) {
    const std::string library = SystemLocations::current().library;
    return {{home + "/Library/LaunchAgents", "Starts when you log in", true},
            {library + "/LaunchAgents", "Starts for every user at login", false},
            {library + "/LaunchDaemons", "Runs in the background as the system", false}};
}

std::string withoutExtension(const std::string& name) {
    const std::string_view ext = Paths::extension(name);
    return ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
}

std::string programOf(const PlistValue& item) {
    if (auto program = item.stringAt("Program")) return *program;
    const PlistValue* arguments = item.find("ProgramArguments");
    const PlistArray* list = arguments ? arguments->array() : nullptr;
    if (!list || list->empty()) return {};
    if (!std::all_of(list->begin(), list->end(), [](const PlistValue& v) { return v.string() != nullptr; }))
        return {};
    return *list->front().string();
}

bool isTrue(const PlistValue& item, std::string_view key) {
    const PlistValue* value = item.find(key);
    return value && value->boolean() && *value->boolean();
}

// A relative or empty program cannot be checked, nor one on a mount that does not answer, so it is
// never taken for gone.
bool isGone(const std::string& program, const MountPoints& mounts) {
    // A program whose way did not answer in time is not taken for gone either.
    return program.starts_with('/') && mounts.answers(program) && !platform::Door::stat(program) &&
           platform::Door::answers(program);
}

std::optional<std::string> ownerOf(const std::string& label, const std::string& program,
                                   const std::vector<AppInfo>& apps) {
    if (const std::size_t at = program.find(".app/"); at != std::string::npos) {
        std::string bundle(Paths::lastComponent(program.substr(0, at) + ".app"));
        for (std::size_t p; (p = bundle.find(".app")) != std::string::npos;) bundle.erase(p, 4);
        return bundle;
    }
    const std::string lowered = Text::lowercased(label);
    for (const auto& app : apps)
        if (!app.bundleID.empty() && lowered.starts_with(Text::lowercased(app.bundleID))) return app.name;
    if (label.starts_with("homebrew.mxcl.")) return "Homebrew service";
    return std::nullopt;
}

// Who owns the item and when it runs, as one sentence; empty when there is nothing to say.
std::string notesOf(const PlistValue& item, const std::optional<std::string>& owner, bool disabled) {
    std::vector<std::string> words;
    if (owner) words.push_back(*owner);
    if (isTrue(item, "RunAtLoad")) words.emplace_back("runs at start");
    if (item.find("KeepAlive")) words.emplace_back("restarted if it stops");
    if (const PlistValue* interval = item.find("StartInterval"); interval && interval->integer())
        words.push_back("every " + std::to_string(*interval->integer() / 60) + " min");
    if (disabled) words.emplace_back("disabled");
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : ", ") + word;
    return out.empty() ? out : out + ".";
}

// Sentences joined with one blank, empty ones left out.
std::string sentences(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

Finding itemFinding(const Folder& folder, const std::string& path, const std::string& name,
                    const PlistValue& item, const std::string& home, const std::vector<AppInfo>& apps,
                    const MountPoints& mounts) {
    const std::string label = item.stringAt("Label").value_or(withoutExtension(name));
    const std::string program = programOf(item);
    const bool disabled = isTrue(item, "Disabled");
    const bool broken = isGone(program, mounts);
    const std::string notes = notesOf(item, ownerOf(label, program, apps), disabled);
    const CleanAction action = folder.user ? CleanAction::trash : CleanAction::adminDelete;

    if (broken) {
        const std::string password = folder.user ? "" : " macOS asks for your password to remove it.";
        return Finding("startup:" + path, Section::startup, "Broken: the program is gone", label,
                       sentences({notes, "Points to " + program + ", which no longer exists." + password}),
                       {path}, 0, folder.user ? Safety::safe : Safety::review, action, std::nullopt,
                       folder.user);
    }
    const std::string runs = program.empty() ? "" : "Runs " + Paths::homeForm(program, home) + ".";
    const std::string closing =
        folder.user ? "Removing it takes effect at the next login."
                    : "Prefer its application's uninstaller. Removing it here stops it and asks for "
                      "your password.";
    return Finding("startup:" + path, Section::startup, folder.group, label,
                   sentences({notes, runs, closing}), {path}, 0,
                   folder.user ? Safety::review : Safety::careful, action);
}

}  // namespace

std::vector<Finding> scan(const std::string& home, const std::vector<AppInfo>& apps,
                          const MountPoints& mounts) {
    std::vector<Finding> findings;
    for (const Folder& folder : folders(home)) {
        if (!mounts.answers(folder.dir)) continue;
        for (const auto& name : platform::Door::list(folder.dir)) {
            if (!name.ends_with(".plist")) continue;
            const std::string path = folder.dir + "/" + name;
            // launchd loads an agent through a link (package managers install them so); the read
            // asks the mounts on its way, and where a link leads.
            const std::optional<PlistValue> item = Plist::readFile(path, Files::Links::follow);
            if (!item || !item->dict()) continue;
            findings.push_back(itemFinding(folder, path, name, *item, home, apps, mounts));
        }
    }
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.title < b.title; });
    return findings;
}

}  // namespace brimvale::StartupScanner
