#include "platform/door.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/mount_gate.hpp"
#include "platform/waits.hpp"
#include "platform/window_thread.hpp"
#include "util/read_budget.hpp"
#include "util/shortage.hpp"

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
    std::shared_ptr<const std::atomic<bool>> cancelled;  // the scan's, when it has one
    std::mutex lock;                                     // guards what follows
    std::vector<Left> left;                              // one for each place given up on, in order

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
    std::function<std::optional<struct stat>()> look = [ path, follow ]() -> std::optional<struct stat> {
        struct stat st {};
        if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
        return st;
    };
    if (follow) return readPath<struct stat>(path, std::move(look));
    std::optional<struct stat> st = readItself<struct stat>(path, std::move(look));
    // A folder looked at as itself is one the gate need not look at again on the way below it.
    if (st && S_ISDIR(st->st_mode) && scope && scope->gate) scope->gate->foundFolder(path);
    return st;
}

// The names in a folder opened as itself; nothing when `folder` may be a link (or names no folder),
// and no names when it cannot be listed.
std::optional<std::vector<std::string>> namesOfItself(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return std::nullopt;
        Shortage::note(errno);
        return std::vector<std::string>{};
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        Shortage::note(errno);
        ::close(fd);
        return std::vector<std::string>{};
    }
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        names.emplace_back(d->d_name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

Times times() {
    return {probeSeconds.load(), readerSeconds.load()};
}

void setTimes(Times t) {
    probeSeconds = t.probe;
    readerSeconds = t.reader;
}

Scope::Scope(std::shared_ptr<MountGate> gate, double deadline,
             std::shared_ptr<const std::atomic<bool>> cancelled) {
    auto state = std::make_shared<State>();
    state->gate = std::move(gate);
    state->deadline = deadline;
    state->cancelled = std::move(cancelled);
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

bool cancelled() {
    const State* state = scope.get();
    return state && state->cancelled && state->cancelled->load(std::memory_order_relaxed);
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
    if (state && (cancelled() || state->givenUp(path))) return false;
    return watch(state, path, std::move(body), nullptr);
}

namespace {

// What a read reaches: all its path leads to, links followed; its path alone, a link at its end
// followed; or its path as itself.
enum class Reads { beyond, path, itself };

void guarded(const std::string& path, std::function<void()> body, Reads reads) {
    platform::WindowThread::check("Door::read");
    record(path);
    const std::shared_ptr<State> state = scope;
    if (!state) return body();
    if (cancelled() || state->givenUp(path)) return;
    std::shared_ptr<MountGate> gate = state->gate;
    if (!gate) return (void)watch(state, path, std::move(body), nullptr);
    if (gate->absent(path)) return;
    if (reads != Reads::beyond && gate->localAllTheWay(path)) return body();
    // The gate's own look along the way is a read as well: it stands behind the watchdog too, and
    // tells it which disk the read reached (a link may lead to another one than its path names).
    auto reach = std::make_shared<MountGate::Reach>(
        [state](const std::string& mount) { return state->givenUp(mount); });
    const MountGate::Last last =
        reads == Reads::itself ? MountGate::Last::asItself : MountGate::Last::followed;
    watch(
        state, path,
        [gate, reach, path, last, body = std::move(body)] {
            if (!gate->silentMount(path, reach.get(), last)) body();
        },
        reach);
}

}  // namespace

void runGuarded(const std::string& path, std::function<void()> body) {
    guarded(path, std::move(body), Reads::beyond);
}

void runPath(const std::string& path, std::function<void()> body) {
    guarded(path, std::move(body), Reads::path);
}

void runItself(const std::string& path, std::function<void()> body) {
    guarded(path, std::move(body), Reads::itself);
}

}  // namespace detail

std::optional<struct stat> stat(const std::string& path) {
    // Looked at as itself first: only a link needs the gate's look at where it leads.
    std::optional<struct stat> st = statWith(path, false);
    if (!st || !S_ISLNK(st->st_mode)) return st;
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
    return readItself<std::string>(path, [path] { return Files::linkTarget(path); });
}

std::optional<std::string> realPath(const std::string& path) {
    platform::WindowThread::check("Door::realPath");
    return readPath<std::string>(path, [path]() -> std::optional<std::string> {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
        if (!resolved) return std::nullopt;
        return std::string(resolved.get());
    });
}

std::optional<std::size_t> linksUpTo(const std::string& folder) {
    platform::WindowThread::check("Door::linksUpTo");
    const std::shared_ptr<State> state = scope;
    std::shared_ptr<MountGate> gate = state ? state->gate : nullptr;
    if (gate)
        return readWith<std::size_t>(folder, [gate, folder]() -> std::optional<std::size_t> {
            const std::optional<MountGate::Way> way = gate->way(folder);
            if (!way) return std::nullopt;
            return way->linkEnd;
        });
    // No gate keeps what it saw: each folder on the way is looked at here.
    if (!folder.starts_with('/')) return std::nullopt;
    std::size_t linkEnd = 0;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        const std::string_view name = std::string_view(prefix).substr(prefix.rfind('/') + 1);
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        const std::optional<struct stat> looked = lstat(prefix);
        if (!looked) return std::nullopt;
        if (S_ISLNK(looked->st_mode)) {
            if (!isFolder(prefix)) return std::nullopt;
            linkEnd = prefix.size();
        } else if (!S_ISDIR(looked->st_mode)) {
            return std::nullopt;
        }
        if (slash == std::string::npos) return linkEnd;
    }
}

