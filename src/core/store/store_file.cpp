#include "store/store_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "model/date.hpp"
#include "platform/file_ops.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace fs = std::filesystem;

namespace brimvale::StoreFile {

namespace {

// Long enough for any save of another process to end; a holder that is stopped or hung does not
// hold the window up for good.
constexpr auto kLockWait = std::chrono::seconds(10);

std::string folderOf(const std::string& path) {
    const std::string folder(Paths::parent(path));
    return folder.empty() ? "." : folder;
}

}  // namespace

Parsed parse(const std::string& path) {
    Parsed out;
    const platform::UniqueFd fd(Files::openRegular(path));
    struct stat st {};
    if (!fd) {
        // Nothing there, or something that is no regular file of its own (a link, a folder).
        const bool absent = ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
        out.found = absent ? Found::missing : Found::damaged;
        return out;
    }
    out.found = Found::damaged;
    // Another user's file is not ours to believe, whatever it says.
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() || st.st_size > kMaxBytes) return out;
    // Empty holds nothing to keep: as good as missing.
    if (st.st_size == 0) {
        out.found = Found::missing;
        return out;
    }
    const std::optional<std::string> text = Files::readAll(fd.get(), kMaxBytes);
    if (!text) return out;
    Json::Document document = Json::parse(*text);
    if (!document) return out;
    return Parsed{Found::whole, std::move(document)};
}

std::vector<std::string> jsonNames(const std::string& folder) {
    std::vector<std::string> names;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.ends_with(".json")) names.push_back(std::move(name));
        }
    } catch (const std::exception&) {
        names.clear();
    }
    std::sort(names.begin(), names.end());
    return names;
}

Lock::Lock(const std::string& path) {
    Files::makeFolders(folderOf(path), 0700);
    const std::string lockPath = path + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        mayWrite_ = true;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (auto pause = std::chrono::milliseconds(1);;
         pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            mayWrite_ = true;
            return;
        }
        // A file system without locks: the save goes on as it would without one.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            mayWrite_ = true;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(pause);
    }
}

Lock::~Lock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
}

std::optional<std::string> setAside(const std::string& path) {
    std::string stamp = Dates::iso8601(Date::now());
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    for (int n = 1; n <= 1000; ++n) {
        const std::string aside = path + ".unreadable-" + stamp + (n == 1 ? "" : "-" + std::to_string(n));
        const int error = platform::moveFileNoReplace(AT_FDCWD, path, AT_FDCWD, aside);
        if (error == 0) return aside;
        if (error != EEXIST) return std::nullopt;
    }
    return std::nullopt;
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

bool writeText(const std::string& path, std::string_view text) {
    const std::string folder = folderOf(path);
    Files::makeFolders(folder, 0700);
    const std::string name(Paths::lastComponent(path));
    removeTemporaries(folder, [&](std::string_view target) { return target == name; });
    return Files::writeAtomically(path, text, 0600);
}

std::optional<std::string> create(const std::string& folder, const std::function<std::string(int)>& nameFor,
                                  int attempts, std::string_view text) {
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

void removeFolder(const std::string& folder) {
    // A store's folder is never the root or the working folder; refuse rather than wipe either.
    if (folder.empty() || Paths::standardize(folder) == "/") return;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return;  // nothing to remove, and no lock to make for it
    const Lock lock(folder);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace brimvale::StoreFile
