#include "platform/first_question.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/door.hpp"
#include "platform/waits.hpp"
#include "util/shortage.hpp"

namespace brimvale::platform::FirstQuestion {

namespace {

using Clock = std::chrono::steady_clock;

// Every child not reaped yet, for what may take no lock: a signal handler and the program's end.
// A slot is emptied after its child has ended and before it is reaped, so an id found in a slot is
// never one the system has given to another process since.
constexpr std::size_t kSlots = 4096;
std::atomic<pid_t> slots[kSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

// False when every slot is taken: that child is still reaped and still killed at the end, only not
// by a signal.
bool holdSlot(pid_t child) noexcept {
    for (std::atomic<pid_t>& slot : slots) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, child)) return true;
    }
    return false;
}

void freeSlot(pid_t child) noexcept {
    for (std::atomic<pid_t>& slot : slots) {
        pid_t held = child;
        if (slot.compare_exchange_strong(held, 0)) return;
    }
}

void killChildren() noexcept {
    for (std::atomic<pid_t>& slot : slots)
        if (const pid_t child = slot.load(); child > 0) ::kill(child, SIGKILL);
}

// The signals that end a program and that it does not wait out: a kill, an interrupt, a hangup.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The process that set up the handler: a child forked from it leaves the slots, copies of its
// parent's, alone.
std::atomic<pid_t> handling{0};

extern "C" void onEndingSignal(int signal) {
    const int saved = errno;
    if (::getpid() == handling.load()) killChildren();
    // Then the program ends by the signal as it would have without us: its own action again, and
    // the signal sent once more (held until this handler returns).
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    ::raise(signal);
    errno = saved;
}

// One question's child from its start until it is reaped.
struct Question {
    pid_t child = 0;          // 0 while it is being made
    std::string disk;         // the path of its first step; "" once every step was answered
    Clock::time_point heard;  // when it started, or last answered a request or sent a reply
    bool left = false;        // nobody listens to it any more
};

struct Registry {
    std::mutex lock;
    std::list<Question> questions;
    std::map<std::string, Clock::time_point, std::less<>> answered;  // when each mount last answered
    bool reaping = false;  // a thread reaps the children left as they end
};

// A disk that answered this lately is taken as answering still, without another child: callers
// that ask for every path (the home folder's) cost no process each.
constexpr auto kFresh = std::chrono::seconds(5);
// How often a wait looks at its child, and a question at the one it waits for.
constexpr auto kLook = std::chrono::milliseconds(100);
// How often the children left are looked at, to be reaped once they end.
constexpr auto kReapEvery = std::chrono::milliseconds(250);

Registry& registry() {
    // Never destroyed: a question may end while the process exits.
    static Registry* shared = new Registry;
    return *shared;
}

Clock::duration span(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Whether `child` has ended; it is then reaped, after its slot is emptied. Under the registry's lock.
bool reapIfEnded(pid_t child) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != ECHILD) return false;
        freeSlot(child);  // reaped by someone else: the id is no longer ours
        return true;
    }
    if (info.si_pid != child) return false;
    freeSlot(child);
    ::waitpid(child, nullptr, WNOHANG);
    return true;
}

// Reaps the children left as they end, for as long as any is left.
void reapLeft() {
    Registry& r = registry();
    for (;;) {
        std::this_thread::sleep_for(kReapEvery);
        std::lock_guard guard(r.lock);
        std::erase_if(r.questions, [](const Question& q) { return q.left && reapIfEnded(q.child); });
        if (std::none_of(r.questions.begin(), r.questions.end(), [](const Question& q) { return q.left; })) {
            r.reaping = false;
            return;
        }
    }
}

// At the program's end, a child still there goes too, where a signal can end its wait: those
// without a slot as well, unless another thread holds the registry as the program ends.
void endLeft() {
    killChildren();
    Registry& r = registry();
    if (!r.lock.try_lock()) return;
    // Not reaped yet, so each id is still this process's child.
    for (const Question& q : r.questions)
        if (q.child > 0) ::kill(q.child, SIGKILL);
    r.lock.unlock();
}

// Leaves `question` to itself: reaped now when it has ended, else by the reaper once it does (or
// at the next question, with no thread to be had).
void leave(std::list<Question>::iterator question, bool complete) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (reapIfEnded(question->child)) {
        r.questions.erase(question);
        return;
    }
    question->left = true;
    if (complete) question->disk.clear();
    if (r.reaping) return;
    try {
        std::thread(reapLeft).detach();
        r.reaping = true;
    } catch (...) {  // no thread to be had: the next question reaps
    }
}

enum class Turn { ours, silent };