std::optional<std::vector<std::string>> listing(const std::string& folder) {
    // Opened as itself first: only a link needs the gate's look at where it leads.
    using Names = std::optional<std::vector<std::string>>;  // nothing where a link may lie
    const std::optional<Names> itself =
        readItself<Names>(folder, [folder] { return std::optional<Names>(namesOfItself(folder)); });
    if (!itself) return std::nullopt;
    if (*itself) return **itself;
    return readPath<std::vector<std::string>>(folder,
                                              [folder] { return std::optional(Files::list(folder)); });
}

std::vector<std::string> list(const std::string& folder) {
    return listing(folder).value_or(std::vector<std::string>{});
}

std::optional<std::vector<Entry>> entries(const std::string& folder,
                                          const std::vector<std::string>& passedBy) {
    platform::WindowThread::check("Door::entries");
    const auto opened = [folder](bool itself) {
        return UniqueFd(::open(folder.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (itself ? O_NOFOLLOW : 0)));
    };
    // A mount point in the folder is looked at only once its disk has answered the gate: a look at
    // one asks that disk.
    std::shared_ptr<MountGate> gate = scope ? scope->gate : nullptr;
    std::vector<std::string> mounted = gate ? gate->mountPointsIn(folder) : std::vector<std::string>{};
    std::erase_if(mounted, [&](const std::string& name) {
        return std::find(passedBy.begin(), passedBy.end(), name) != passedBy.end();
    });
    std::function<std::optional<std::vector<Entry>>(int)> looked =
        [folder, passedBy, gate, mounted](int fd) -> std::optional<std::vector<Entry>> {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            Shortage::note(errno);
            ::close(fd);
            return std::vector<Entry>{};
        }
        std::vector<Entry> out;
        while (const dirent* d = ::readdir(dir)) {
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
            if (std::find(passedBy.begin(), passedBy.end(), d->d_name) != passedBy.end()) continue;
            if (std::find(mounted.begin(), mounted.end(), d->d_name) != mounted.end() &&
                !gate->answers(folder + "/" + d->d_name))
                continue;
            Entry entry{d->d_name, {}};
            const bool found = ::fstatat(fd, d->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) == 0;
            progress();
            if (found) out.push_back(std::move(entry));
        }
        ::closedir(dir);
        return out;
    };
    // Opened as itself first: only a link needs the gate's look at where it leads.
    std::optional<std::vector<Entry>> found =
        readItself<std::vector<Entry>>(folder, [opened, looked]() -> std::optional<std::vector<Entry>> {
            UniqueFd fd = opened(true);
            if (!fd) {
                if (errno == ELOOP || errno == ENOTDIR) return std::nullopt;
                Shortage::note(errno);
                return std::vector<Entry>{};
            }
            return looked(fd.release());
        });
    if (!found)
        found = readPath<std::vector<Entry>>(folder, [opened, looked]() -> std::optional<std::vector<Entry>> {
            UniqueFd fd = opened(false);
            if (!fd) return std::vector<Entry>{};
            return looked(fd.release());
        });
    return found;
}

std::vector<std::string> listSorted(const std::string& folder) {
    std::vector<std::string> names = list(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a read of `path` as itself failed for a link there, which a read that follows links
// then takes through the gate's look at where it leads.
bool linkThere(const std::string& path, Files::Links links) {
    if (links == Files::Links::refuse) return false;
    const std::optional<struct stat> st = lstat(path);
    return st && S_ISLNK(st->st_mode);
}

std::optional<std::string> read(const std::string& path, std::int64_t maxBytes, Files::Links links) {
    // Read as itself first: only a link needs the gate's look at where it leads.
    std::optional<std::string> bytes = readItself<std::string>(
        path, [path, maxBytes] { return Files::read(path, maxBytes, Files::Links::refuse); });
    if (bytes || !linkThere(path, links)) return bytes;
    return readPath<std::string>(path,
                                 [path, maxBytes, links] { return Files::read(path, maxBytes, links); });
}

// An open of `path` through the door: as itself when `itself`. A shared slot: a descriptor opened
// after its caller gave up is closed with the read.
UniqueFd openedThrough(const std::string& path, bool itself, std::function<UniqueFd()> opening) {
    std::function<std::optional<std::shared_ptr<UniqueFd>>()> held =
        [opening = std::move(opening)]() -> std::optional<std::shared_ptr<UniqueFd>> {
        auto fd = std::make_shared<UniqueFd>(opening());
        if (!*fd) return std::nullopt;
        return fd;
    };
    auto fd = itself ? readItself<std::shared_ptr<UniqueFd>>(path, std::move(held))
                     : readPath<std::shared_ptr<UniqueFd>>(path, std::move(held));
    return fd ? std::move(**fd) : UniqueFd();
}

UniqueFd openRegular(const std::string& path, Files::Links links) {
    // Opened as itself first: only a link needs the gate's look at where it leads.
    UniqueFd fd = openedThrough(path, true,
                                [path] { return UniqueFd(Files::openRegular(path, Files::Links::refuse)); });
    if (fd || !linkThere(path, links)) return fd;
    return openedThrough(path, false, [path, links] { return UniqueFd(Files::openRegular(path, links)); });
}

UniqueFd open(const std::string& path, int flags) {
    return openedThrough(path, (flags & O_NOFOLLOW) != 0,
                         [path, flags] { return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC)); });
}

void setRecorder(std::function<void(const std::string& path)> r) {
    std::lock_guard guard(recorderLock);
    recorder = std::move(r);
}

}  // namespace brimvale::platform::Door
