#include "clean/folder_stack.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace brimvale {

namespace {

// Whether the entry `name` of the folder `parent` is the folder `id`.
bool entryIs(int parent, const std::string& name, const platform::FileId& id) {
    struct stat st {};
    return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           platform::FileId{st.st_dev, st.st_ino} == id;
}

// The level at which the path of the innermost level `top` left the path `then` it had, when it
// is `now`; the first `base` components of `then` are the place the walk started from. A rename
// inside shows where the two first differ; a move elsewhere, where their common end begins.
std::size_t divergence(std::string_view then, std::string_view now, std::size_t base, std::size_t top) {
    std::size_t component = 0;
    for (std::size_t i = 0; i < then.size() && i < now.size() && then[i] == now[i]; ++i)
        if (then[i] == '/') ++component;
    if (component > base) return std::min(component - base, top);
    std::size_t common = 0;
    for (std::size_t i = 1;
         i <= then.size() && i <= now.size() && then[then.size() - i] == now[now.size() - i]; ++i)
        if (then[then.size() - i] == '/') ++common;
    // `common` whole names end both paths: the outermost of them is the folder that moved.
    return common == 0 ? top : common > top + 1 ? 0 : top + 1 - common;
}

std::size_t components(std::string_view path) {
    return std::size_t(std::count(path.begin(), path.end(), '/'));
}

// This thread's watch that walks hand on, while a SharedWatch lives.
struct IdleWatch {
    std::size_t scopes = 0;
    platform::UniqueFd fd;
};
thread_local IdleWatch idleWatch;

}  // namespace

FolderStack::SharedWatch::SharedWatch() {
    ++idleWatch.scopes;
}

FolderStack::SharedWatch::~SharedWatch() {
    if (--idleWatch.scopes == 0) idleWatch.fd.reset();
}

FolderStack::~FolderStack() {
    returnWatch();
}

void FolderStack::takeWatch() {
    if (watch_) return;
    if (idleWatch.scopes > 0 && idleWatch.fd)
        watch_ = std::move(idleWatch.fd);
    else
        watch_ = platform::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

void FolderStack::returnWatch() {
    if (!watch_) return;
    for (const int watched : watches_)
        if (watched >= 0) ::inotify_rm_watch(watch_.get(), watched);
    watches_.assign(watches_.size(), -1);
    // What is queued (the news of the watches just removed among it) is no later walk's.
    alignas(struct inotify_event) char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(watch_.get(), buffer, sizeof buffer)) > 0) {
    }
    if (n < 0 && errno == EAGAIN && idleWatch.scopes > 0 && !idleWatch.fd) idleWatch.fd = std::move(watch_);
    watch_.reset();
}

std::optional<std::string> pathNow(int fd) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(platform::handlePath(fd).c_str(), buffer, sizeof buffer);
    if (n <= 0 || std::size_t(n) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
    return std::string(buffer, std::size_t(n));
}

std::optional<HeldPlace> HeldPlace::of(int fd, int parent, const std::string& name) {
    const std::optional<platform::FileId> id = platform::idOf(fd);
    if (!id || !entryIs(parent, name, *id)) return std::nullopt;
    HeldPlace place;
    place.fd_ = fd;
    place.parent_ = parent;
    place.name_ = name;
    place.id_ = *id;
    place.path_ = pathNow(fd);
    return place;
}

bool HeldPlace::still() const {
    if (path_) return pathNow(fd_) == path_;
    return entryIs(parent_, name_, id_);
}

