#include "platform/shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "platform/system_locations.hpp"
#include "util/clock.hpp"
#include "util/shortage.hpp"
#include "util/text.hpp"

extern char** environ;

namespace brimvale::Shell {

namespace {

constexpr double kTermGrace = 2;    // after SIGTERM, before SIGKILL
constexpr double kKillGrace = 5;    // after SIGKILL, before giving up
constexpr double kReaderGrace = 2;  // after the exit, for the pipes to reach their end

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> childEnvironment(const std::string& searchPath, const Environment& changes) {
    static constexpr const char* kSet[] = {"PATH", "HOMEBREW_NO_AUTO_UPDATE", "HOMEBREW_NO_ANALYTICS",
                                           "HOMEBREW_NO_ENV_HINTS"};
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const char* s : kSet) replaced = replaced || name == s;
        for (const auto& change : changes) replaced = replaced || name == change.first;
        if (!replaced) env.emplace_back(entry);
    }
    env.push_back("PATH=" + searchPath);
    for (size_t i = 1; i < std::size(kSet); ++i) env.push_back(std::string(kSet[i]) + "=1");
    for (const auto& [name, value] : changes) {
        // PATH and the switches above stay as the runner sets them.
        bool fixed = false;
        for (const char* s : kSet) fixed = fixed || name == s;
        if (value && !fixed) env.push_back(name + "=" + *value);
    }
    return env;
}

struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        ::fcntl(read, F_SETFL, ::fcntl(read, F_GETFL) | O_NONBLOCK);
        return true;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    ~Pipe() {
        closeWrite();
        closeRead();
    }
};

// Reads what is available; false once the stream has reached its end (or failed).
bool drain(int fd, std::string& into) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

std::optional<std::string> which(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name[0] == '/') return isExecutableFile(name) ? std::optional(name) : std::nullopt;
    for (const auto& dir : SystemLocations::current().searchPath) {
        std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

Output run(const std::vector<std::string>& arguments, double timeout, const std::optional<std::string>& cwd,
           const Environment& environment) {
    Output result;
    auto executable = arguments.empty() ? std::nullopt : which(arguments[0]);
    if (!executable) {
        result.status = kNotInstalled;
        result.stderr = (arguments.empty() ? std::string() : arguments[0]) + " is not installed";
        return result;
    }

    Pipe out, err;
    if (!out.open() || !err.open()) {
        // A tool left unasked for want of descriptors or memory is no tool that failed.
        Shortage::note(errno);
        result.status = kCannotStart;
        result.stderr = std::strerror(errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    // A signal this process ignores or blocks (SIGPIPE, say) must not be passed on to the tool.
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env = childEnvironment(SystemLocations::current().searchPathText(), environment);
    std::vector<char*> argv, envp;
    argv.push_back(executable->data());
    for (size_t i = 1; i < arguments.size(); ++i) argv.push_back(const_cast<char*>(arguments[i].c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawnError =
        ::posix_spawn(&pid, executable->c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    out.closeWrite();
    err.closeWrite();
    if (spawnError != 0) {
        Shortage::note(spawnError);
        result.status = kCannotStart;
        result.stderr = std::strerror(spawnError);
        return result;
    }

    const int pidfd = pidfdOpen(pid);
    std::string outBytes, errBytes;
    bool outOpen = true, errOpen = true, exited = false;
    int wstatus = 0;
    enum class Phase { running, terminated, killed, abandoned } phase = Phase::running;
    double deadline = monotonicSeconds() + (std::isnan(timeout) ? 0.0 : timeout);
    // Once the child has exited, or would not die, the pipes get this long to reach their end.
    double drainUntil = std::numeric_limits<double>::infinity();

    auto reap = [&] {
        pid_t r;
        do r = ::waitpid(pid, &wstatus, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == pid) {
            exited = true;
            drainUntil = std::min(drainUntil, monotonicSeconds() + kReaderGrace);
        }
    };

    for (;;) {
        const double now = monotonicSeconds();
        if (!exited && phase != Phase::abandoned && now >= deadline) {
            switch (phase) {
                case Phase::running:
                    result.timedOut = true;
                    ::kill(pid, SIGTERM);
                    phase = Phase::terminated;
                    deadline = now + kTermGrace;
                    break;
                case Phase::terminated:
                    ::kill(pid, SIGKILL);
                    phase = Phase::killed;
                    deadline = now + kKillGrace;
                    break;
                default:
                    phase = Phase::abandoned;
                    drainUntil = now + kReaderGrace;
                    break;
            }
        }
        if ((exited || phase == Phase::abandoned) && ((!outOpen && !errOpen) || now >= drainUntil)) break;
        pollfd fds[3];
        nfds_t count = 0;
        if (outOpen) fds[count++] = {out.read, POLLIN, 0};
        if (errOpen) fds[count++] = {err.read, POLLIN, 0};
        const bool waitingForExit = !exited && phase != Phase::abandoned;
        if (waitingForExit && pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
        double wait = std::max(0.0, (waitingForExit ? deadline : drainUntil) - monotonicSeconds());
        if (!exited && pidfd < 0) wait = std::min(wait, 0.02);  // no pidfd: look for the exit now and then
        const int ms = static_cast<int>(std::min(wait * 1000 + 1, 60'000.0));
        ::poll(fds, count, ms);
        if (outOpen) outOpen = drain(out.read, outBytes);
        if (errOpen) errOpen = drain(err.read, errBytes);
        if (!exited) reap();
    }
    if (pidfd >= 0) ::close(pidfd);

    if (exited) {
        result.status = WIFEXITED(wstatus)     ? WEXITSTATUS(wstatus)
                        : WIFSIGNALED(wstatus) ? WTERMSIG(wstatus)
                                               : 0;
    } else {
        result.status = kStillRunning;
        // It may still end some day; reap it then so that no zombie stays behind.
        try {
            std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        } catch (const std::exception&) {
            // No thread to spare, or no memory for one: the zombie stays until this process ends.
        }
    }
    // After an exit, a stream still held open (by something the child started) is not trusted as
    // complete and comes back empty; a child that would not die gives what was read.
    if (!outOpen || !exited) result.stdout = Text::repairUtf8(outBytes);
    if (!errOpen || !exited) result.stderr = Text::repairUtf8(errBytes);
    return result;
}

}  // namespace brimvale::Shell
