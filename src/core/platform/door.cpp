#include "platform/door.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/mount_gate.hpp"
#include "platform/waits.hpp"
#include "platform/window_thread.hpp"
#include "util/read_budget.hpp"

namespace brimvale::platform::Door {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowTicks() {
    return Clock::now().time_since_epoch().count();
}

std::atomic<double> probeSeconds{Times{}.probe};
std::atomic<double> readerSeconds{Times{}.reader};

// The door of one scan.
struct State {
    std::shared_ptr<MountGate> gate;
    double deadline = 0;
    std::mutex lock;         // guards what follows
    std::vector<Left> left;  // one for each place given up on, in order

    bool givenUp(std::string_view path) {
        std::lock_guard guard(lock);
        for (const Left& given : left) {
            const std::string& place = given.place;
            if (path == place || (path.starts_with(place) && (place == "/" || path[place.size()] == '/')))
                return true;
        }
        return false;
    }

    void giveUp(const std::string& place, bool wholeDisk) {
        std::lock_guard guard(lock);
        for (const Left& known : left)
            if (known.place == place) return;
        left.push_back({place, wholeDisk});
    }
};

// The scope this thread reads under: the one it made, or the one carried to it.
thread_local std::shared_ptr<State> scope;

std::mutex recorderLock;
std::function<void(const std::string&)> recorder;  // guarded by recorderLock

void record(const std::string& path) {
    std::lock_guard guard(recorderLock);
    if (recorder) recorder(path);
}

// One read behind the watchdog, shared by the door thread running it and the caller waiting.
struct Job {
    std::shared_ptr<State> state;
    std::function<void()> body;
    // What the read reserves of the readers' memory: written off when it is left behind.
    std::shared_ptr<ReadBudget::Owner> owner = ReadBudget::makeOwner();
    std::atomic<std::int64_t> lastProgress{0};
    // The threads reading for it (the door thread, and those its read started): a call may send a
    // disk several requests, and a thread that woke in between was answered.
    Waits::Threads threads;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;  // guarded by lock
    std::exception_ptr failure;
};

// The read this thread works for: the job a door thread runs, or the one carried to a thread it
// started.
thread_local std::shared_ptr<Job> running;

void run(const std::shared_ptr<Job>& held) {
    Job& job = *held;
    running = held;
    std::shared_ptr<State> outer = std::exchange(scope, job.state);
    try {
        const ReadBudget::Owning owning(job.owner);
        const Waits::Threads::Member reading(&job.threads);
        job.body();
    } catch (...) {
        job.failure = std::current_exception();
    }
    scope = std::move(outer);
    running = nullptr;
    std::lock_guard guard(job.lock);
    job.done = true;
    job.changed.notify_all();
}

// The door's threads: as many as reads were waiting at once, each kept for the next read. One left
// behind waits on its read for as long as that takes and is not counted meanwhile.
class Workers {
  public:
    // False when no thread could be had for a read that no idle thread can take.
    bool submit(const std::shared_ptr<Job>& job) {
        std::lock_guard guard(lock_);
        queue_.push_back(job);
        if (queue_.size() <= idle_) {
            work_.notify_one();
            return true;
        }
        try {
            std::thread([this] { serve(); }).detach();
            return true;
        } catch (...) {
            queue_.pop_back();
            return false;
        }
    }