int FolderStack::push(Level level, int parent) {
    if (levels_.empty()) {
        returnWatch();
        takeWatch();
    }
    // Watched before it is looked at: a move after that look is news.
    const int watched =
        watch_ ? ::inotify_add_watch(watch_.get(), platform::handlePath(level.fd.get()).c_str(), IN_MOVE_SELF)
               : -1;
    if (parent >= 0 && !entryIs(parent, level.name, level.id)) {
        if (watched >= 0) ::inotify_rm_watch(watch_.get(), watched);
        return EAGAIN;
    }
    if (levels_.empty()) start_ = parent;
    // The level's path, while it and the one above it are short enough to be told.
    std::size_t length = 0;
    if (levels_.empty() || pathLengths_.back() != 0) {
        const std::optional<std::string> now = pathNow(level.fd.get());
        const std::string expected =
            levels_.empty() ? now.value_or("") : path_.substr(0, pathLengths_.back()) + "/" + level.name;
        if (now && *now == expected) {
            path_ = expected;
            length = path_.size();
        }
    }
    if (held_ == kHeld) {
        const std::size_t closing = levels_.size() - held_;
        // The outermost level keeps a handle: it is what the levels below are checked against.
        if (closing == 0)
            outermostFd_ = std::move(levels_[closing].fd);
        else
            levels_[closing].fd.reset();
        --held_;
    }
    levels_.push_back(std::move(level));
    pathLengths_.push_back(length);
    watches_.push_back(watched);
    if (watched < 0) ++unwatched_;
    ++held_;
    return 0;
}

std::optional<std::size_t> FolderStack::moved() {
    if (levels_.empty()) return std::nullopt;
    const std::size_t top = levels_.size() - 1;
    if (const std::optional<std::size_t> seen = watchedMove()) return seen;
    if (pathLengths_[top] != 0) {
        const std::string_view then = std::string_view(path_).substr(0, pathLengths_[top]);
        const std::optional<std::string> now = pathNow(levels_[top].fd.get());
        if (now && *now == then) return std::nullopt;
        // Which one moved: the one no longer in the level above it, the outermost level held that is
        // not its entry there, or else where the two paths part.
        if (const std::optional<std::size_t> left = whichLeft()) return left;
        if (const std::optional<std::size_t> out = outOfPlace()) return out;
        const std::size_t base = components(std::string_view(path_).substr(0, pathLengths_[0]));
        return now ? divergence(then, *now, base, top) : top;
    }
    // Too deep to be told by a path: the outermost level where it was, the innermost level as deep
    // below it as it was, and found by its names below the outermost level held that those names
    // reach from.
    if (const std::optional<std::size_t> out = outermostMoved()) return out;
    if ((unwatched_ > 0 || watchLost_) && climbDue()) {
        if (!belowOutermost()) return whichLeft().value_or(top);
        stepsSinceClimb_ = 0;
        // Every level watched again, and none of them moved: the news from here on is whole.
        if (unwatched_ == 0) watchLost_ = false;
    }
    if (stillBelowHeld()) return std::nullopt;
    if (const std::optional<std::size_t> out = outOfPlace()) return out;
    return top;
}

std::optional<std::size_t> FolderStack::watchedMove() {
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = watch_ ? ::read(watch_.get(), buffer, sizeof buffer) : -1;
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && watch_) watchLost_ = true;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) watchLost_ = true;
            if (!(event->mask & IN_MOVE_SELF)) continue;
            const auto level = std::find(watches_.begin(), watches_.end(), event->wd);
            if (level == watches_.end()) continue;  // a level taken off since
            const auto index = std::size_t(level - watches_.begin());
            seenMoved_ = std::min(seenMoved_.value_or(index), index);
        }
    }
    return seenMoved_;
}

std::optional<std::size_t> FolderStack::outermostMoved() const {
    const int fd = levels_[0].fd ? levels_[0].fd.get() : outermostFd_.get();
    if (fd < 0) return 0;
    // Its own path, when it was known: one short look, whatever lies below.
    if (pathLengths_[0] != 0)
        return pathNow(fd) == std::string_view(path_).substr(0, pathLengths_[0])
                   ? std::nullopt
                   : std::optional<std::size_t>(0);
    if (start_ >= 0 && !entryIs(start_, levels_[0].name, levels_[0].id)) return 0;
    return std::nullopt;
}

bool FolderStack::climbDue() {
    ++stepsSinceClimb_;
    return stepsSinceClimb_ * kClimbedPerStep >= levels_.size();
}

