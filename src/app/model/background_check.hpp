#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clean/monitor_agent.hpp"
#include "model/date.hpp"
#include "model/notifier.hpp"
#include "model/records.hpp"
#include "store/exclusions.hpp"
#include "store/settings.hpp"

namespace brimvale {

class ScanProgress;

namespace BackgroundCheck {

// What the check asks of the engine and the desktop; tests hand in fakes.
struct Services {
    std::function<ScanResult(ScanProgress&)> scan;
    std::function<bool()> hasFullDiskAccess;
    std::function<std::string()> supportDirectory;
    std::function<Date()> now;
    std::shared_ptr<Notifier> notifier;
    // How long the check waits for the notification service before it goes on without it.
    std::chrono::milliseconds postLimit{20'000};

    static Services defaults();
};

inline constexpr const char* noAccessNote =
    "Skipped: Brimvale has no Full Disk Access. Switch it off and on again in System Settings > Privacy & "
    "Security.";

// The safe findings of the plan that the exclusions leave, by their `bytes`, a nested removal once.
std::int64_t safeBytes(const std::vector<Finding>& visible);
// The saved selection whose findings weigh the most (a later one only replaces it when heavier);
// none without saved selections.
std::optional<MonitorAgent::Preset> bestPreset(const Settings& settings, const std::vector<Finding>& visible);

// The scheduled check, on the calling thread, which must be able to run an event loop: scans
// (unless Full Disk Access is missing), saves a history entry, posts the low-space warning, and
// writes its date and note into the settings file, leaving every other field as the file has it.
// Returns the note; `unsaved`, when given, gets a sentence for each save that wrote nothing.
std::string check(const Services& services, std::vector<std::string>* unsaved = nullptr);

// The program's mode: `check` with the real services, the note printed on standard output, and
// the exit status 0; 1 when memory ran out or a save wrote nothing (said on standard error).
int run();

}  // namespace BackgroundCheck

}  // namespace brimvale
