#pragma once

// The per-user agent that starts the desktop program with "--background-check" on a schedule: a
// pair of systemd user units (a one-shot service at low CPU and I/O priority, and its timer) in
// "~/.config/systemd/user", driven through `systemctl --user`. Also the wording of the low-space
// warning that the background check posts.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/home.hpp"

namespace brimvale::MonitorAgent {

inline constexpr const char* label = "dev.brimvale.monitor";
inline constexpr double kTimeout = 15;

// The timer file, whose presence means the agent is installed; nothing without a home folder.
std::optional<std::string> path(const std::optional<std::string>& home = platform::homeFolder());
// The service file beside it.
std::optional<std::string> servicePath(const std::optional<std::string>& home = platform::homeFolder());

bool isInstalled(const std::optional<std::string>& home = platform::homeFolder());

struct Units {
    std::string service;
    std::string timer;

    bool operator==(const Units&) const = default;
};

// The two unit files: daily at 13:10, or Mondays at 13:10 when weekly, caught up after the machine
// was off. Nothing for a program path that systemd cannot start: not absolute and standardised,
// or holding a quote, a backslash, a control character or bytes that are not UTF-8.
std::optional<Units> units(const std::string& executable, bool weekly);

// What an install did: true when the agent was written and started, else what failed, as a
// sentence for the user.
struct Installed {
    std::optional<std::string> failure;
    explicit operator bool() const { return !failure; }
};

// Replaces any earlier agent, writes both units and loads them. On any failure what was written is
// removed again, so the agent is either installed and loaded or not there at all.
Installed install(const std::string& executable, bool weekly,
                  const std::optional<std::string>& home = platform::homeFolder());

// Stops and removes the agent when it is there; reports nothing.
void uninstall(const std::optional<std::string>& home = platform::homeFolder());

struct Warning {
    std::string title;
    std::string body;

    bool operator==(const Warning&) const = default;
};

struct Preset {
    std::string name;
    std::int64_t bytes = 0;
};

// The low-space notification, or nothing while at least `thresholdGB` GB are free.
std::optional<Warning> warning(std::int64_t free, int thresholdGB, std::int64_t safeBytes,
                               const std::optional<Preset>& preset);

}  // namespace brimvale::MonitorAgent