bool FolderStack::belowOutermost() const {
    // As many ".." as fit in a path, per lookup.
    constexpr std::size_t kClimb = (PATH_MAX - 1) / 3;
    std::size_t left = levels_.size() - 1;
    const auto ups = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += i == 0 ? ".." : "/..";
        return out;
    };
    platform::UniqueFd step;
    int from = levels_.back().fd.get();
    for (; left > kClimb; left -= kClimb) {
        platform::UniqueFd next(
            ::openat(from, ups(kClimb).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return false;
        step = std::move(next);
        from = step.get();
    }
    return left > 0 && entryIs(from, ups(left), levels_[0].id);
}

std::optional<std::size_t> FolderStack::whichLeft() const {
    platform::UniqueFd step;
    int from = levels_.back().fd.get();
    for (std::size_t i = levels_.size() - 1; i > 0; --i) {
        platform::UniqueFd up(::openat(from, "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!up || platform::idOf(up.get()) != levels_[i - 1].id) return i;
        step = std::move(up);
        from = step.get();
    }
    return std::nullopt;
}

bool FolderStack::stillBelowHeld() const {
    const std::size_t top = levels_.size() - 1;
    std::size_t from = top;
    std::size_t length = 0;
    while (from > levels_.size() - held_ && levels_[from - 1].fd &&
           length + levels_[from].name.size() + 1 < PATH_MAX)
        length += levels_[from--].name.size() + 1;
    if (from == top) return !outOfPlace();
    std::string names;
    for (std::size_t i = from + 1; i <= top; ++i) {
        if (!names.empty()) names += '/';
        names += levels_[i].name;
    }
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    const platform::UniqueFd found(
        int(::syscall(SYS_openat2, levels_[from].fd.get(), names.c_str(), &how, sizeof how)));
    // Where the system cannot look so, each level held by its parent's entry.
    if (!found) return (errno == ENOSYS || errno == E2BIG) && !outOfPlace();
    return platform::idOf(found.get()) == levels_[top].id;
}

std::optional<std::size_t> FolderStack::outOfPlace() const {
    for (std::size_t i = levels_.size() - held_; i < levels_.size(); ++i) {
        const int parent = i == 0 ? start_ : levels_[i - 1].fd.get();
        if (parent >= 0 && !entryIs(parent, levels_[i].name, levels_[i].id)) return i;
    }
    return std::nullopt;
}

FolderStack::Popped FolderStack::pop() {
    Popped out{std::move(levels_.back()), 0};
    levels_.pop_back();
    pathLengths_.pop_back();
    if (watches_.back() >= 0)
        ::inotify_rm_watch(watch_.get(), watches_.back());
    else
        --unwatched_;
    watches_.pop_back();
    --held_;
    if (levels_.empty()) outermostFd_.reset();
    if (levels_.empty() || levels_.back().fd) return out;
    Level& above = levels_.back();
    platform::UniqueFd reopened(
        ::openat(out.level.fd.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!reopened) {
        out.error = errno;
        return out;
    }
    const std::optional<platform::FileId> id = platform::idOf(reopened.get());
    const std::optional<platform::MountOf> mount = platform::mountOf(reopened.get());
    // The walk's outermost folder may be the root of the walk's own mount (a project that is a disk
    // of its own); any folder below it is on that mount and no root of one.
    const bool onWalksMount =
        mount && (platform::sameMount(*mount, mount_) || (levels_.size() == 1 && mount->id == mount_.id));
    if (!id || *id != above.id || !onWalksMount) {
        out.error = EAGAIN;
        return out;
    }
    above.fd = std::move(reopened);
    ++held_;
    if (levels_.size() == 1) outermostFd_.reset();
    return out;
}

std::vector<FolderStack::Level> FolderStack::release() {
    pathLengths_.clear();
    std::vector<Level> out = std::move(levels_);
    levels_.clear();
    held_ = 0;
    outermostFd_.reset();
    returnWatch();
    watches_.clear();
    unwatched_ = 0;
    watchLost_ = false;
    seenMoved_.reset();
    stepsSinceClimb_ = 0;
    return out;
}

std::string FolderStack::where(std::string_view name) const {
    std::string out = levels_.empty() ? "" : whereOf(levels_.size() - 1);
    if (levels_.empty()) return out;
    if (!name.empty()) {
        if (!out.empty()) out += '/';
        out += name;
    }
    return out;
}

std::string FolderStack::whereOf(std::size_t index) const {
    std::string out;
    for (std::size_t i = 1; i <= index && i < levels_.size(); ++i) {
        if (!out.empty()) out += '/';
        out += levels_[i].name;
    }
    return out;
}

}  // namespace brimvale
