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
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/door.hpp"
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

// Asked through the door: a folder of the search path on a disk that does not answer holds no tool.
bool isExecutableFile(const std::string& path) {
    return platform::Door::readWith<bool>(path,
                                          [path]() -> std::optional<bool> {
                                              struct stat st {};
                                              if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                                                  ::access(path.c_str(), X_OK) != 0)
                                                  return std::nullopt;
                                              return true;
                                          })
        .has_value();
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

// It may still end some day; reap it then so that no zombie stays behind.
void reapLater(pid_t pid) {
    try {
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    } catch (const std::exception&) {
        // No thread to spare, or no memory for one: the zombie stays until this process ends.
    }
}

// A program started after its caller stopped waiting for it.
void endUnwanted(pid_t pid) {
    ::kill(pid, SIGKILL);
    reapLater(pid);
}

// What a start came to, shared by the caller and the start, which may outlive it.
struct Started {
    std::mutex lock;  // guards what follows
    bool abandoned = false;
    pid_t pid = -1;
    int error = 0;
};

// Starts `executable` with standard input from the null device and the output into the given
// descriptors; true once it is known whether it started (see `into`). A start that ends after
// its caller went on ends the program it started.
std::optional<bool> start(Started& into, const std::string& executable,
                          const std::vector<std::string>& arguments, const std::optional<std::string>& cwd,
                          std::vector<std::string> env, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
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

    std::string program = executable;
    std::vector<char*> argv, envp;
    argv.push_back(program.data());
    for (size_t i = 1; i < arguments.size(); ++i) argv.push_back(const_cast<char*>(arguments[i].c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    bool abandoned = false;
    {
        std::lock_guard guard(into.lock);
        abandoned = into.abandoned;
        if (!abandoned) {
            into.pid = error == 0 ? pid : -1;
            into.error = error;
        }
    }
    if (abandoned && error == 0) endUnwanted(pid);
    return true;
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

    // Shared with the start below, which may outlive this call.
    auto out = std::make_shared<Pipe>();
    auto err = std::make_shared<Pipe>();
    if (!out->open() || !err->open()) {
        // A tool left unasked for want of descriptors or memory is no tool that failed.
        Shortage::note(errno);
        result.status = kCannotStart;
        result.stderr = std::strerror(errno);
        return result;
    }
    if (cwd && !platform::Door::answers(*cwd)) {
        result.status = kCannotStart;
        result.stderr = *cwd + " cannot be read";
        return result;
    }

    // The start reads the program (and enters `cwd`), and this thread waits until the program
    // runs: through the door, a program on a disk that stops answering is left behind there, and a
    // start that comes through after all is ended at once.
    auto started = std::make_shared<Started>();
    const bool tried =
        platform::Door::readWith<bool>(*executable, [started, out, err, executable = *executable, arguments,
                                                     cwd,
                                                     env = childEnvironment(
                                                         SystemLocations::current().searchPathText(),
                                                         environment)] {
            return start(*started, executable, arguments, cwd, env, out->write, err->write);
        }).has_value();
    pid_t pid = -1;
    int spawnError = 0;
    {
        std::lock_guard guard(started->lock);
        started->abandoned = !tried;
        pid = started->pid;
        spawnError = started->error;
    }
    if (!tried) {
        if (pid > 0) endUnwanted(pid);
        result.status = kCannotStart;
        result.stderr = "the disk holding " + *executable + " did not answer";
        return result;
    }
    out->closeWrite();
    err->closeWrite();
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
        if (outOpen) fds[count++] = {out->read, POLLIN, 0};
        if (errOpen) fds[count++] = {err->read, POLLIN, 0};
        const bool waitingForExit = !exited && phase != Phase::abandoned;
        if (waitingForExit && pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
        double wait = std::max(0.0, (waitingForExit ? deadline : drainUntil) - monotonicSeconds());
        if (!exited && pidfd < 0) wait = std::min(wait, 0.02);  // no pidfd: look for the exit now and then
        const int ms = static_cast<int>(std::min(wait * 1000 + 1, 60'000.0));
        ::poll(fds, count, ms);
        if (outOpen) outOpen = drain(out->read, outBytes);
        if (errOpen) errOpen = drain(err->read, errBytes);
        if (!exited) reap();
    }
    if (pidfd >= 0) ::close(pidfd);

    if (exited) {
        result.status = WIFEXITED(wstatus)     ? WEXITSTATUS(wstatus)
                        : WIFSIGNALED(wstatus) ? WTERMSIG(wstatus)
                                               : 0;
    } else {
        result.status = kStillRunning;
        reapLater(pid);
    }
    // After an exit, a stream still held open (by something the child started) is not trusted as
    // complete and comes back empty; a child that would not die gives what was read.
    if (!outOpen || !exited) result.stdout = Text::repairUtf8(outBytes);
    if (!errOpen || !exited) result.stderr = Text::repairUtf8(errBytes);
    return result;
}

}  // namespace brimvale::Shell
