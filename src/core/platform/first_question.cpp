#include "platform/first_question.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "platform/door.hpp"
#include "util/shortage.hpp"

namespace brimvale::platform::FirstQuestion {

namespace {

using Clock = std::chrono::steady_clock;

// A child left to itself: the path it was asked first, when it last answered.
struct Left {
    pid_t child;
    std::string path;
    Clock::time_point heard;
};

struct Registry {
    std::mutex lock;
    std::vector<Left> left;
    std::map<std::string, Clock::time_point, std::less<>> answered;  // when each mount last answered
};

// A disk that answered this lately is taken as answering still, without another child: callers
// that ask for every path (the home folder's) cost no process each.
constexpr auto kFresh = std::chrono::seconds(5);

Registry& registry() {
    // Never destroyed: a question may end while the process exits.
    static Registry* shared = new Registry;
    return *shared;
}

// At the program's end, a child still waiting goes too where a signal can end its wait.
void endLeft() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    for (const Left& left : r.left) ::kill(left.child, SIGKILL);
}

void leave(pid_t child, const std::string& path, Clock::time_point heard) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (r.left.empty()) {
        static std::once_flag registered;
        std::call_once(registered, [] {
            std::atexit(endLeft);
            std::at_quick_exit(endLeft);
        });
    }
    r.left.push_back({child, path, heard});
}

// Whether a child left earlier still waits on `path` and has not answered for `silence` seconds:
// the disk is silent still.
bool stillSilent(const std::string& path, double silence) {
    const Clock::time_point since =
        Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(silence));
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return std::any_of(r.left.begin(), r.left.end(),
                       [&](const Left& left) { return left.path == path && left.heard <= since; });
}

// Everything inherited but `channel` closed, so that the child holds no output, no file and no
// folder of the program's open while it waits; the channel becomes descriptor 0.
void keepOnly(int channel) {
    if (channel != 0 && ::dup2(channel, 0) != 0) ::_exit(1);
    if (::syscall(SYS_close_range, 1U, ~0U, 0U) != 0)
        for (int fd = 1; fd < (1 << 16); ++fd) ::close(fd);
    // Nor a working folder: one on another disk would keep that disk busy.
    if (::chdir("/") != 0) ::_exit(1);
}

bool sendAll(const Reply& reply) {
    const char* at = reinterpret_cast<const char*>(&reply);
    std::size_t rest = sizeof reply;
    while (rest > 0) {
        const ssize_t n = ::write(0, at, rest);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        rest -= static_cast<std::size_t>(n);
    }
    return true;
}

// The folder at `path` opened to be read, or -1 with the error in `reply`.
int openFolder(const char* path, Reply& reply) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) reply.error = errno;
    return fd;
}

// The child: system calls only, on what the parent prepared (a child of a process with threads may
// take no lock another thread held, the allocator's included).
[[noreturn]] void askInChild(int channel, const std::vector<Step>& steps) {
    keepOnly(channel);
    // One request to the disk a step, as near as can be: each answer is heard on its own.
    int opened = -1;
    for (const Step& step : steps) {
        Reply reply;
        const char* path = step.path.c_str();
        switch (step.ask) {
            case Ask::stat:
                if (::stat(path, &reply.st) != 0) reply.error = errno;
                break;
            case Ask::open:
                if (opened >= 0) ::close(opened);
                opened = openFolder(path, reply);
                break;
            case Ask::listing:
                if (const int fd = opened >= 0 ? std::exchange(opened, -1) : openFolder(path, reply);
                    fd >= 0) {
                    alignas(8) char entries[4096];
                    if (::syscall(SYS_getdents64, fd, entries, sizeof entries) < 0) reply.error = errno;
                    ::close(fd);
                }
                break;
            case Ask::capacity:
                if (::statfs(path, &reply.fs) != 0) reply.error = errno;
                break;
            case Ask::label:
                if (const int fd = openFolder(path, reply); fd >= 0) {
                    if (::ioctl(fd, FS_IOC_GETFSLABEL, reply.label) != 0) reply.error = errno;
                    reply.label[FSLABEL_MAX] = '\0';
                    ::close(fd);
                }
                break;
        }
        if (!sendAll(reply)) break;
    }
    ::_exit(0);
}

// Reads one reply from `fd` within `silence` seconds; false at the end of the answers or when the
// silence was too long.
bool receive(int fd, Reply& reply, double silence) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(silence);
    char* at = reinterpret_cast<char*>(&reply);
    std::size_t rest = sizeof reply;
    while (rest > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // Waiting on the child is no silent disk for a watchdog over this thread: the child holds the
        // wait, and its silence is measured here.
        Door::progress();
        pollfd in{fd, POLLIN, 0};
        const int ready = ::poll(&in, 1, static_cast<int>(std::min<long long>(left.count() + 1, 500)));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd, at, rest);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        rest -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Answers ask(const std::vector<Step>& steps, double silence) {
    reapEnded();
    Answers answers;
    if (steps.empty()) {
        answers.complete = true;
        return answers;
    }
    // A disk silent for longer already is not asked again: it keeps one child waiting.
    if (stillSilent(steps.front().path, silence)) {
        answers.started = true;
        return answers;
    }
    answers.replies.reserve(steps.size());
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        Shortage::note(errno);
        if (errno != EMFILE && errno != ENFILE) Shortage::memoryFailed();
        return answers;
    }
    // Not fork(): the handlers it runs in the child may allocate or lock.
    const pid_t child = ::_Fork();
    if (child == 0) askInChild(channel[1], steps);
    ::close(channel[1]);
    if (child < 0) {
        // Unasked is not silent: what the caller leaves out for it is lost to a shortage.
        Shortage::memoryFailed();
        ::close(channel[0]);
        return answers;
    }
    answers.started = true;
    Clock::time_point heard = Clock::now();
    for (Reply reply; answers.replies.size() < steps.size() && receive(channel[0], reply, silence);) {
        answers.replies.push_back(reply);
        heard = Clock::now();
    }
    answers.complete = answers.replies.size() == steps.size();
    ::close(channel[0]);
    // A child that went silent is left waiting, never waited for; one that answered has ended or
    // is about to.
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) != child)
        leave(child, answers.complete ? std::string() : steps.front().path, heard);
    return answers;
}

bool failsItself(int error) {
    if (error == EMFILE || error == ENFILE || error == ENOMEM) {
        Shortage::note(error);
        return false;
    }
    return error != 0 && error != ENOENT && error != ENOTDIR && error != EACCES && error != EPERM &&
           error != ELOOP && error != EINTR && error != EAGAIN;
}

bool answersAsReadsWill(const std::string& mountPoint, double silence) {
    Registry& r = registry();
    {
        std::lock_guard guard(r.lock);
        if (const auto at = r.answered.find(mountPoint);
            at != r.answered.end() && Clock::now() - at->second < kFresh)
            return true;
    }
    const Answers answers =
        ask({{Ask::stat, mountPoint}, {Ask::open, mountPoint}, {Ask::listing, mountPoint}}, silence);
    if (!answers.complete) return false;
    for (const Reply& reply : answers.replies)
        if (failsItself(reply.error)) return false;
    std::lock_guard guard(r.lock);
    r.answered.insert_or_assign(mountPoint, Clock::now());
    return true;
}

void reapEnded() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    std::erase_if(r.left, [](const Left& left) {
        const pid_t child = left.child;
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        return done == child || (done < 0 && errno == ECHILD);
    });
}

}  // namespace brimvale::platform::FirstQuestion
