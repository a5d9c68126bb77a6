/*
 * Links processes to application bundles by walking up from each program's path to a folder ending
 * in ".app", then compares bundles by path first and by Info.plist identifier second. A caller
 * takes one snapshot with `current` and passes it to `blocking`, which finds a finding's owner and
 * looks it up there. `quit` uses no snapshot: it scans the process table afresh on every look, so
 * its answer reflects what runs at that moment. Nothing is kept between calls.
 */
#include "clean/running_apps.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include "platform/processes.hpp"
#include "platform/system_locations.hpp"
#include "scanners/bundle_info.hpp"
#include "util/hash.hpp"
#include "util/paths.hpp"

namespace brimvale::RunningApps {

namespace {

constexpr double kPoll = 0.25;

// The six personal folders, whose files belong to the user whichever application made them.
constexpr std::string_view kPersonal[] = {"Desktop", "Documents", "Downloads", "Movies", "Music", "Pictures"};

// An empty identifier counts as none; otherwise two unrelated bundles with empty ones would match
// each other.
std::optional<std::string> identifierIn(const std::optional<PlistValue>& info) {
    std::optional<std::string> id = info ? info->stringAt("CFBundleIdentifier") : std::nullopt;
    if (id && id->empty()) return std::nullopt;
    return id;
}

std::string displayName(const std::string& bundle, const std::optional<PlistValue>& info) {
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        std::optional<std::string> name = info ? info->stringAt(key) : std::nullopt;
        if (name && !name->empty()) return *name;
    }
    std::string name(Paths::lastComponent(bundle));
    for (std::size_t at; (at = name.find(".app")) != std::string::npos;) name.erase(at, 4);
    return name;
}

// The processes of the application at `target` or with `bundleID`, each held by its pidfd.
std::vector<platform::Process> matches(const std::string& target,
                                       const std::optional<std::string>& bundleID) {
    std::vector<platform::Process> found;
    // Identifiers read during this scan, by bundle path, so that an application with many
    // processes has its Info.plist read once. A bundle without an identifier is remembered too.
    std::map<std::string, std::optional<std::string>> identifiers;
    for (platform::Process& process : platform::userProcesses()) {
        const std::optional<std::string> bundle = bundleOf(process.executable);
        if (!bundle) continue;
        bool match = *bundle == target;
        if (!match && bundleID) {
            auto known = identifiers.find(*bundle);
            if (known == identifiers.end())
                known = identifiers.emplace(*bundle, bundleIdentifier(*bundle)).first;
            // `bundleID` holds a value here, so a bundle without an identifier cannot match.
            match = known->second == bundleID;
        }
        if (match) found.push_back(std::move(process));
    }
    return found;
}

}  // namespace

std::optional<std::string> bundleIdentifier(const std::string& bundlePath) {
    return identifierIn(BundleInfo::read(bundlePath));
}

std::optional<std::string> bundleOf(std::string_view executable) {
    const std::string path = Paths::standardize(executable);
    // Starts at the program's parent, so a program file itself named "x.app" is not taken for a
    // bundle, and stops before the root.
    for (std::string_view folder = Paths::parent(path); folder.size() > 1; folder = Paths::parent(folder)) {
        const std::string_view name = Paths::lastComponent(folder);
        // The size test leaves out a folder named just ".app".
        if (name.size() > 4 && name.ends_with(".app")) return std::string(folder);
    }
    return std::nullopt;
}

std::vector<App> current() {
    std::vector<App> apps;
    for (const platform::Process& process : platform::userProcesses()) {
        const std::optional<std::string> bundle = bundleOf(process.executable);
        if (!bundle) continue;
        const std::optional<PlistValue> info = BundleInfo::read(*bundle);
        App app{displayName(*bundle, info), *bundle, identifierIn(info)};
        // Several processes of one bundle give equal entries, and only the first is kept; a linear
        // search preserves the order.
        if (std::find(apps.begin(), apps.end(), app) == apps.end()) apps.push_back(std::move(app));
    }
    return apps;
}

