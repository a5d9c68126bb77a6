#include "platform/mount_gate.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/door.hpp"
#include "platform/first_question.hpp"
#include "platform/mounts.hpp"
#include "util/files.hpp"
#include "util/first_failure.hpp"
#include "util/shortage.hpp"

namespace brimvale::platform {

namespace {

// As many links as the system follows on one path before it gives up (ELOOP).
constexpr int kLinkHops = 40;

// The components of `path` put before what is still to be walked, in order.
void prepend(std::deque<std::string>& rest, std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at) pieces.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    rest.insert(rest.begin(), pieces.begin(), pieces.end());
}

// A component that is not a plain name: ".", ".." or empty.
bool plainlySpelled(std::string_view path) {
    for (std::size_t at = 1; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view name = path.substr(at, slash - at);
        if (name.empty() || name == "." || name == "..") return false;
        at = slash + 1;
    }
    return true;
}

}  // namespace

MountGate::MountGate() : MountGate(mountPoints(), askAsReadsWill, Door::times().probe) {
    apart_ = true;
    std::vector<MountEntry> table = readMountInfo(kThreadMountInfo);
    if (table.empty()) table = readMountInfo(kMountInfo);
    localMounts_ = platform::localAllTheWay(table);
}

MountGate::~MountGate() {
    for (const auto& [point, fd] : localRoots_) ::close(fd);
}

bool MountGate::localAllTheWay(const std::string& path) const {
    if (localMounts_.empty() || path.size() < 2 || !path.starts_with('/') || !plainlySpelled(path))
        return false;
    if (isMountPoint(path)) return false;
    const std::string below = path + "/";
    const auto next = std::lower_bound(mountPoints_.begin(), mountPoints_.end(), below);
    if (next != mountPoints_.end() && next->starts_with(below)) return false;
    const std::string holding = mountHolding(path);
    if (!localMounts_.contains(holding)) return false;
    int rootFd = -1;
    {
        constexpr std::size_t kMostHeld = 16;
        const std::lock_guard guard(rootsLock_);
        if (const auto root = localRoots_.find(holding); root != localRoots_.end()) {
            rootFd = root->second;
        } else if (localRoots_.size() < kMostHeld) {
            // Every mount on the way to it is local: looking it up waits on no other disk.
            rootFd = ::open(holding.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (rootFd < 0) return false;
            localRoots_.emplace(holding, rootFd);
        } else {
            return false;
        }
    }
    const std::string within = path.substr(holding == "/" ? 1 : holding.size() + 1);
    // The kernel walks the way on that disk alone: a link, a mount (one the table does not know
    // yet included) or ".." ends the walk with an error instead of being followed.
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;  // without O_NOFOLLOW, a link at the end fails as well
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd, within.c_str(), &how, sizeof how);
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return true;
    }
    // Nothing there, found on that disk: the read stops at the same place.
    return errno == ENOENT || errno == ENOTDIR;
}

namespace {

// A failure that says the file system itself is failing, not that one name is missing or closed
// to this user.
[[noreturn]] void failing(const std::string& mountPoint) {
    throw std::system_error(errno, std::generic_category(), mountPoint);
}

}  // namespace

void MountGate::askAsReadsWill(const std::string& mountPoint) {
    struct stat st {};
    if (::stat(mountPoint.c_str(), &st) != 0) {
        if (FirstQuestion::failsItself(errno)) failing(mountPoint);
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (FirstQuestion::failsItself(errno)) failing(mountPoint);
        return;
    }
    // One batch of entries is all a listing needs to have begun.
    alignas(8) char entries[4096];
    const long listed = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
    const int error = errno;
    ::close(fd);
    if (listed < 0 && FirstQuestion::failsItself(error)) {
        errno = error;
        failing(mountPoint);
    }
}

void MountGate::ask(const std::vector<std::string>& points) {
    // What a question throws (memory running out) is thrown here once all are joined: out of a
    // thread's own function, it would end the process.
    FirstFailure failure;
    {
        std::vector<std::jthread> asking;
        for (const std::string& point : points) {
            if (!isMountPoint(point)) continue;
            try {
                asking.emplace_back([this, point, &failure] {
                    try {
                        (void)answered(point);
                    } catch (...) {
                        failure.keep();
                    }
                });
            } catch (const std::system_error&) {
                (void)answered(point);
            }
        }
    }
    failure.rethrow();
}

std::string MountGate::mountHolding(const std::string& path) const {
    if (!path.starts_with('/')) return "/";
    for (std::string at = path; !at.empty() && at != "/"; at.resize(at.rfind('/')))
        if (isMountPoint(at)) return at;
    return "/";
}

MountGate::MountGate(std::vector<std::string> mountPoints, Question question, double seconds)
    : mountPoints_(std::move(mountPoints)), question_(std::move(question)), seconds_(seconds) {
    std::sort(mountPoints_.begin(), mountPoints_.end());
    mountPoints_.erase(std::unique(mountPoints_.begin(), mountPoints_.end()), mountPoints_.end());
}

