#include "store/store_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "model/date.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/shortage.hpp"

namespace brimvale::StoreFile {

namespace {

// Long enough for any save of another process to end; a holder that is stopped or hung does not
// hold the window up for good.
constexpr auto kLockWait = std::chrono::seconds(10);

std::string folderOf(const std::string& path) {
    const std::string folder(Paths::parent(path));
    return folder.empty() ? "." : folder;
}

// The process ran short itself: what it could not read may be whole.
bool ranShort(int error) {
    Shortage::note(error);
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// A wait longer than this is worth a word to the person waiting.
constexpr auto kLockNoticed = std::chrono::milliseconds(100);

// Takes `flock` on `fd`, waiting up to kLockWait for another holder; `waiting` is told once the
// wait is noticeable.
bool lockWithin(int fd, const std::function<void()>& waiting = {}) {
    const auto start = std::chrono::steady_clock::now();
    bool told = !waiting;
    for (auto pause = std::chrono::milliseconds(1);;
         pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= start + kLockWait) return false;
        if (!told && now >= start + kLockNoticed) {
            told = true;
            waiting();
        }
        std::this_thread::sleep_for(pause);
    }
}

// The folder held for reading, when it is this user's; with `tighten`, one open to others is made
// 0700 first. Closed (errno EACCES) when another user owns it.
platform::UniqueFd ownFolder(const std::string& folder, bool tighten) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return {};
    if (st.st_uid != ::geteuid()) {
        errno = EACCES;
        return {};
    }
    if (tighten && (st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return {};
    return fd;
}

bool isOwnRegular(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Puts what stands at `name` of the held folder out of the way of a file of ours: a link or other
// special file removed as itself, anything else (a folder, another user's file) set aside. Under
// the folder's own lock, so that two processes never both replace it (one could remove the lock
// file the other has just made and locked). True when the name is free or ours by then.
bool clearName(int folder, const std::string& name, bool wantFolder) {
    if (!lockWithin(folder)) return false;
    struct stat st {};
    bool clear = false;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        clear = errno == ENOENT;
    } else if (st.st_uid == ::geteuid() && (wantFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) {
        clear = true;
    } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        clear = ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    } else {
        clear = setAsideAt(folder, name).has_value();
    }
    ::flock(folder, LOCK_UN);
    return clear;
}

// The store folder `name` inside the held support folder: made (0700) when missing, made 0700
// when open to others, and whatever else stands there set aside first.
bool ownStoreFolder(int folder, const std::string& name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::mkdirat(folder, name.c_str(), 0700) != 0 && errno != EEXIST) return false;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid()) {
            if ((st.st_mode & 077) == 0) return true;
            const platform::UniqueFd held(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            return held && ::fchmod(held.get(), 0700) == 0;
        }
        if (!clearName(folder, name, /*wantFolder=*/true)) return false;
    }
    return false;
}

}  // namespace

Parsed parseAt(int folder, const std::string& name) {
    Parsed out;
    // Looked at first, so that a device or pipe is never opened.
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        out.found = error == ENOENT || error == ENOTDIR ? Found::missing
                    : ranShort(error)                   ? Found::notRead
                                                        : Found::damaged;
        return out;
    }
    out.found = Found::damaged;
    // Another user's file is not ours to believe, whatever it says.
    if (!isOwnRegular(st) || st.st_size > kMaxBytes) return out;
    const platform::UniqueFd fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT) out.found = Found::missing;
        if (ranShort(error)) out.found = Found::notRead;
        return out;
    }
    if (::fstat(fd.get(), &st) != 0 || !isOwnRegular(st) || st.st_size > kMaxBytes) return out;
    // Empty holds nothing to keep: as good as missing.
    if (st.st_size == 0) {
        out.found = Found::missing;
        return out;
    }
    try {
        errno = 0;
        const std::optional<std::string> text = Files::readAll(fd.get(), kMaxBytes);
        if (!text) {
            if (ranShort(errno)) out.found = Found::notRead;
            return out;
        }
        Json::Document document = Json::parse(*text);
        if (!document) return out;
        return Parsed{Found::whole, std::move(document)};
    } catch (const std::bad_alloc&) {
        Shortage::memoryFailed();
        out.found = Found::notRead;
        return out;
    }
}

Parsed parse(const std::string& path) {
    const platform::UniqueFd folder = ownFolder(folderOf(path), /*tighten=*/false);
    if (!folder) {
        const int error = errno;
        Parsed out;
        // A folder that is missing holds nothing; one that is another user's is none of ours.
        out.found = error == ENOENT || error == ENOTDIR ? Found::missing : Found::notRead;
        ranShort(error);
        return out;
    }
    return parseAt(folder.get(), std::string(Paths::lastComponent(path)));
}