  private:
    void serve() {
        std::unique_lock guard(lock_);
        for (;;) {
            ++idle_;
            work_.wait(guard, [this] { return !queue_.empty(); });
            --idle_;
            std::shared_ptr<Job> job = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            run(job);
            job.reset();
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable work_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::size_t idle_ = 0;
};

// Never destroyed: a thread left behind may come back while the process exits.
std::atomic<Workers*> allWorkers{nullptr};

Workers& workers() {
    static std::once_flag made;
    std::call_once(made, [] {
        allWorkers = new Workers;
        // A read waiting for its share of the readers' memory waits on other readers, not on a disk.
        ReadBudget::setWhileWaiting(&progress);
        // Each chunk a disk hands over is an answer: a slow disk is not a silent one.
        Files::setOnChunk(&progress);
        // A child made by fork has none of the threads the pool counts on (its conditions still
        // count their waiters): it starts a pool of its own, and the parent's is left alone.
        ::pthread_atfork(nullptr, nullptr, [] { allWorkers = new Workers; });
    });
    return *allWorkers;
}

std::optional<struct stat> statWith(const std::string& path, bool follow) {
    return readPath<struct stat>(
        path, [ path, follow ]() -> std::optional<struct stat> {
            struct stat st {};
            if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
            return st;
        });
}

}  // namespace

Times times() {
    return {probeSeconds.load(), readerSeconds.load()};
}

void setTimes(Times t) {
    probeSeconds = t.probe;
    readerSeconds = t.reader;
}

Scope::Scope(std::shared_ptr<MountGate> gate, double deadline) {
    auto state = std::make_shared<State>();
    state->gate = std::move(gate);
    state->deadline = deadline;
    previous_ = std::exchange(scope, std::move(state));
}

Scope::~Scope() {
    scope = std::static_pointer_cast<State>(std::move(previous_));
}

std::function<void()> carry(std::function<void()> body) {
    if (!scope) return body;
    // Within a watched read, the threads it starts work for it: their progress is its progress, and
    // what they reserve of the readers' memory is its to give back when it is left behind.
    return [state = scope, job = running, body = std::move(body)] {
        std::shared_ptr<State> outer = std::exchange(scope, state);
        std::shared_ptr<Job> outerJob = std::exchange(running, job);
        const auto restore = [&] {
            scope = std::move(outer);
            running = std::move(outerJob);
        };
        try {
            if (job) {
                const ReadBudget::Owning owning(job->owner);
                const Waits::Threads::Member reading(&job->threads);
                body();
            } else {
                body();
            }
        } catch (...) {
            restore();
            throw;
        }
        restore();
    };
}

std::vector<Left> leftBehind() {
    const std::shared_ptr<State> state = scope;
    if (!state) return {};
    std::lock_guard guard(state->lock);
    return state->left;
}

bool asks(const MountGate& gate) {
    return scope && scope->gate.get() == &gate;
}

bool answers(const std::string& path) {
    return readPath<bool>(path, [] { return std::optional(true); }).has_value();
}

void progress() {
    if (running) running->lastProgress = nowTicks();
}

namespace detail {

namespace {

// Runs `body` behind the watchdog; false when it was left behind. What is given up then is the disk
// that `reach` last reached, or without one (or without a gate to tell disks) the path itself.
bool watch(const std::shared_ptr<State>& state, const std::string& path, std::function<void()> body,
           const std::shared_ptr<MountGate::Reach>& reach) {
    if (!state || running) {
        body();
        progress();
        return true;
    }
    auto job = std::make_shared<Job>();
    job->state = state;
    job->body = std::move(body);
    job->lastProgress = nowTicks();
    if (!workers().submit(job)) {  // no thread to be had: read here, unwatched
        job->body();
        return true;
    }
    const auto deadline =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(state->deadline));
    // How often a read that takes long is looked at: silence is counted per request.
    constexpr auto kLookEvery = std::chrono::milliseconds(200);
    std::unique_lock guard(job->lock);
    while (!job->done) {
        const Clock::time_point due = Clock::time_point(Clock::duration(job->lastProgress.load())) + deadline;
        if (Clock::now() >= due && job->threads.answeredSince()) {
            job->lastProgress = nowTicks();
            continue;
        }
        if (Clock::now() >= due) {
            guard.unlock();
            ReadBudget::writeOff(*job->owner);
            if (reach && state->gate)
                // A mount made since the scan read the table is none the look could know of.
                state->giveUp(state->gate->newMountHolding(path).value_or(reach->mount()), true);
            else
                state->giveUp(path, false);
            return false;
        }
        if (job->changed.wait_until(guard, std::min(due, Clock::now() + kLookEvery)) ==
                std::cv_status::timeout &&
            job->threads.answeredSince())
            job->lastProgress = nowTicks();
    }
    if (job->failure) std::rethrow_exception(job->failure);
    return true;
}

}  // namespace

bool runWatched(const std::string& path, std::function<void()> body) {
    platform::WindowThread::check("Door::watched");
    const std::shared_ptr<State> state = scope;
    if (state && state->givenUp(path)) return false;
    return watch(state, path, std::move(body), nullptr);
}

namespace {

void guarded(const std::string& path, std::function<void()> body, bool pathAlone) {
    record(path);
    const std::shared_ptr<State> state = scope;
    if (!state) return body();
    if (state->givenUp(path)) return;
    std::shared_ptr<MountGate> gate = state->gate;
    if (!gate) return (void)watch(state, path, std::move(body), nullptr);
    if (pathAlone && gate->localAllTheWay(path)) return body();
    // The gate's own look along the way is a read as well: it stands behind the watchdog too, and
    // tells it which disk the read reached (a link may lead to another one than its path names).
    auto reach = std::make_shared<MountGate::Reach>(
        [state](const std::string& mount) { return state->givenUp(mount); });
    watch(
        state, path,
        [gate, reach, path, body = std::move(body)] {
            if (!gate->silentMount(path, reach.get())) body();
        },
        reach);
}

}  // namespace

void runGuarded(const std::string& path, std::function<void()> body) {
    platform::WindowThread::check("Door::readWith");
    guarded(path, std::move(body), false);
}

void runPath(const std::string& path, std::function<void()> body) {
    platform::WindowThread::check("Door::readPath");
    guarded(path, std::move(body), true);
}

}  // namespace detail

std::optional<struct stat> stat(const std::string& path) {
    platform::WindowThread::check("Door::stat");
    return statWith(path, true);
}

std::optional<struct stat> lstat(const std::string& path) {
    platform::WindowThread::check("Door::lstat");
    return statWith(path, false);
}

bool exists(const std::string& path) {
    platform::WindowThread::check("Door::exists");
    return lstat(path).has_value();
}

bool isFolder(const std::string& path) {
    platform::WindowThread::check("Door::isFolder");
    const std::optional<struct stat> st = stat(path);
    return st && S_ISDIR(st->st_mode);
}

bool accessible(const std::string& path, int mode) {
    platform::WindowThread::check("Door::accessible");
    return readPath<bool>(path,
                          [path, mode]() -> std::optional<bool> {
                              if (::access(path.c_str(), mode) != 0) return std::nullopt;
                              return true;
                          })
        .has_value();
}

std::optional<std::string> linkTarget(const std::string& path) {
    platform::WindowThread::check("Door::linkTarget");
    return readPath<std::string>(path, [path] { return Files::linkTarget(path); });
}

std::optional<std::string> realPath(const std::string& path) {
    platform::WindowThread::check("Door::realPath");
    return readPath<std::string>(path, [path]() -> std::optional<std::string> {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (!resolved) return std::nullopt;
        return std::string(resolved.get());
    });
}

std::vector<std::string> list(const std::string& folder) {
    platform::WindowThread::check("Door::list");
    return readPath<std::vector<std::string>>(folder, [folder] { return std::optional(Files::list(folder)); })
        .value_or(std::vector<std::string>{});
}

std::vector<std::string> listSorted(const std::string& folder) {
    platform::WindowThread::check("Door::listSorted");
    return readPath<std::vector<std::string>>(folder,
                                              [folder] { return std::optional(Files::listSorted(folder)); })
        .value_or(std::vector<std::string>{});
}

std::optional<std::string> read(const std::string& path, std::int64_t maxBytes, Files::Links links) {
    platform::WindowThread::check("Door::read");
    return readPath<std::string>(path,
                                 [path, maxBytes, links] { return Files::read(path, maxBytes, links); });
}

UniqueFd openRegular(const std::string& path, Files::Links links) {
    platform::WindowThread::check("Door::openRegular");
    // A shared slot: a descriptor opened after its caller gave up is closed with the read.
    auto fd = readPath<std::shared_ptr<UniqueFd>>(
        path, [path, links]() -> std::optional<std::shared_ptr<UniqueFd>> {
            auto held = std::make_shared<UniqueFd>(Files::openRegular(path, links));
            if (!*held) return std::nullopt;
            return held;
        });
    return fd ? std::move(**fd) : UniqueFd();
}

UniqueFd open(const std::string& path, int flags) {
    platform::WindowThread::check("Door::open");
    auto fd = readPath<std::shared_ptr<UniqueFd>>(
        path, [path, flags]() -> std::optional<std::shared_ptr<UniqueFd>> {
            auto held = std::make_shared<UniqueFd>(::open(path.c_str(), flags | O_CLOEXEC));
            if (!*held) return std::nullopt;
            return held;
        });
    return fd ? std::move(**fd) : UniqueFd();
}

void setRecorder(std::function<void(const std::string& path)> r) {
    std::lock_guard guard(recorderLock);
    recorder = std::move(r);
}

}  // namespace brimvale::platform::Door