bool MountGate::isMountPoint(std::string_view path) const {
    return std::binary_search(mountPoints_.begin(), mountPoints_.end(), path, std::less<>());
}

bool MountGate::answeredOnThread(const std::string& mountPoint) {
    // The question holds copies only: it may be left behind, still waiting.
    // A question that fails is answered, but by a disk that cannot be read: silent too.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    // Built one member at a time: an allocation failing inside a braced list of probes
    // would have this compiler destroy what it never finished.
    std::vector<Probe> probes(1);
    // A key of its own: the volume listing asks the same mount another question.
    probes.front().key = "gate:" + mountPoint;
    probes.front().ask = [question = question_, mountPoint, failed] {
        try {
            question(mountPoint);
        } catch (...) {
            *failed = true;
        }
    };
    probes.front().joins = true;
    return answeredWithin(std::move(probes), seconds_).front() && !*failed;
}

bool MountGate::answered(const std::string& mountPoint) {
    std::promise<bool> promise;
    std::shared_future<bool> answer;
    bool mine = false;
    {
        std::lock_guard guard(lock_);
        auto [at, fresh] = asked_.try_emplace(mountPoint);
        if (fresh) {
            at->second = promise.get_future().share();
            mine = true;
        }
        answer = at->second;
    }
    if (mine) {
        bool ok = false;
        try {
            // A disk not local all the way is first asked apart, by a child process, once a scan:
            // only a disk that answered is asked by the program's threads.
            ok = apart_ && !localMounts_.contains(mountPoint)
                     ? FirstQuestion::answersAsReadsWill(mountPoint, seconds_)
                     : answeredOnThread(mountPoint);
        } catch (...) {
        }
        // The answer is given before anything that may throw: a promise that goes unanswered
        // allocates the error its waiters get, in its destructor.
        promise.set_value(ok);
        if (!ok) {
            std::lock_guard guard(lock_);
            silent_.insert(mountPoint);
        }
    }
    // Waiting for another thread's question is no silent disk for a watchdog over this thread: that
    // question's own patience counts.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) Door::progress();
    return answer.get();
}

bool MountGate::answersAt(const std::string& folder, dev_t device) {
    std::optional<bool> known;
    {
        std::lock_guard guard(lock_);
        if (const auto at = devices_.find(device); at != devices_.end()) known = at->second;
    }
    // Asked without the lock: concurrent walks meeting one new device may each ask it once.
    const bool ok = known ? *known : answered(folder);
    std::lock_guard guard(lock_);
    devices_.emplace(device, ok);
    // Each place a silent disk was met is named, the same disk bound elsewhere too.
    if (!ok && !isMountPoint(folder)) {
        silent_.insert(folder);
        learntSilent_.insert(folder);
        anyLearntSilent_ = true;
    }
    return ok;
}

bool MountGate::learntSilent(std::string_view path) const {
    if (!anyLearntSilent_) return false;
    std::lock_guard guard(lock_);
    return learntSilent_.contains(path);
}

std::string MountGate::Reach::mount() const {
    std::lock_guard guard(lock_);
    return mount_;
}

bool MountGate::Reach::enter(const std::string& mount) {
    {
        std::lock_guard guard(lock_);
        mount_ = mount;
    }
    return !refuses_ || !refuses_(mount);
}

std::pair<std::string_view, MountGate::Way> MountGate::knownFolder(std::string_view path) const {
    std::shared_lock guard(knownLock_);
    if (known_.empty()) return {};
    for (std::size_t end = path.size(); end > 0 && end != std::string_view::npos;
         end = path.rfind('/', end - 1)) {
        const std::string_view folder = path.substr(0, end);
        if (const auto at = known_.find(folder); at != known_.end()) return {folder, at->second};
    }
    return {};
}

void MountGate::know(const std::string& folder, Way way) {
    std::lock_guard guard(knownLock_);
    known_.try_emplace(folder, std::move(way));
}

bool MountGate::absent(std::string_view path) const {
    if (!anyAbsent_) return false;
    std::shared_lock guard(knownLock_);
    for (std::size_t end = path.size(); end > 0 && end != std::string_view::npos;
         end = path.rfind('/', end - 1))
        if (absent_.contains(path.substr(0, end))) return true;
    return false;
}

void MountGate::foundFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || !plainlySpelled(path)) return;
    const std::optional<Way> above = way(std::string_view(path).substr(0, slash));
    if (!above) return;
    know(path, {isMountPoint(path) ? path : above->mount, above->real + path.substr(slash), above->linkEnd});
}

std::optional<MountGate::Way> MountGate::way(std::string_view path) const {
    std::shared_lock guard(knownLock_);
    if (const auto at = known_.find(path); at != known_.end()) return at->second;
    return std::nullopt;
}

