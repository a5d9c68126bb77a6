#include "platform/door.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/mount_gate.hpp"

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
    std::mutex lock;                      // guards what follows
    std::vector<std::string> leftBehind;  // one path per place given up on
    std::vector<std::string> given;       // the places given up on: mounts, or paths without a gate

    bool givenUp(const std::string& path) {
        std::lock_guard guard(lock);
        for (const std::string& place : given)
            if (path == place || (path.starts_with(place) && (place == "/" || path[place.size()] == '/')))
                return true;
        return false;
    }

    void giveUp(const std::string& path, bool wholeMount) {
        const std::string place = gate && wholeMount ? gate->mountHolding(path) : path;
        std::lock_guard guard(lock);
        for (const std::string& known : given)
            if (known == place) return;
        given.push_back(place);
        leftBehind.push_back(path);
    }
};

std::mutex stateLock;
std::shared_ptr<State> installed;  // guarded by stateLock

std::shared_ptr<State> current() {
    std::lock_guard guard(stateLock);
    return installed;
}

std::mutex recorderLock;
std::function<void(const std::string&)> recorder;  // guarded by recorderLock

void record(const std::string& path) {
    std::lock_guard guard(recorderLock);
    if (recorder) recorder(path);
}

// One read behind the watchdog, shared by the door thread running it and the caller waiting.
struct Job {
    std::function<void()> body;
    std::atomic<std::int64_t> lastProgress{0};
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;  // guarded by lock
    std::exception_ptr failure;
};

thread_local Job* running = nullptr;  // the job this door thread runs

void run(Job& job) {
    running = &job;
    try {
        job.body();
    } catch (...) {
        job.failure = std::current_exception();
    }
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
            run(*job);
            job.reset();
            guard.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable work_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::size_t idle_ = 0;
};

Workers& workers() {
    // Never destroyed: a thread left behind may come back while the process exits.
    static Workers* all = new Workers;
    return *all;
}

std::optional<struct stat> statWith(const std::string& path, bool follow) {
    return readWith<struct stat>(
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
    std::lock_guard guard(stateLock);
    previous_ = std::move(installed);
    installed = std::move(state);
}

Scope::~Scope() {
    std::lock_guard guard(stateLock);
    installed = std::static_pointer_cast<State>(std::move(previous_));
}

std::vector<std::string> leftBehind() {
    const std::shared_ptr<State> state = current();
    if (!state) return {};
    std::lock_guard guard(state->lock);
    return state->leftBehind;
}

bool asks(const MountGate& gate) {
    const std::shared_ptr<State> state = current();
    return state && state->gate.get() == &gate;
}

bool answers(const std::string& path) {
    return readWith<bool>(path, [] { return std::optional(true); }).has_value();
}

void progress() {
    if (running) running->lastProgress = nowTicks();
}

namespace detail {

namespace {

bool watch(const std::shared_ptr<State>& state, const std::string& path, std::function<void()> body,
           bool wholeMount) {
    if (!state || running) {
        body();
        progress();
        return true;
    }
    auto job = std::make_shared<Job>();
    job->body = std::move(body);
    job->lastProgress = nowTicks();
    if (!workers().submit(job)) {  // no thread to be had: read here, unwatched
        job->body();
        return true;
    }
    const auto deadline =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(state->deadline));
    std::unique_lock guard(job->lock);
    while (!job->done) {
        const Clock::time_point due = Clock::time_point(Clock::duration(job->lastProgress.load())) + deadline;
        if (Clock::now() >= due) {
            guard.unlock();
            state->giveUp(path, wholeMount);
            return false;
        }
        job->changed.wait_until(guard, due);
    }
    if (job->failure) std::rethrow_exception(job->failure);
    return true;
}

}  // namespace

bool runWatched(const std::string& path, std::function<void()> body) {
    const std::shared_ptr<State> state = current();
    if (state && state->givenUp(path)) return false;
    return watch(state, path, std::move(body), false);
}

void runGuarded(const std::string& path, std::function<void()> body) {
    record(path);
    const std::shared_ptr<State> state = current();
    if (!state) return body();
    if (state->givenUp(path)) return;
    std::shared_ptr<MountGate> gate = state->gate;
    // The gate's own look along the way is a read as well: it stands behind the watchdog too.
    watch(
        state, path,
        [gate, path, body = std::move(body)] {
            if (!gate || gate->answers(path)) body();
        },
        true);
}

}  // namespace detail

std::optional<struct stat> stat(const std::string& path) {
    return statWith(path, true);
}

std::optional<struct stat> lstat(const std::string& path) {
    return statWith(path, false);
}

bool exists(const std::string& path) {
    return lstat(path).has_value();
}

bool isFolder(const std::string& path) {
    const std::optional<struct stat> st = stat(path);
    return st && S_ISDIR(st->st_mode);
}

bool accessible(const std::string& path, int mode) {
    return readWith<bool>(path,
                          [path, mode]() -> std::optional<bool> {
                              if (::access(path.c_str(), mode) != 0) return std::nullopt;
                              return true;
                          })
        .has_value();
}

std::optional<std::string> linkTarget(const std::string& path) {
    return readWith<std::string>(path, [path] { return Files::linkTarget(path); });
}

std::optional<std::string> realPath(const std::string& path) {
    return readWith<std::string>(path, [path]() -> std::optional<std::string> {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (!resolved) return std::nullopt;
        return std::string(resolved.get());
    });
}

std::vector<std::string> list(const std::string& folder) {
    return readWith<std::vector<std::string>>(folder, [folder] { return std::optional(Files::list(folder)); })
        .value_or(std::vector<std::string>{});
}

std::vector<std::string> listSorted(const std::string& folder) {
    return readWith<std::vector<std::string>>(folder,
                                              [folder] { return std::optional(Files::listSorted(folder)); })
        .value_or(std::vector<std::string>{});
}

std::optional<std::string> read(const std::string& path, std::int64_t maxBytes, Files::Links links) {
    return readWith<std::string>(path,
                                 [path, maxBytes, links] { return Files::read(path, maxBytes, links); });
}

UniqueFd openRegular(const std::string& path, Files::Links links) {
    // A shared slot: a descriptor opened after its caller gave up is closed with the read.
    auto fd = readWith<std::shared_ptr<UniqueFd>>(
        path, [path, links]() -> std::optional<std::shared_ptr<UniqueFd>> {
            auto held = std::make_shared<UniqueFd>(Files::openRegular(path, links));
            if (!*held) return std::nullopt;
            return held;
        });
    return fd ? std::move(**fd) : UniqueFd();
}

UniqueFd open(const std::string& path, int flags) {
    auto fd = readWith<std::shared_ptr<UniqueFd>>(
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
