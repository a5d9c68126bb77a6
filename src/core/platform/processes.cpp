/*
 * Lists one user's running processes from /proc, pairing each pid and executable path with a pidfd
 * through which signals are later sent. The pidfd stays tied to the process it was opened for, so
 * a signal cannot reach a later process that was given the same number. Processes may end at any
 * point during the listing, so an entry whose details cannot be read is passed over.
 */
#include "platform/processes.hpp"

#include <dirent.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "util/files.hpp"

namespace brimvale::platform {

namespace {

struct Status {
    char state = '?';
    uid_t uid = 0;  // real user id
};

std::optional<Status> readStatus(const std::string& folder) {
    const std::optional<std::string> text = Files::read(folder + "/status", 1 << 16);
    if (!text) return std::nullopt;
    Status status;
    bool haveState = false, haveUid = false;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("State:")) {
            std::istringstream fields(line.substr(6));
            haveState = static_cast<bool>(fields >> status.state);
        } else if (line.starts_with("Uid:")) {
            std::istringstream fields(line.substr(4));
            unsigned long uid = 0;
            // The line holds the real, effective, saved and filesystem ids in that order. From
            // "1000 0 0 0" this takes 1000, so a setuid program counts for the user who started
            // it.
            haveUid = static_cast<bool>(fields >> uid);
            status.uid = static_cast<uid_t>(uid);
        }
    }
    // Without this check a missing Uid line would leave the default 0 and pass for root.
    if (!haveState || !haveUid) return std::nullopt;
    return status;
}

std::optional<std::string> readExecutable(const std::string& folder) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink((folder + "/exe").c_str(), target.data(), target.size());
    // A result that fills the whole buffer may have been cut short, so it is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    // The kernel adds this suffix once the file is unlinked: "/opt/app (deleted)" becomes
    // "/opt/app".
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    if (target.empty() || target.front() != '/') return std::nullopt;
    return target;
}

bool numeric(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

}  // namespace

bool Process::signal(int number) const {
    if (!handle) return false;
    return ::syscall(SYS_pidfd_send_signal, handle.get(), number, nullptr, 0) == 0;
}

std::vector<Process> userProcesses(uid_t uid) {
    const std::string proc = "/proc";
    std::vector<Process> out;
    DIR* dir = ::opendir(proc.c_str());
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
        if (!numeric(entry->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        // Held first: what is read below belongs to this process, or the handle's process is gone.
        UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        // Only a process that is already gone is skipped here. After any other failure it is still
        // listed, but its signal() returns false.
        if (!handle && errno == ESRCH) continue;
        const std::string folder = proc + "/" + entry->d_name;
        const std::optional<Status> status = readStatus(folder);
        // Z has exited and awaits its parent, X is dead.
        if (!status || status->uid != uid || status->state == 'Z' || status->state == 'X') continue;
        std::optional<std::string> executable = readExecutable(folder);
        if (!executable) continue;
        out.push_back(Process{pid, std::move(*executable), std::move(handle)});
    }
    ::closedir(dir);
    return out;
}

}  // namespace brimvale::platform
