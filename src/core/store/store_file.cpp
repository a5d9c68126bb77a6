#include "store/store_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "model/date.hpp"
#include "platform/home.hpp"
#include "platform/window_thread.hpp"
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

// Whether the folder is the user's own to keep records in: the user's, and no one else may write
// in it (a shared folder such as /tmp, root's with the sticky bit, passes on the way, never here).
// The private group is looked up only for a folder its group may write in.
bool ownRecordsFolder(int fd, const struct stat& st) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH)) return false;
    if (!(st.st_mode & S_IWGRP)) return true;
    return st.st_gid == platform::ownerOf(::geteuid()).privateGroup && !platform::hasAccessList(fd);
}

// Where the way to a folder of records in the home folder starts: the home folder as the process
// names it ($HOME when it is a folder, else the account's entry). Asked at every open, so without
// the mount probe of platform::homeFolder: a support folder on a mount that does not answer holds
// the stores up in any case.
std::optional<std::string> homeOfRecords() {
    const char* named = std::getenv("HOME");
    struct stat st {};
    std::string home = named && named[0] == '/' && ::stat(named, &st) == 0 && S_ISDIR(st.st_mode)
                           ? std::string(named)
                           : platform::accountHome(::getuid()).value_or("");
    if (!home.starts_with('/')) return std::nullopt;
    home = Paths::standardize(home);
    if (home == "/") return std::nullopt;
    return home;
}

// The first name of `below` under `start` that is not a folder (a link, a file), with whether it
// is a link; looked at only to name it to the user.
std::optional<std::pair<std::string, bool>> firstNotFolder(const std::string& start, std::string_view below) {
    std::string here = start == "/" ? "" : start;
    for (std::size_t at = 0; at <= below.size();) {
        std::size_t slash = below.find('/', at);
        if (slash == std::string_view::npos) slash = below.size();
        const std::string_view name = below.substr(at, slash - at);
        at = slash + 1;
        if (name.empty()) continue;
        here += "/" + std::string(name);
        struct stat st {};
        if (::lstat(here.c_str(), &st) != 0) return std::nullopt;
        if (!S_ISDIR(st.st_mode)) return std::pair(here, S_ISLNK(st.st_mode));
    }
    return std::nullopt;
}

// Why a way could not be held, in words, and what stood in it.
void refuseWay(OwnFolder& out, const platform::HeldFolder& held, const std::string& start,
               std::string_view below) {
    using Refused = OwnFolder::Refused;
    if (held.error == ELOOP || held.error == ENOTDIR) {
        const auto found = firstNotFolder(start, below);
        const bool link = found ? found->second : held.error == ELOOP;
        out.refused = link ? Refused::link : Refused::notFolder;
        if (found) out.at = found->first;
        out.refusal = found  ? found->first + (link ? " is a link" : " is not a folder")
                      : link ? "a folder on its way is a link"
                             : "a part of its path is not a folder";
        return;
    }
    if (held.error == EACCES && !held.notAlone.empty()) {
        out.refused = held.notAloneOthers ? Refused::anotherUsers : Refused::notAlone;
        out.at = held.notAlone;
        out.refusal = held.notAlone + (held.notAloneOthers ? " is another user's" : " is not yours alone");
        return;
    }
    out.refused = Refused::other;
    out.refusal = reasonOf(held.error);
}

bool isOwnRegular(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Puts what stands at `name` of the held folder out of the way of a file of ours: a link or other
// special file removed as itself, anything else (a folder, another user's file) set aside. Under
// the folder's own lock, so that two processes never both replace it (one could remove the lock
// file the other has just made and locked). True when the name is free or ours by then; the name
// a set-aside entry took goes to `asides`.
bool clearName(int folder, const std::string& name, bool wantFolder, std::vector<std::string>* asides) {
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
        std::optional<std::string> aside = setAsideAt(folder, name);
        clear = aside.has_value();
        if (aside && asides) asides->push_back(std::move(*aside));
    }
    ::flock(folder, LOCK_UN);
    return clear;
}

// The store folder `name` inside the held support folder, held: made (0700) when missing, and
// whatever else stands there set aside first. One of the user's that others may write in is
// refused as it is. The names of what was set aside go to `asides`.
platform::UniqueFd ownStoreFolder(int folder, const std::string& name, std::vector<std::string>& asides) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::mkdirat(folder, name.c_str(), 0700) != 0 && errno != EEXIST) return {};
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid()) {
            platform::UniqueFd held(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!held || ::fstat(held.get(), &st) != 0 || !ownRecordsFolder(held.get(), st)) return {};
            return held;
        }
        if (!clearName(folder, name, /*wantFolder=*/true, &asides)) return {};
    }
    return {};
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
    platform::WindowThread::check("StoreFile::parse");
    const OwnFolder folder = openOwnFolder(folderOf(path), /*make=*/false);
    if (!folder.fd) {
        Parsed out;
        // A folder that is missing holds nothing; one that is not the user's own is none of ours.
        out.found = folder.refusal.empty() && (folder.error == ENOENT || folder.error == ENOTDIR)
                        ? Found::missing
                        : Found::notRead;
        ranShort(folder.error);
        return out;
    }
    return parseAt(folder.fd.get(), std::string(Paths::lastComponent(path)));
}

