#include "platform/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <linux/fs.h>

namespace brimvale::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Why a name could not be opened as a folder without following it: a link says so plainly.
int refusal(int folder, const char* name, int error) {
    if (error != ENOTDIR && error != ELOOP) return error;
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
    return ENOTDIR;
}

}  // namespace

bool setMode(int fd, mode_t mode) {
    // The handle is the item itself, so no name is looked up again; an O_PATH handle has no fchmod.
    return ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) == 0;
}

HeldFolder openBelow(const std::string& start, std::string_view below, std::optional<mode_t> createMode,
                     bool exactMode) {
    HeldFolder out;
    const int first = ::open(start.c_str(), kFolderFlags);
    if (first < 0) {
        out.error = errno;
        return out;
    }
    out.fd = UniqueFd(first);
    std::string here = start == "/" ? "" : start;
    std::size_t at = 0;
    while (at <= below.size()) {
        std::size_t slash = below.find('/', at);
        if (slash == std::string_view::npos) slash = below.size();
        const std::string name(below.substr(at, slash - at));
        at = slash + 1;
        if (name.empty()) continue;
        if (name == "." || name == ".." || name.find('\0') != std::string::npos) {
            out.fd.reset();
            out.error = EINVAL;
            return out;
        }
        bool made = false;
        int next = ::openat(out.fd.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
        if (next < 0 && errno == ENOENT && createMode) {
            if (::mkdirat(out.fd.get(), name.c_str(), *createMode & 0777) == 0)
                made = true;
            else if (errno != EEXIST) {
                out.error = errno;
                out.fd.reset();
                return out;
            }
            next = ::openat(out.fd.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
        }
        if (next < 0) {
            out.error = refusal(out.fd.get(), name.c_str(), errno);
            out.fd.reset();
            return out;
        }
        out.fd = UniqueFd(next);
        here += "/" + name;
        if (made) {
            out.created.push_back(here);
            if (exactMode && !setMode(next, *createMode)) {
                out.error = errno;
                out.fd.reset();
                return out;
            }
        }
    }
    return out;
}

int renameNoReplace(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName) {
    if (::syscall(SYS_renameat2, fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_NOREPLACE) ==
        0)
        return 0;
    return errno;
}

int moveFileNoReplace(const std::string& from, const std::string& to) {
    const int error = renameNoReplace(AT_FDCWD, from, AT_FDCWD, to);
    if (error != EINVAL && error != ENOSYS) return error;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

void removeCreated(const std::vector<std::string>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
}

std::string errorText(int code) {
    char buffer[256];
    return ::strerror_r(code, buffer, sizeof buffer);
}

}  // namespace brimvale::platform
