#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brimvale::Shell {

// Statuses made by the runner itself (others are the program's exit status or, for a program
// ended by a signal, the signal number).
inline constexpr int kNotInstalled = 127;
inline constexpr int kCannotStart = 126;
inline constexpr int kStillRunning = 137;

struct Output {
    int status = 0;
    std::string stdout;  // valid UTF-8, ill-formed bytes replaced
    std::string stderr;
    bool timedOut = false;

    bool ok() const { return status == 0 && !timedOut; }
};

// An absolute name when it is an executable file; any other name looked up in the search path of
// SystemLocations (never the inherited PATH).
std::optional<std::string> which(const std::string& name);

// Changes to a child's environment: a name with a value sets it, a name without one removes it.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs arguments[0] with the rest as its arguments, standard input from the null device, the
// inherited environment with PATH set to the search path and the HOMEBREW_NO_* switches set to "1",
// and then `environment` applied. Never throws; returns within timeout + 9 seconds at the most;
// every child is reaped.
Output run(const std::vector<std::string>& arguments, double timeout,
           const std::optional<std::string>& cwd = std::nullopt, const Environment& environment = {});

}  // namespace brimvale::Shell