platform::UniqueFd openStoreFolder(const std::string& folder) {
    const platform::UniqueFd parent = ownFolder(folderOf(folder), /*tighten=*/false);
    if (!parent) return {};
    platform::UniqueFd held(::openat(parent.get(), std::string(Paths::lastComponent(folder)).c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!held || ::fstat(held.get(), &st) != 0 || st.st_uid != ::geteuid()) return {};
    return held;
}

std::vector<std::string> jsonNamesAt(int folder) {
    std::vector<std::string> names;
    for (std::string& name : Files::listAt(folder).names)
        if (name.ends_with(".json")) names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> jsonNames(const std::string& folder) {
    const platform::UniqueFd held = openStoreFolder(folder);
    if (!held) return {};
    return jsonNamesAt(held.get());
}

platform::UniqueFd openLockFile(int folder, const std::string& name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        const bool there = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && errno != ENOENT) {
            ranShort(errno);
            return {};
        }
        // Nothing but a regular file of ours is ever opened (opening a device can have effects).
        if (!there || isOwnRegular(st)) {
            platform::UniqueFd fd(::openat(folder, name.c_str(),
                                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                                           0600));
            if (!fd && ranShort(errno)) return {};
            if (fd && ::fstat(fd.get(), &st) == 0 && isOwnRegular(st)) return fd;
        }
        if (!clearName(folder, name, /*wantFolder=*/false)) return {};
    }
    return {};
}

platform::UniqueFd holdSupportFolder(const std::string& folder) {
    Files::makeFolders(folder, 0700);
    return ownFolder(folder, /*tighten=*/true);
}

Lock::Lock(const std::string& path, Store store, const std::function<void()>& waiting) {
    folder_ = holdSupportFolder(folderOf(path));
    if (!folder_) return;
    const std::string name(Paths::lastComponent(path));
    fd_ = openLockFile(folder_.get(), name + ".lock");
    // Without a lock nothing is written, not even on a file system that has none.
    if (!fd_ || !lockWithin(fd_.get(), waiting)) return;
    mayWrite_ = store == Store::file || ownStoreFolder(folder_.get(), name);
}

std::optional<std::string> setAsideAt(int folder, const std::string& name) {
    std::string stamp = Dates::iso8601(Date::now());
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    for (int n = 1; n <= 1000; ++n) {
        std::string aside = name + ".unreadable-" + stamp + (n == 1 ? "" : "-" + std::to_string(n));
        const int error = platform::moveFileNoReplace(folder, name, folder, aside);
        if (error == 0) return aside;
        if (error != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> setAside(const std::string& path) {
    return setAsideAt(AT_FDCWD, path);
}

void removeTemporaries(const std::string& folder, const std::function<bool(std::string_view name)>& ours) {
    const platform::UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held) return;
    const uid_t me = ::geteuid();
    for (const std::string& entry : Files::listAt(held.get()).names) {
        const std::optional<std::string_view> target = Files::temporaryOf(entry);
        if (!target || !ours(*target)) continue;
        struct stat st {};
        if (::fstatat(held.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == me)
            ::unlinkat(held.get(), entry.c_str(), 0);
    }
}

bool writeText(const std::string& path, std::string_view text, std::vector<std::string>* setAsideInto) {
    if (static_cast<std::int64_t>(text.size()) > kMaxBytes) return false;
    const std::string folder = folderOf(path);
    Files::makeFolders(folder, 0700);
    const std::string name(Paths::lastComponent(path));
    removeTemporaries(folder, [&](std::string_view target) { return target == name; });
    // What is set aside is no file of the user's to take the mode of.
    const std::optional<std::string> temp =
        Files::writeTemporary(path, text, 0600, /*keepMode=*/setAsideInto == nullptr);
    if (!temp) return false;
    if (setAsideInto) {
        std::optional<std::string> aside = setAside(path);
        if (!aside) {
            ::unlink(temp->c_str());
            return false;
        }
        setAsideInto->push_back(std::move(*aside));
    }
    if (::rename(temp->c_str(), path.c_str()) == 0) return true;
    ::unlink(temp->c_str());
    return false;
}

std::optional<std::string> create(const std::string& folder, const std::function<std::string(int)>& nameFor,
                                  int attempts, std::string_view text) {
    if (static_cast<std::int64_t>(text.size()) > kMaxBytes) return std::nullopt;
    Files::makeFolders(folder, 0700);
    const std::optional<std::string> temp =
        Files::writeTemporary(Paths::join(folder, nameFor(0)), text, 0600, /*keepMode=*/false);
    if (!temp) return std::nullopt;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = nameFor(attempt);
        const int error = platform::moveFileNoReplace(AT_FDCWD, *temp, AT_FDCWD, Paths::join(folder, name));
        if (error == 0) return name;
        if (error != EEXIST) break;
    }
    ::unlink(temp->c_str());
    return std::nullopt;
}

void removeFolder(const std::string& folder, const std::function<bool(std::string_view name)>& ours) {
    // A store's folder is never the root or the working folder; refuse rather than touch either.
    if (folder.empty() || Paths::standardize(folder) == "/") return;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return;  // nothing to remove, and no lock to make for it
    const Lock lock(folder, Lock::Store::folder);
    if (!lock.mayWrite()) return;
    const std::string name(Paths::lastComponent(folder));
    {
        const platform::UniqueFd held(
            ::openat(lock.folder(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!held) return;
        const uid_t me = ::geteuid();
        for (const std::string& entry : Files::listAt(held.get()).names) {
            const bool entryOfOurs = ours ? ours(entry) : entry.ends_with(".json");
            if (!entryOfOurs && !Files::temporaryOf(entry)) continue;
            struct stat one {};
            if (::fstatat(held.get(), entry.c_str(), &one, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(one.st_mode) && one.st_uid == me)
                ::unlinkat(held.get(), entry.c_str(), 0);
        }
    }
    ::unlinkat(lock.folder(), name.c_str(), AT_REMOVEDIR);  // only when nothing else is left
}

}  // namespace brimvale::StoreFile
