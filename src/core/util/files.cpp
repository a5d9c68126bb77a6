/*
 * Reads, writes and lists files through raw descriptors, by path or inside a folder held open.
 * Both forms of a read meet in one opener that admits regular files alone, and its descriptor goes
 * to readAll, which enforces the size limit. A replacement goes through writeTemporary and then a
 * rename, so the target's name moves to a file already complete and flushed. Failures to open,
 * read or list hand errno to Shortage::note before another call can change it. The state shared
 * between calls is one atomic callback.
 */
#include "util/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/window_thread.hpp"
#include "util/paths.hpp"
#include "util/shortage.hpp"

namespace brimvale::Files {

namespace {
// Owns one descriptor until the scope ends. Storing -1 in it gives the descriptor up unclosed; a
// copy would close the same number twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Maps each of 12 random bytes to a letter or digit: 200 % 62 is 14, which gives 'o'. A failed or
// short getrandom gives an empty string. The length must stay equal to kSuffix in temporaryOf, or
// leftover temporaries are no longer recognised.
std::string randomSuffix() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char raw[12];
    if (::getrandom(raw, sizeof raw, 0) != sizeof raw) return {};
    std::string out;
    for (unsigned char c : raw) out += alphabet[c % 62];
    return out;
}
}  // namespace

namespace {

// openRegular for `path` relative to the held folder `folder` (AT_FDCWD for the working folder).
int openRegularAt(int folder, const std::string& path, Links links) {
    // Looking first means a device is never opened (opening some has effects); the descriptor is
    // checked again because the entry can change in between.
    struct stat st {};
    // When links are refused, this describes the link itself, so the regular-file test below turns
    // it away.
    const int found = ::fstatat(folder, path.c_str(), &st, links == Links::follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (found != 0) Shortage::note(errno);
    if (found != 0 || !S_ISREG(st.st_mode)) return -1;
    // O_NONBLOCK keeps the open from waiting if a pipe has taken the name since the look above.
    // O_NOFOLLOW guards the last component only.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
    Fd f{::openat(folder, path.c_str(), flags)};
    if (f.fd < 0) Shortage::note(errno);
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // Emptying the holder before it is destroyed passes the open descriptor to the caller.
    const int fd = f.fd;
    f.fd = -1;
    return fd;
}

}  // namespace

int openRegular(const std::string& path, Links links) {
    platform::WindowThread::check("Files::openRegular");
    return openRegularAt(AT_FDCWD, path, links);
}

namespace {

// Every name of an open folder stream but "." and "..", which it closes.
std::vector<std::string> folderStreamNames(DIR* dir) {
    std::vector<std::string> names;
    if (!dir) {
        Shortage::note(errno);
        return names;
    }
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        names.emplace_back(d->d_name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

namespace {
// Atomic, so that one thread may set it while others are reading files; null means no call.
std::atomic<void (*)()> onChunk{nullptr};
}  // namespace

void setOnChunk(void (*call)()) {
    onChunk = call;
}

std::optional<std::string> readAll(int fd, std::int64_t maxBytes) {
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Refuses a file already too large before reading any of it. The size is otherwise just a hint
    // for the reservation, since the file can still grow.
    if (::fstat(fd, &st) != 0 || st.st_size > maxBytes) return std::nullopt;
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            Shortage::note(errno);
            return std::nullopt;
        }
        // Runs for the final empty read too, so even an empty file gives one call.
        if (void (*call)() = onChunk.load()) call();
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Checked again after each chunk for a file that grew: exactly maxBytes passes, one byte
        // more does not.
        if (static_cast<std::int64_t>(out.size()) > maxBytes) return std::nullopt;
    }
    return out;
}

std::optional<std::string> read(const std::string& path, std::int64_t maxBytes, Links links) {
    platform::WindowThread::check("Files::read");
    const Fd f{openRegular(path, links)};
    return readAll(f.fd, maxBytes);
}

std::optional<std::string> readAt(int folder, const std::string& name, std::int64_t maxBytes) {
    platform::WindowThread::check("Files::readAt");
    // A slash would let the name pass through a link or out of the held folder, which O_NOFOLLOW
    // on the last component cannot stop.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::nullopt;
    const Fd f{openRegularAt(folder, name, Links::refuse)};
    return readAll(f.fd, maxBytes);
}

std::optional<std::string> writeTemporary(const std::string& path, std::string_view bytes, mode_t newMode,
                                          bool keepMode) {
    platform::WindowThread::check("Files::writeTemporary");
    std::string folder(Paths::parent(path));
    if (folder.empty()) folder = ".";
    // The user's choice of mode for the file stays; a new one gets `newMode` as open gives it (less
    // the umask). Never a set-user or set-group bit: the new file may have another owner.
    struct stat old {};
    // Stays empty when nothing, or something other than a regular file, stands at the path; lstat
    // keeps a link from lending its target's mode.
    std::optional<mode_t> keep;
    if (keepMode && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) keep = old.st_mode & 0777;
    std::string temp;
    Fd f;
    // Only a name already taken earns another try, eight at most; other errors end the save at
    // once.
    for (int attempt = 0; attempt < 8 && f.fd < 0; ++attempt) {
        std::string suffix = randomSuffix();
        if (suffix.empty()) return std::nullopt;
        temp = Paths::join(folder, "." + std::string(Paths::lastComponent(path)) + "." + suffix + ".tmp");
        // A temporary that replaces a file is private until it has that file's mode.
        f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      keep ? mode_t(0600) : newMode & 0777);
        if (f.fd < 0 && errno != EEXIST) return std::nullopt;
    }
    if (f.fd < 0) return std::nullopt;
    size_t done = 0;
    // fchmod ignores the umask, so the kept mode is applied exactly.
    bool ok = !keep || ::fchmod(f.fd, *keep) == 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the bytes, so the loop resumes at `done`; a zero count
        // fails, as it would otherwise loop forever.
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // Flushed before the caller can rename it, so that a crash does not leave the target's name on
    // missing data.
    ok = ok && ::fsync(f.fd) == 0;
    // close comes first in the expression so that it runs even after a failure.
    ok = ::close(f.fd) == 0 && ok;
    f.fd = -1;
    if (ok) return temp;
    ::unlink(temp.c_str());
    return std::nullopt;
}

bool writeAtomically(const std::string& path, std::string_view bytes, mode_t newMode) {
    platform::WindowThread::check("Files::writeAtomically");
    const std::optional<std::string> temp = writeTemporary(path, bytes, newMode);
    if (!temp) return false;
    if (::rename(temp->c_str(), path.c_str()) == 0) return true;
    ::unlink(temp->c_str());
    return false;
}

std::optional<std::string_view> temporaryOf(std::string_view entry) {
    constexpr std::size_t kSuffix = 12;
    constexpr std::string_view kEnd = ".tmp";
    // The shortest match has 19 characters, which leaves at least one for the file's name. For
    // ".a.json.abcdefghijkl.tmp", 24 long, `dot` is 24 - 4 - 12 - 1 = 7 and the result is
    // "a.json", a view into `entry` that lives no longer than its text.
    if (entry.size() < 1 + 1 + 1 + kSuffix + kEnd.size() || entry.front() != '.' || !entry.ends_with(kEnd))
        return std::nullopt;
    const std::string_view suffix = entry.substr(entry.size() - kEnd.size() - kSuffix, kSuffix);
    const auto alphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!std::all_of(suffix.begin(), suffix.end(), alphanumeric)) return std::nullopt;
    const std::size_t dot = entry.size() - kEnd.size() - kSuffix - 1;
    if (entry[dot] != '.') return std::nullopt;
    return entry.substr(1, dot - 1);
}