OwnFolder openOwnFolder(const std::string& folder, bool make) {
    platform::WindowThread::check("StoreFile::openOwnFolder");
    OwnFolder out;
    // Only an absolute path below the root names a folder of records; "" or a relative path would
    // land wherever the process happens to stand.
    const std::string path = folder.starts_with('/') ? Paths::standardize(folder) : std::string();
    if (path.empty() || path == "/") {
        out.error = EINVAL;
        out.refused = OwnFolder::Refused::notAbsolute;
        out.refusal = "it is not an absolute path below the root";
        return out;
    }
    const std::optional<std::string> home = homeOfRecords();
    const std::string start = home && Paths::isWithin(path, *home) ? *home : "/";
    const std::string_view below =
        path.size() > start.size() ? std::string_view(path).substr(start == "/" ? 1 : start.size() + 1) : "";
    const std::optional<mode_t> createMode = make ? std::optional<mode_t>(0700) : std::nullopt;
    // The user's private group matters only where a folder's group may write; it is looked up (a
    // read of every account and group) only when such a folder stopped the way.
    platform::HeldFolder held =
        platform::openOwnWay(platform::Owner{::geteuid(), std::nullopt}, start, below, createMode, true);
    if (held.error == EACCES && !held.notAlone.empty())
        held = platform::openOwnWay(platform::ownerOf(::geteuid()), start, below, createMode, true);
    out.error = held.error;
    if (held.error != 0) {
        if (held.error != ENOENT) refuseWay(out, held, start, below);
        ranShort(held.error);
        return out;
    }
    // The way holds bare handles; the folder is opened for reading through its own, looked up by no
    // name, so that it can be locked and listed.
    platform::UniqueFd opened(::openat(held.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!opened || ::fstat(opened.get(), &st) != 0) {
        out.error = errno;
        ranShort(out.error);
        out.refused = OwnFolder::Refused::other;
        out.refusal = reasonOf(out.error);
        return out;
    }
    if (!ownRecordsFolder(opened.get(), st)) {
        const bool others = st.st_uid != ::geteuid();
        out.error = EACCES;
        out.refused = others ? OwnFolder::Refused::anotherUsers : OwnFolder::Refused::notAlone;
        out.at = path;
        out.refusal = others ? path + " is another user's" : "others may write in " + path;
        return out;
    }
    out.fd = std::move(opened);
    return out;
}

platform::UniqueFd openStoreFolder(const std::string& folder) {
    platform::WindowThread::check("StoreFile::openStoreFolder");
    return openOwnFolder(folder, /*make=*/false).fd;
}

std::vector<std::string> jsonNamesAt(int folder) {
    std::vector<std::string> names;
    for (std::string& name : Files::listAt(folder).names)
        if (name.ends_with(".json")) names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> jsonNames(const std::string& folder) {
    platform::WindowThread::check("StoreFile::jsonNames");
    const platform::UniqueFd held = openStoreFolder(folder);
    if (!held) return {};
    return jsonNamesAt(held.get());
}

platform::UniqueFd openLockFile(int folder, const std::string& name, std::vector<std::string>* asides) {
    platform::WindowThread::check("StoreFile::openLockFile");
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
        if (!clearName(folder, name, /*wantFolder=*/false, asides)) return {};
    }
    return {};
}

std::string reasonOf(int error) {
    std::string said = platform::errorText(error);
    // The system's words start a sentence; here they end one.
    if (!said.empty()) said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
    return said;
}

std::optional<std::string> unwritable(const std::string& folder) {
    platform::WindowThread::check("StoreFile::unwritable");
    const OwnFolder held = openOwnFolder(folder, /*make=*/true);
    std::string why = held.refusal;
    if (why.empty() && !held.fd) why = reasonOf(held.error);
    if (held.fd && ::faccessat(held.fd.get(), ".", W_OK, AT_EACCESS) != 0) why = reasonOf(errno);
    if (why.empty()) return std::nullopt;
    return why;
}

platform::UniqueFd holdSupportFolder(const std::string& folder) {
    platform::WindowThread::check("StoreFile::holdSupportFolder");
    return openOwnFolder(folder, /*make=*/true).fd;
}

Lock::Lock(const std::string& path, Store store, const std::function<void()>& waiting) {
    platform::WindowThread::check("StoreFile::Lock");
    const std::string folder = folderOf(path);
    folder_ = holdSupportFolder(folder);
    if (!folder_) return;
    const std::string name(Paths::lastComponent(path));
    std::vector<std::string> asides;
    const auto said = [&] {
        for (const std::string& aside : asides)
            setAside_.push_back(Paths::join(Paths::standardize(folder), aside));
    };
    fd_ = openLockFile(folder_.get(), name + ".lock", &asides);
    // Without a lock nothing is written, not even on a file system that has none.
    if (!fd_ || !lockWithin(fd_.get(), waiting)) {
        said();
        return;
    }
    if (store == Store::folder) {
        store_ = ownStoreFolder(folder_.get(), name, asides);
        said();
        if (!store_) return;
    }
    mayWrite_ = true;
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
    platform::WindowThread::check("StoreFile::setAside");
    const std::string folder = folderOf(path);
    const OwnFolder held = openOwnFolder(folder, /*make=*/false);
    if (!held.fd) return std::nullopt;
    const std::optional<std::string> aside =
        setAsideAt(held.fd.get(), std::string(Paths::lastComponent(path)));
    if (!aside) return std::nullopt;
    return Paths::join(Paths::standardize(folder), *aside);
}

void removeTemporariesAt(int folder, const std::function<bool(std::string_view name)>& ours) {
    const uid_t me = ::geteuid();
    for (const std::string& entry : Files::listAt(folder).names) {
        const std::optional<std::string_view> target = Files::temporaryOf(entry);
        if (!target || !ours(*target)) continue;
        struct stat st {};
        if (::fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == me)
            ::unlinkat(folder, entry.c_str(), 0);
    }
}

void removeTemporaries(const std::string& folder, const std::function<bool(std::string_view name)>& ours) {
    platform::WindowThread::check("StoreFile::removeTemporaries");
    const OwnFolder held = openOwnFolder(folder, /*make=*/false);
    if (held.fd) removeTemporariesAt(held.fd.get(), ours);
}

bool writeText(const std::string& path, std::string_view text, std::vector<std::string>* setAsideInto) {
    platform::WindowThread::check("StoreFile::writeText");
    if (static_cast<std::int64_t>(text.size()) > kMaxBytes) return false;
    const std::string folder = folderOf(path);
    // Every step below goes through the folder held here, so that what was checked is what is
    // written into, whatever happens to the path meanwhile.
    const OwnFolder held = openOwnFolder(folder, /*make=*/true);
    if (!held.fd) return false;
    const int at = held.fd.get();
    const std::string name(Paths::lastComponent(path));
    removeTemporariesAt(at, [&](std::string_view target) { return target == name; });
    // What is set aside is no file of the user's to take the mode of.
    const std::optional<std::string> temp = Files::writeTemporary(platform::handlePath(at) + "/" + name, text,
                                                                  0600, /*keepMode=*/setAsideInto == nullptr);
    if (!temp) return false;
    const std::string tempName(Paths::lastComponent(*temp));
    if (setAsideInto) {
        std::optional<std::string> aside = setAsideAt(at, name);
        if (!aside) {
            ::unlinkat(at, tempName.c_str(), 0);
            return false;
        }
        setAsideInto->push_back(Paths::join(Paths::standardize(folder), *aside));
    }
    if (::renameat(at, tempName.c_str(), at, name.c_str()) == 0) return true;
    ::unlinkat(at, tempName.c_str(), 0);
    return false;
}

std::optional<std::string> createAt(int folder, const std::function<std::string(int)>& nameFor, int attempts,
                                    std::string_view text) {
    if (static_cast<std::int64_t>(text.size()) > kMaxBytes) return std::nullopt;
    const std::optional<std::string> temp = Files::writeTemporary(
        platform::handlePath(folder) + "/" + nameFor(0), text, 0600, /*keepMode=*/false);
    if (!temp) return std::nullopt;
    const std::string tempName(Paths::lastComponent(*temp));
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = nameFor(attempt);
        const int error = platform::moveFileNoReplace(folder, tempName, folder, name);
        if (error == 0) return name;
        if (error != EEXIST) break;
    }
    ::unlinkat(folder, tempName.c_str(), 0);
    return std::nullopt;
}

