/*
 * Forks the test program and reports how each child fared, through a pipe and its exit status in
 * the one case and by status alone in the other. Children leave through `_exit`, so the parent's
 * exit handlers and unflushed streams are not run a second time. Every child forked is also
 * reaped, and waits cut short by a signal are repeated.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace brimvale::test {

namespace {

// Apart from 0 and 1, with which a child ends after its work.
constexpr int kUnset = 3;  // the child's status when it could not be set up

bool writeAll(int fd, const std::string& text) {
    // A pipe may take less than asked: if 4 of 10 bytes go out, the next round writes the
    // remaining 6 from offset 4.
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += std::size_t(n);
    }
    return true;
}

bool writeProcFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && writeAll(fd, text);
    if (fd >= 0) ::close(fd);
    return written;
}

// A user namespace of the calling process's own, mapping its user and group to themselves, whose
// inotify watches are limited to `watches`.
bool ownUserNamespace(int watches) {
    // Read before `unshare`: in the new namespace the ids show as the overflow id until they are
    // mapped. An unprivileged process must also deny `setgroups` before the kernel accepts its
    // group map.
    const std::string uid = std::to_string(::getuid());
    const std::string gid = std::to_string(::getgid());
    return ::unshare(CLONE_NEWUSER) == 0 && writeProcFile("/proc/self/setgroups", "deny") &&
           writeProcFile("/proc/self/uid_map", uid + " " + uid + " 1") &&
           writeProcFile("/proc/self/gid_map", gid + " " + gid + " 1") &&
           writeProcFile("/proc/sys/user/max_inotify_watches", std::to_string(watches));
}

}  // namespace

std::optional<std::string> inChild(const std::function<std::string()>& work, const ChildSetting& setting) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        // The user goes last, since after `setuid` the child has no right left to change its
        // groups.
        if (setting.user &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*setting.user) != 0 || ::setuid(*setting.user) != 0))
            ::_exit(kUnset);
        if (setting.inotifyWatches && !ownUserNamespace(*setting.inotifyWatches)) ::_exit(kUnset);
        // Lowered after the other steps, which may still open files; the pipe, open already, stays
        // usable under any limit.
        if (setting.openFiles) {
            const rlimit limit{*setting.openFiles, *setting.openFiles};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(kUnset);
        }
        ::_exit(writeAll(pipe[1], work()) ? 0 : 1);
    }
    ::close(pipe[1]);
    if (pid < 0) {
        ::close(pipe[0]);
        return std::nullopt;
    }
    std::string report;
    char buffer[4096];
    // Read to the end before waiting: a report larger than the pipe's buffer would otherwise block
    // the child in its write and the parent in `waitpid`.
    for (;;) {
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(buffer, std::size_t(n));
    }
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 11 after reporting "x" gives "x(the child died of signal 11)"; only
    // status 3 gives nothing.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kUnset) return std::nullopt;
    if (WIFSIGNALED(status))
        return report + "(the child died of signal " + std::to_string(WTERMSIG(status)) + ")";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return report + "(the child ended with status " + std::to_string(WEXITSTATUS(status)) + ")";
    return report;
}

// The children block reading a pipe to which nobody writes. Its end comes when the last write end
// closes, so each child first closes its own copy and the parent's close releases them.
bool inChildrenTogether(int count, const std::function<bool(int child)>& work) {
    int start[2];
    if (::pipe2(start, O_CLOEXEC) != 0) return false;
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            char go = 0;
            while (::read(start[0], &go, 1) < 0 && errno == EINTR) {
            }
            ::_exit(work(i) ? 0 : 1);
        }
        if (pid > 0) children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);  // every child's read ends at once
    // A failed fork makes the answer false, as with 3 children of 4, but those that started are
    // still released and reaped.
    bool all = static_cast<int>(children.size()) == count;
    for (const pid_t pid : children) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return all;
}

}  // namespace brimvale::test
