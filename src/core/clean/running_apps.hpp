#pragma once

// The applications running now, which of them holds a finding, and asking one to quit. An
// application is a process of this user whose program lies in a folder ending in ".app".

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "model/records.hpp"

namespace brimvale::RunningApps {

struct App {
    std::string name;                     // display name
    std::string path;                     // the bundle's standardised path
    std::optional<std::string> bundleID;  // when the bundle has one

    bool operator==(const App&) const = default;
};

using Identifier = std::function<std::optional<std::string>(const std::string& bundlePath)>;

// The bundle identifier in a bundle's Info.plist, or nothing.
std::optional<std::string> bundleIdentifier(const std::string& bundlePath);

// The nearest folder ending in ".app" that encloses a program, or nothing.
std::optional<std::string> bundleOf(std::string_view executable);

// The applications running now, one entry per distinct application, in the order of the
// process table.
std::vector<App> current();

// The bundle path of the application that owns a finding, where owning matters: only for actions
// that remove files in place, and not when every path lies on another disk or in a personal folder.
std::optional<std::string> owner(const Finding& finding, std::string_view home);

// The running application at a bundle's path, else one with the bundle's identifier.
std::optional<App> runningAt(const std::string& bundle, const std::vector<App>& running,
                             const Identifier& identifier = bundleIdentifier);

// The running application that keeps a finding from being cleaned: `runningAt` of its owner.
std::optional<App> blocking(const Finding& finding, const std::vector<App>& running, std::string_view home,
                            const Identifier& identifier = bundleIdentifier);

// The outcome of a finding left alone because its owner is open.
CleanOutcome skipped(const Finding& finding, const App& app);

// How `quit` tells and spends time (seconds).
struct Clock {
    std::function<double()> now;
    std::function<void(double seconds)> pause;

    static Clock real();  // the monotonic clock and a real sleep
};

// Asks every running copy of the application (at `path`, or with `bundleID` when one is given) to
// quit and waits up to `waiting` seconds, looking again every quarter of a second. True when none
// is left running. Blocking: the caller runs it off the thread that draws the window.
bool quit(const std::string& path, const std::optional<std::string>& bundleID, double waiting,
          const Clock& clock = Clock::real());

}  // namespace brimvale::RunningApps

template <>
struct std::hash<brimvale::RunningApps::App> {
    std::size_t operator()(const brimvale::RunningApps::App& app) const noexcept;
};