std::optional<std::string> create(const std::string& folder, const std::function<std::string(int)>& nameFor,
                                  int attempts, std::string_view text) {
    if (static_cast<std::int64_t>(text.size()) > kMaxBytes) return std::nullopt;
    const OwnFolder held = openOwnFolder(folder, /*make=*/true);
    if (!held.fd) return std::nullopt;
    return createAt(held.fd.get(), nameFor, attempts, text);
}

void removeFolder(const std::string& folder, const std::function<bool(std::string_view name)>& ours) {
    platform::WindowThread::check("StoreFile::removeFolder");
    // A store's folder is never the root or the working folder; refuse rather than touch either.
    if (folder.empty() || Paths::standardize(folder) == "/") return;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return;  // nothing to remove, and no lock to make for it
    const Lock lock(folder, Lock::Store::folder);
    if (!lock.mayWrite()) return;
    const std::string name(Paths::lastComponent(folder));
    const int held = lock.storeFolder();
    const uid_t me = ::geteuid();
    for (const std::string& entry : Files::listAt(held).names) {
        const bool entryOfOurs = ours ? ours(entry) : entry.ends_with(".json");
        if (!entryOfOurs && !Files::temporaryOf(entry)) continue;
        struct stat one {};
        if (::fstatat(held, entry.c_str(), &one, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(one.st_mode) &&
            one.st_uid == me)
            ::unlinkat(held, entry.c_str(), 0);
    }
    ::unlinkat(lock.folder(), name.c_str(), AT_REMOVEDIR);  // only when nothing else is left
}

}  // namespace brimvale::StoreFile