bool makeFolders(const std::string& path, mode_t mode) {
    platform::WindowThread::check("Files::makeFolders");
    // One component at a time, so that each folder made gets the mode asked for.
    std::string here = path.starts_with('/') ? "" : ".";
    std::size_t start = 0;
    // Empty names are skipped, so "/a//b/" makes "/a" and then "/a/b"; a relative "a/b" starts
    // from "./a".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view name(path.data() + start, end - start);
        if (!name.empty() && name != ".") {
            here += "/" + std::string(name);
            // EEXIST may also mean a file stands there; the stat at the end decides, and it
            // accepts a link to a folder.
            if (::mkdir(here.c_str(), mode) != 0 && errno != EEXIST) break;
        }
        start = end + 1;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> linkTarget(const std::string& path) {
    platform::WindowThread::check("Files::linkTarget");
    return linkTargetAt(AT_FDCWD, path);
}

std::optional<std::string> linkTargetAt(int folder, const std::string& path) {
    platform::WindowThread::check("Files::linkTargetAt");
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(folder, path.c_str(), target.data(), target.size());
    // readlinkat cuts a long target without saying so, so a full buffer counts as failure: 4095
    // bytes is the longest accepted.
    if (n < 0 || std::size_t(n) >= target.size()) return std::nullopt;
    target.resize(std::size_t(n));
    return target;
}

std::vector<std::string> list(const std::string& folder) {
    platform::WindowThread::check("Files::list");
    return folderStreamNames(::opendir(folder.c_str()));
}

std::vector<std::string> listSorted(const std::string& folder) {
    platform::WindowThread::check("Files::listSorted");
    std::vector<std::string> names = list(folder);
    std::sort(names.begin(), names.end());
    return names;
}

Listing listAt(int folder) {
    platform::WindowThread::check("Files::listAt");
    Listing out;
    // A handle for reading of the same folder: an O_PATH one cannot be listed.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns `fd` and closedir closes it; on failure it is still ours to
    // close, after errno has been saved.
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        out.error = errno;
        Shortage::note(errno);
        if (fd >= 0) ::close(fd);
        return out;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            out.error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            out.names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return out;
}

std::vector<std::string> listSortedAt(int folder) {
    platform::WindowThread::check("Files::listSortedAt");
    // Drops the listing's error: names read before a failure still come back, sorted.
    std::vector<std::string> names = listAt(folder).names;
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace brimvale::Files