std::optional<std::string> owner(const Finding& finding, std::string_view home) {
    switch (finding.action.kind) {
        case CleanAction::deleteContents:
        case CleanAction::delete_:
        case CleanAction::trash:
        case CleanAction::adminDelete:
            break;
        default:
            return std::nullopt;
    }
    std::optional<std::string> candidate = finding.app;
    // The application named in the finding wins; otherwise the id supplies it: "app:/opt/Foo.app"
    // gives "/opt/Foo.app".
    if (!candidate && finding.id.starts_with("app:")) candidate = finding.id.substr(4);
    if (!candidate) return std::nullopt;
    const std::string volumes = Paths::standardize(SystemLocations::current().volumes) + "/";
    // One path outside those places is enough for the owner to matter: with "<home>/Music/a" and
    // "<home>/.cache/b", the second returns the candidate. A finding without paths has no owner.
    for (const std::string& path : finding.paths) {
        bool elsewhere = path.starts_with(volumes);
        for (std::string_view folder : kPersonal)
            elsewhere = elsewhere || path.starts_with(std::string(home) + "/" + std::string(folder) + "/");
        if (!elsewhere) return candidate;
    }
    return std::nullopt;
}

std::optional<App> blocking(const Finding& finding, const std::vector<App>& running, std::string_view home,
                            const Identifier& identifier) {
    const std::optional<std::string> bundle = owner(finding, home);
    if (!bundle) return std::nullopt;
    return runningAt(*bundle, running, identifier);
}

std::optional<App> runningAt(const std::string& bundle, const std::vector<App>& running,
                             const Identifier& identifier) {
    // Paths are tried against the whole list before any identifier, so a copy at another path
    // listed earlier does not hide the exact one.
    const std::string path = Paths::standardize(bundle);
    for (const App& app : running)
        if (app.path == path) return app;
    // An empty `identifier` function limits the search to paths. Without the return below, a
    // missing identifier would equal that of any application that has none.
    const std::optional<std::string> id = identifier ? identifier(bundle) : std::nullopt;
    if (!id) return std::nullopt;
    for (const App& app : running)
        if (app.bundleID == id) return app;
    return std::nullopt;
}

CleanOutcome skipped(const Finding& finding, const App& app) {
    return CleanOutcome{finding.id,  finding.title,
                        false,       "Not removed: " + app.name + " is open. Quit it, then clean again.",
                        {},          std::nullopt,
                        std::nullopt};
}

Clock Clock::real() {
    return Clock{
        [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        },
        [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }};
}

bool quit(const std::string& path, const std::optional<std::string>& bundleID, double waiting,
          const Clock& clock) {
    const std::string target = Paths::standardize(path);
    const std::vector<platform::Process> running = matches(target, bundleID);
    if (running.empty()) return true;
    // The signal is sent once, to the processes found above. A copy started later is not asked,
    // but still counts as running in the looks below.
    for (const platform::Process& process : running) process.signal(SIGTERM);
    const double deadline = clock.now() + waiting;
    while (clock.now() < deadline) {
        clock.pause(kPoll);
        if (matches(target, bundleID).empty()) return true;
    }
    // A last look after the deadline, since the application may have ended since the previous one.
    // With `waiting` at 0 or less it is the only look after the signal.
    return matches(target, bundleID).empty();
}

}  // namespace brimvale::RunningApps

// Mixes the same three fields that the defaulted `==` compares, so equal applications hash alike;
// a field added to `App` may be left out here without breaking that.
std::size_t std::hash<brimvale::RunningApps::App>::operator()(
    const brimvale::RunningApps::App& app) const noexcept {
    std::size_t seed = std::hash<std::string>{}(app.name);
    brimvale::hashInto(seed, app.path);
    brimvale::hashInto(seed, app.bundleID);
    return seed;
}
