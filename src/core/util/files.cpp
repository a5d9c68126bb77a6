#include "util/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "util/paths.hpp"
#include "util/shortage.hpp"

namespace brimvale::Files {

namespace {
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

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
    const int found = ::fstatat(folder, path.c_str(), &st, links == Links::follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (found != 0) Shortage::note(errno);
    if (found != 0 || !S_ISREG(st.st_mode)) return -1;
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
    Fd f{::openat(folder, path.c_str(), flags)};
    if (f.fd < 0) Shortage::note(errno);
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int fd = f.fd;
    f.fd = -1;
    return fd;
}

}  // namespace

int openRegular(const std::string& path, Links links) {
    return openRegularAt(AT_FDCWD, path, links);
}

namespace {

// The rest of a regular file open for reading, up to maxBytes.
std::optional<std::string> readOpenedFile(const Fd& f, std::int64_t maxBytes) {
    if (f.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || st.st_size > maxBytes) return std::nullopt;
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            Shortage::note(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (static_cast<std::int64_t>(out.size()) > maxBytes) return std::nullopt;
    }
    return out;
}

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

std::optional<std::string> read(const std::string& path, std::int64_t maxBytes, Links links) {
    return readOpenedFile(Fd{openRegular(path, links)}, maxBytes);
}

std::optional<std::string> readAt(int folder, const std::string& name, std::int64_t maxBytes) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::nullopt;
    return readOpenedFile(Fd{openRegularAt(folder, name, Links::refuse)}, maxBytes);
}

bool writeAtomically(const std::string& path, std::string_view bytes) {
    std::string folder(Paths::parent(path));
    if (folder.empty()) folder = ".";
    std::string temp;
    Fd f;
    for (int attempt = 0; attempt < 8 && f.fd < 0; ++attempt) {
        std::string suffix = randomSuffix();
        if (suffix.empty()) return false;
        temp = Paths::join(folder, "." + std::string(Paths::lastComponent(path)) + "." + suffix + ".tmp");
        f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (f.fd < 0 && errno != EEXIST) return false;
    }
    if (f.fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(f.fd) == 0;
    ok = ::close(f.fd) == 0 && ok;
    f.fd = -1;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

bool makeFolders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> linkTarget(const std::string& path) {
    return linkTargetAt(AT_FDCWD, path);
}

std::optional<std::string> linkTargetAt(int folder, const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(folder, path.c_str(), target.data(), target.size());
    if (n < 0 || std::size_t(n) >= target.size()) return std::nullopt;
    target.resize(std::size_t(n));
    return target;
}

std::vector<std::string> list(const std::string& folder) {
    return folderStreamNames(::opendir(folder.c_str()));
}

std::vector<std::string> listSorted(const std::string& folder) {
    std::vector<std::string> names = list(folder);
    std::sort(names.begin(), names.end());
    return names;
}

Listing listAt(int folder) {
    Listing out;
    // A handle for reading of the same folder: an O_PATH one cannot be listed.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        out.error = errno;
        Shortage::note(errno);
        if (fd >= 0) ::close(fd);
        return out;
    }
    for (;;) {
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
    std::vector<std::string> names = listAt(folder).names;
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace brimvale::Files