// One child at a time for each disk: while another question's child still waits on `disk`, this
// question waits with it, its silence counted from that child's last answer, and asks only once that
// child is done. A disk silent for good so keeps one child however often it is asked. When the turn
// is ours, `question` is this question's place in the registry.
Turn awaitTurn(const std::string& disk, double silence, std::list<Question>::iterator& question) {
    Registry& r = registry();
    for (;;) {
        {
            std::lock_guard guard(r.lock);
            const auto other = std::find_if(r.questions.begin(), r.questions.end(),
                                            [&](const Question& q) { return q.disk == disk; });
            if (other == r.questions.end()) {
                question = r.questions.insert(r.questions.end(), Question{0, disk, Clock::now()});
                return Turn::ours;
            }
            if (Clock::now() - other->heard >= span(silence)) return Turn::silent;
        }
        // Waiting for another question is no silent disk for a watchdog over this thread: that
        // silence is measured here.
        Door::progress();
        std::this_thread::sleep_for(kLook);
    }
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
[[noreturn]] void askInChild(int channel, const std::vector<Step>& steps, const sigset_t& mask) {
    // Ended by these signals as any process is, never by the parent's handler.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (const int signal : kEndingSignals) ::sigaction(signal, &plain, nullptr);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    keepOnly(channel);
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

// How the parent hears its child: each reply, and each request the child's disk answered (the
// child woke from one wait and went on to the next).
class Listener {
  public:
    Listener(pid_t child, std::list<Question>::iterator question)
        : child_(child),
          question_(question),
          sleeps_(Waits::look(child, child).value_or(Waits::Look{}).sleeps) {}

    // Reads one reply from `fd`; false at the end of the answers, or once the disk has answered
    // nothing for `silence` seconds.
    bool receive(int fd, Reply& reply, double silence) {
        char* at = reinterpret_cast<char*>(&reply);
        std::size_t rest = sizeof reply;
        while (rest > 0) {
            if (Clock::now() - heard() >= span(silence)) {
                // Its last answer may have come since it was last looked at.
                if (!wokeSince()) return false;
                continue;
            }
            // Waiting on the child is no silent disk for a watchdog over this thread: the child
            // holds the wait, and its silence is measured here.
            Door::progress();
            pollfd in{fd, POLLIN, 0};
            const int ready = ::poll(
                &in, 1,
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kLook).count()));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) {
                wokeSince();
                continue;
            }
            const ssize_t n = ::read(fd, at, rest);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += n;
            rest -= static_cast<std::size_t>(n);
            hear();
        }
        return true;
    }

  private:
    Clock::time_point heard() const {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        return question_->heard;
    }

    void hear() {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        question_->heard = Clock::now();
    }

    // Whether the child woke since it was last looked at (a request of its disk was answered), or
    // is ready to run (waiting for a processor, not for its disk).
    bool wokeSince() {
        const std::optional<Waits::Look> now = Waits::look(child_, child_);
        if (!now || (!now->runnable && now->sleeps == sleeps_)) return false;
        sleeps_ = now->sleeps;
        hear();
        return true;
    }

    const pid_t child_;
    const std::list<Question>::iterator question_;
    std::uint64_t sleeps_;
};

}  // namespace

Answers ask(const std::vector<Step>& steps, double silence) {
    reapEnded();
    Answers answers;
    if (steps.empty()) {
        answers.complete = true;
        return answers;
    }
    std::list<Question>::iterator question;
    if (awaitTurn(steps.front().path, silence, question) == Turn::silent) {
        answers.started = true;
        return answers;
    }
    auto forget = [&] {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        r.questions.erase(question);
    };
    answers.replies.reserve(steps.size());
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        Shortage::note(errno);
        if (errno != EMFILE && errno != ENFILE) Shortage::memoryFailed();
        forget();
        return answers;
    }
    {
        static std::once_flag registered;
        std::call_once(registered, [] {
            std::atexit(endLeft);
            std::at_quick_exit(endLeft);
        });
    }
    // No ending signal between the child's start and its slot: the handler would miss it.
    sigset_t ending;
    sigset_t before;
    sigemptyset(&ending);
    for (const int signal : kEndingSignals) sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, &before);
    // Not fork(): the handlers it runs in the child may allocate or lock.
    const pid_t child = ::_Fork();
    if (child == 0) askInChild(channel[1], steps, before);
    if (child > 0) holdSlot(child);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(channel[1]);
    if (child < 0) {
        // Unasked is not silent: what the caller leaves out for it is lost to a shortage.
        Shortage::memoryFailed();
        ::close(channel[0]);
        forget();
        return answers;
    }
    answers.started = true;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        question->child = child;
        question->heard = Clock::now();
    }
    Listener listener(child, question);
    for (Reply reply; answers.replies.size() < steps.size() && listener.receive(channel[0], reply, silence);)
        answers.replies.push_back(reply);
    answers.complete = answers.replies.size() == steps.size();
    ::close(channel[0]);
    // A child that went silent is left waiting, never waited for; one that answered has ended or
    // is about to.
    leave(question, answers.complete);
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
    std::erase_if(r.questions, [](const Question& q) { return q.left && reapIfEnded(q.child); });
}

void endChildrenOnSignals() {
    handling = ::getpid();
    for (const int signal : kEndingSignals) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) != 0) continue;
        // A signal the program was started to ignore (nohup) stays ignored.
        if (now.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = onEndingSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace brimvale::platform::FirstQuestion