std::optional<std::string> MountGate::silentMount(const std::string& path, Reach* reach, Last last) {
    if (!path.starts_with('/')) return std::nullopt;
    if (isMountPoint("/") && !answered("/")) return std::string("/");
    if (absent(path)) return std::nullopt;  // the read finds nothing either
    auto [known, way] = knownFolder(path);
    std::string done = std::move(way.real);  // the real path walked so far; "" stands for "/"
    std::string mount = known.empty() ? mountHolding("/") : std::move(way.mount);
    std::size_t linkEnd = way.linkEnd;
    if (reach && !reach->enter(mount)) return mount;
    // Takes the mount reached now; false when the look may not go on there.
    auto enter = [&](std::string holding) {
        if (holding == mount) return true;
        mount = std::move(holding);
        return !reach || reach->enter(mount);
    };
    std::deque<std::string> rest;
    prepend(rest, std::string_view(path).substr(known.size()));
    // The path's own components still to walk are the last `ownLeft` of `rest`: a link's target
    // goes before them. `spelled` is the path's own start walked so far, as the path spells it.
    std::size_t ownLeft = rest.size();
    std::string spelled(known);
    bool plain = true;  // `spelled` has no "." or ".." component
    int hops = 0;
    while (!rest.empty()) {
        const bool own = rest.size() == ownLeft;
        const std::string name = std::move(rest.front());
        rest.pop_front();
        if (own) {
            --ownLeft;
            spelled += '/';
            spelled += name;
            plain = plain && name != "." && name != "..";
        }
        if (name == ".") continue;
        if (name == "..") {
            done.resize(done.empty() ? 0 : done.rfind('/'));
            if (!enter(mountHolding(done.empty() ? "/" : done))) return mount;
            continue;
        }
        std::string next = done + "/" + name;
        // Entered before it is asked: a look that stops answering in the question waits on it.
        if (isMountPoint(next)) {
            if (!enter(next) || !answered(next)) return next;
        }
        if (learntSilent(next)) return next;
        // What a read takes as itself asks only the mounts on its way: its own entry is the read's.
        if (own && ownLeft == 0 && last == Last::asItself) return std::nullopt;
        struct stat st {};
        const int looked = ::lstat(next.c_str(), &st);
        const int error = errno;
        Door::progress();  // an answer, on a slow disk too
        if (looked != 0) {
            // Nothing there to read further; and nothing at or below that spelling this scan.
            if (own && plain && (error == ENOENT || error == ENOTDIR)) {
                std::lock_guard guard(knownLock_);
                absent_.insert(spelled);
                anyAbsent_ = true;
            }
            return std::nullopt;
        }
        if (S_ISLNK(st.st_mode)) {
            const std::optional<std::string> target = Files::linkTarget(next);
            if (!target || ++hops > kLinkHops) return std::nullopt;  // the read fails at once as well
            linkEnd = spelled.size();
            if (target->starts_with('/')) {
                done.clear();
                if (!enter(mountHolding("/"))) return mount;
            }
            prepend(rest, *target);
            continue;
        }
        done = std::move(next);
        // The path's own start, walked to its end: that spelling leads here from now on.
        if (plain && rest.size() == ownLeft && S_ISDIR(st.st_mode)) know(spelled, {mount, done, linkEnd});
    }
    return std::nullopt;
}

std::optional<std::string> MountGate::newMountHolding(const std::string& path) const {
    if (!path.starts_with('/')) return std::nullopt;
    std::vector<std::string> now = mountPoints();
    std::sort(now.begin(), now.end());
    for (std::string at = path; !at.empty() && at != "/"; at.resize(at.rfind('/'))) {
        if (!std::binary_search(now.begin(), now.end(), at)) continue;
        if (isMountPoint(at)) return std::nullopt;
        return at;
    }
    return std::nullopt;
}

std::vector<std::string> MountGate::silent() const {
    std::lock_guard guard(lock_);
    return {silent_.begin(), silent_.end()};
}

std::vector<std::string> MountGate::mountPointsIn(const std::string& folder) const {
    const std::optional<Way> known = way(folder);
    std::string real = known ? known->real : folder;
    if (real != "/") real += '/';
    std::vector<std::string> names;
    for (auto at = std::lower_bound(mountPoints_.begin(), mountPoints_.end(), real);
         at != mountPoints_.end() && at->starts_with(real); ++at)
        if (at->size() > real.size() && at->find('/', real.size()) == std::string::npos)
            names.push_back(at->substr(real.size()));
    return names;
}

std::vector<std::string> MountGate::mountPointsBelow(const std::string& folder) const {
    // Where a look has walked is not resolved again: that would ask each folder on the way once
    // more. A folder that is no link lies where its parent's way and its name say.
    std::optional<std::string> real;
    if (const std::optional<Way> known = way(folder)) {
        real = known->real;
    } else if (const std::size_t slash = folder.rfind('/'); slash != std::string::npos && slash > 0) {
        struct stat st {};
        if (const std::optional<Way> above = way(std::string_view(folder).substr(0, slash));
            above && ::lstat(folder.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
            real = above->real + folder.substr(slash);
    }
    if (real) return platform::mountPointsBelow(folder, real->empty() ? "/" : *real, mountPoints_);
    return platform::mountPointsBelow(folder, mountPoints_);
}

}  // namespace brimvale::platform
