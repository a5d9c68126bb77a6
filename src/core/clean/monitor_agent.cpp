#include "clean/monitor_agent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "clean/clean_support.hpp"
#include "model/format.hpp"
#include "platform/file_ops.hpp"
#include "platform/shell.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::MonitorAgent {

namespace {

std::optional<std::string> unitFolder(const std::optional<std::string>& home) {
    if (!home || home->size() < 2 || home->front() != '/') return std::nullopt;
    return *home + "/.config/systemd/user";
}

std::optional<std::string> unitPath(const std::optional<std::string>& home, const char* suffix) {
    const std::optional<std::string> folder = unitFolder(home);
    if (!folder) return std::nullopt;
    return *folder + "/" + label + suffix;
}

bool exists(const std::optional<std::string>& file) {
    struct stat st {};
    return file && ::lstat(file->c_str(), &st) == 0;
}

Shell::Output systemctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"systemctl", "--user"});
    return Shell::run(arguments, kTimeout);
}

// What the user service manager's failure says: that none answered, and what systemctl said.
std::string managerUnanswered(const std::vector<std::string>& step, const Shell::Output& ran) {
    if (ran.status == Shell::kNotInstalled)
        return "No user service manager answered: systemctl is not installed.";
    std::string command = "systemctl --user";
    for (const std::string& word : step) command += " " + word;
    if (ran.timedOut) return "No user service manager answered: " + command + " did not finish.";
    return "No user service manager answered: " + command + " failed (" + CleanSupport::toolDetail(ran) +
           ").";
}

// systemd refuses to start a program whose path holds a quote, a backslash or a control
// character, and reads only absolute, normalised paths in valid UTF-8.
bool startable(const std::string& executable) {
    if (executable.size() < 2 || executable.front() != '/' || Paths::standardize(executable) != executable)
        return false;
    if (Text::repairUtf8(executable) != executable) return false;
    for (unsigned char c : executable)
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
    return true;
}

// The program path as one quoted word of a unit file: "%" starts a specifier there, so it is
// doubled. ("$" is taken literally in the program's path, so it stays as it is.)
std::string quoted(const std::string& executable) {
    std::string out = "\"";
    for (char c : executable) {
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// The unit folder, made where it is missing (0700, as a user's configuration folders are); what was
// made is in the answer's `created`. The user's own layout may use links up to the deepest folder
// that exists (~/.config often is one); below it, nothing is a link.
platform::HeldFolder makeUnitFolder(const std::string& folder) {
    std::string existing = folder, below;
    struct stat st {};
    while (::stat(existing.c_str(), &st) != 0 && errno == ENOENT && existing.size() > 1) {
        const std::string name(Paths::lastComponent(existing));
        below = below.empty() ? name : name + "/" + below;
        existing = std::string(Paths::parent(existing));
    }
    return platform::openBelow(existing, below, 0700);
}

void stopAndRemove(const std::optional<std::string>& home) {
    systemctl({"disable", "--now", std::string(label) + ".timer"});
    for (const char* suffix : {".timer", ".service"})
        if (const std::optional<std::string> file = unitPath(home, suffix)) ::unlink(file->c_str());
    systemctl({"daemon-reload"});
}

}  // namespace

std::optional<std::string> path(const std::optional<std::string>& home) {
    return unitPath(home, ".timer");
}

std::optional<std::string> servicePath(const std::optional<std::string>& home) {
    return unitPath(home, ".service");
}

bool isInstalled(const std::optional<std::string>& home) {
    return exists(path(home));
}

std::optional<Units> units(const std::string& executable, bool weekly) {
    if (!startable(executable)) return std::nullopt;
    Units units;
    units.service =
        "[Unit]\n"
        "Description=Brimvale background check\n"
        "\n"
        "[Service]\n"
        "Type=oneshot\n"
        "ExecStart=" +
        quoted(executable) +
        " --background-check\n"
        "Nice=10\n"
        "IOSchedulingClass=idle\n";
    units.timer = std::string(
                      "[Unit]\n"
                      "Description=Brimvale background check schedule\n"
                      "\n"
                      "[Timer]\n"
                      "OnCalendar=") +
                  (weekly ? "Mon *-*-* 13:10:00" : "*-*-* 13:10:00") +
                  "\n"
                  "Persistent=true\n"
                  "\n"
                  "[Install]\n"
                  "WantedBy=timers.target\n";
    return units;
}

Installed install(const std::string& executable, bool weekly, const std::optional<std::string>& home) {
    const std::optional<std::string> folder = unitFolder(home);
    if (!folder) return {"There is no home folder to hold the background agent."};
    uninstall(home);
    const std::optional<Units> written = units(executable, weekly);
    if (!written) return {"systemd cannot start Brimvale from where it is: " + executable + "."};
    // A failed install leaves nothing: its unit files, and the folders it made for them, go again.
    const platform::HeldFolder made = makeUnitFolder(*folder);
    if (made.error != 0) {
        platform::removeCreated(made);
        return {"The background agent's folder " + *folder +
                " could not be made: " + platform::errorText(made.error) + "."};
    }
    const std::string service = *servicePath(home), timer = *path(home);
    errno = 0;
    if (!Files::writeAtomically(service, written->service) ||
        !Files::writeAtomically(timer, written->timer)) {
        const int error = errno;
        ::unlink(service.c_str());
        ::unlink(timer.c_str());
        platform::removeCreated(made);
        return {"The background agent could not be written in " + *folder +
                (error != 0 ? ": " + platform::errorText(error) : std::string()) + "."};
    }
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"daemon-reload"},
          std::vector<std::string>{"enable", "--now", std::string(label) + ".timer"}}) {
        const Shell::Output ran = systemctl(step);
        if (ran.ok()) continue;
        stopAndRemove(home);
        platform::removeCreated(made);
        return {managerUnanswered(step, ran)};
    }
    return {};
}

void uninstall(const std::optional<std::string>& home) {
    if (exists(path(home)) || exists(servicePath(home))) stopAndRemove(home);
}

std::optional<Warning> warning(std::int64_t free, int thresholdGB, std::int64_t safeBytes,
                               const std::optional<Preset>& preset) {
    const std::int64_t limit = static_cast<std::int64_t>(thresholdGB) * 1'000'000'000;
    if (free >= limit) return std::nullopt;
    std::string body = "Under your " + std::to_string(thresholdGB) + " GB limit. ";
    if (preset && preset->bytes > 0)
        body += "Your selection \"" + preset->name + "\" would free " + Format::bytes(preset->bytes) + ".";
    else
        body += Format::bytes(safeBytes) + " of caches and build products can go safely.";
    return Warning{Format::bytes(free) + " free on this Mac", std::move(body)};
}

}  // namespace brimvale::MonitorAgent
