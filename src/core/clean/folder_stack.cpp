#include "clean/folder_stack.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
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

}  // namespace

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
    if (parent >= 0 && !entryIs(parent, level.name, level.id)) return EAGAIN;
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
        levels_[levels_.size() - held_].fd.reset();
        --held_;
    }
    levels_.push_back(std::move(level));
    pathLengths_.push_back(length);
    ++held_;
    return 0;
}

std::optional<std::size_t> FolderStack::moved() const {
    if (levels_.empty()) return std::nullopt;
    const std::size_t top = levels_.size() - 1;
    if (pathLengths_[top] != 0) {
        const std::string_view then = std::string_view(path_).substr(0, pathLengths_[top]);
        const std::optional<std::string> now = pathNow(levels_[top].fd.get());
        if (now && *now == then) return std::nullopt;
        // Which one moved: the outermost level held that is not there, or else where the two paths
        // part.
        if (const std::optional<std::size_t> out = outOfPlace()) return out;
        const std::size_t base = components(std::string_view(path_).substr(0, pathLengths_[0]));
        return now ? divergence(then, *now, base, top) : top;
    }
    // Too deep to be told by a path: the innermost level must still be found by its names below the
    // outermost level held that those names reach from; else, which level is not.
    if (stillBelowHeld()) return std::nullopt;
    if (const std::optional<std::size_t> out = outOfPlace()) return out;
    return top;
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
    --held_;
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
    if (!id || *id != above.id || !mount || !platform::sameMount(*mount, mount_)) {
        out.error = EAGAIN;
        return out;
    }
    above.fd = std::move(reopened);
    ++held_;
    return out;
}

std::vector<FolderStack::Level> FolderStack::release() {
    pathLengths_.clear();
    std::vector<Level> out = std::move(levels_);
    levels_.clear();
    held_ = 0;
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
