/*
 * Speaks the server's side of the FUSE protocol, turning requests read from a mount into system
 * calls on a real folder. A request enters through `take`, which greets the kernel or drops it at
 * once, or hands it to a detached thread that sleeps in `wait` and then replies from `answer`.
 * Node numbers stand for paths, and handles for open files or stored listings. Those threads share
 * the path tables, the listings and the two pacing clocks, all under `mutex_`, which is released
 * before any sleep.
 */
#include "served_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

namespace dead_fuse {

// The length counts the header itself, and the kernel expects the errno negated: ENOENT (2)
// without a body goes out as 16 bytes with error -2.
void reply(int fd, std::uint64_t unique, int error, const void* body, std::size_t size) {
    fuse_out_header out{};
    out.len = static_cast<std::uint32_t>(sizeof out + size);
    out.error = -error;
    out.unique = unique;
    // Header and body go out in one `writev` because the device takes each write as one whole
    // reply; two writes would be read as two broken ones.
    iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(body), size}};
    (void)::writev(fd, parts, size ? 2 : 1);
}

void greet(int fd, const fuse_in_header& in, const fuse_init_in& init, std::uint32_t wanted) {
    fuse_init_out out{};
    out.major = FUSE_KERNEL_VERSION;
    // Both sides must speak the same minor version, so the lower of the two is announced.
    out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
    out.max_readahead = init.max_readahead;
    out.flags = init.flags & wanted;
    out.max_write = 4096;
    out.max_background = 16;
    out.congestion_threshold = 12;
    reply(fd, in.unique, 0, &out, sizeof out);
}

namespace {

fuse_attr servedAttributes(const struct stat& st) {
    fuse_attr attr{};
    attr.ino = st.st_ino;
    attr.size = static_cast<std::uint64_t>(st.st_size);
    attr.blocks = static_cast<std::uint64_t>(st.st_blocks);
    attr.atime = static_cast<std::uint64_t>(st.st_atim.tv_sec);
    attr.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    attr.ctime = static_cast<std::uint64_t>(st.st_ctim.tv_sec);
    attr.atimensec = static_cast<std::uint32_t>(st.st_atim.tv_nsec);
    attr.mtimensec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    attr.ctimensec = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
    attr.mode = st.st_mode;
    attr.nlink = static_cast<std::uint32_t>(st.st_nlink);
    attr.uid = st.st_uid;
    attr.gid = st.st_gid;
    attr.rdev = static_cast<std::uint32_t>(st.st_rdev);
    attr.blksize = static_cast<std::uint32_t>(st.st_blksize);
    return attr;
}

template <typename T>
const T& argument(const std::vector<char>& request) {
    // The opcode's own struct follows the header directly. `T` must match the opcode, and the
    // reference lives only as long as `request`.
    return *reinterpret_cast<const T*>(request.data() + sizeof(fuse_in_header));
}

}  // namespace

ServedFolder::ServedFolder(int fd, std::string source, Pace pace) : fd_(fd), pace_(pace) {
    // The root takes number 1 in both tables. `source` is copied here first, since the next line
    // moves it away.
    nodes_.emplace(source, FUSE_ROOT_ID);
    paths_.push_back(std::move(source));
}

void ServedFolder::take(std::vector<char> request) {
    const auto& in = *reinterpret_cast<const fuse_in_header*>(request.data());
    switch (in.opcode) {
        case FUSE_INIT:
            // Nothing else comes before it is answered; without delay, so that the mount works.
            greet(fd_, in, argument<fuse_init_in>(request), FUSE_ASYNC_READ | FUSE_PARALLEL_DIROPS);
            return;
        // Node numbers are kept for the life of the object, so a forget has nothing to undo.
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return;  // no reply expected; an interrupted request is still answered in its time
        // With `stopsAfter` 3, the fourth request to get here is the first one dropped; greetings,
        // forgets and interrupts are not counted.
        default:
            // Only the server's one thread takes requests.
            if (pace_.stopsAfter > 0 && ++taken_ > pace_.stopsAfter) return;
            // The thread owns the request's bytes, but it only borrows `this`: the object must
            // outlive every pending answer.
            std::thread([this, request = std::move(request)] {
                wait();
                answer(request);
            }).detach();
    }
}

// The two delays overlap rather than add up. With `delayMs` 50 and `wakeAfterMs` 1000, a first
// request at 0 ms and another at 300 both wait until 1000, while one at 2000 waits until 2050.
void ServedFolder::wait() {
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(pace_.delayMs);
    if (pace_.wakeAfterMs > 0) {
        std::lock_guard lock(mutex_);
        // Set once, by the first request to get here, and never reset, so the disk spins up a
        // single time.
        if (!awake_) awake_ = Clock::now() + std::chrono::milliseconds(pace_.wakeAfterMs);
        until = std::max(until, *awake_);
    }
    std::this_thread::sleep_until(until);
}

// Reads queue up on one shared clock. At 1000 bytes per second, two reads of 500 bytes arriving
// together end after 0.5 and 1 second.
void ServedFolder::throttle(std::size_t bytes) {
    if (pace_.bytesPerSecond == 0) return;
    Clock::time_point until;
    {
        std::lock_guard lock(mutex_);
        // Starting from now when the clock lies in the past keeps idle time from being saved up as
        // a later burst.
        readsFree_ = std::max(Clock::now(), readsFree_) +
                     std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         static_cast<double>(bytes) / static_cast<double>(pace_.bytesPerSecond)));
        until = readsFree_;
    }
    std::this_thread::sleep_until(until);
}

// Returns a copy, because another thread may grow `paths_` as soon as the lock is released.
std::optional<std::string> ServedFolder::pathOf(std::uint64_t node) {
    std::lock_guard lock(mutex_);
    // Zero is ruled out first, as `node - 1` would wrap around.
    if (node == 0 || node > paths_.size()) return std::nullopt;
    return paths_[node - 1];
}

std::uint64_t ServedFolder::nodeOf(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A known path keeps its number. A new one gets the size plus one, matching the slot it is
    // pushed into: the first child after the root is node 2, at index 1.
    const auto [at, added] = nodes_.try_emplace(path, paths_.size() + 1);
    if (added) paths_.push_back(path);
    return at->second;
}

void ServedFolder::answer(const std::vector<char>& request) {
    const auto& in = *reinterpret_cast<const fuse_in_header*>(request.data());
    // `fail(0)` is a plain success: a header without a body.
    const auto fail = [&](int error) { reply(fd_, in.unique, error); };
    const auto send = [&](const auto& out) { reply(fd_, in.unique, 0, &out, sizeof out); };
    const std::optional<std::string> path = pathOf(in.nodeid);
    if (!path) return fail(ESTALE);
    struct stat st {};
    switch (in.opcode) {
        case FUSE_LOOKUP: {
            // The name follows the header as a NUL-terminated string.
            const std::string child = *path + "/" + (request.data() + sizeof in);
            if (::lstat(child.c_str(), &st) != 0) return fail(errno);
            // The validity times stay zero, which is what makes the kernel ask again each time.
            fuse_entry_out out{};
            out.nodeid = nodeOf(child);
            out.attr = servedAttributes(st);
            return send(out);
        }
        case FUSE_GETATTR: {
            if (::lstat(path->c_str(), &st) != 0) return fail(errno);
            fuse_attr_out out{};
            out.attr = servedAttributes(st);
            return send(out);
        }
        case FUSE_READLINK: {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(path->c_str(), target, sizeof target);
            if (n < 0) return fail(errno);
            // `readlink` adds no terminator, so the length comes from `n`.
            return reply(fd_, in.unique, 0, target, static_cast<std::size_t>(n));
        }
        case FUSE_ACCESS: {
            const std::uint32_t mask = argument<fuse_access_in>(request).mask;
            if (mask & W_OK) return fail(EROFS);
            return fail(::access(path->c_str(), static_cast<int>(mask)) == 0 ? 0 : errno);
        }
        case FUSE_OPEN: {
            const std::uint32_t flags = argument<fuse_open_in>(request).flags;
            // `O_TRUNC` is tested separately because it can accompany read-only access.
            if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC)) return fail(EROFS);
            const int file = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
            if (file < 0) return fail(errno);
            fuse_open_out out{};
            // The descriptor itself serves as the handle: reads use it directly, and the release
            // closes it.
            out.fh = static_cast<std::uint64_t>(file);
            return send(out);
        }
        case FUSE_READ: {
            const auto& read = argument<fuse_read_in>(request);
            std::vector<char> data(read.size);
            const ssize_t n =
                ::pread(static_cast<int>(read.fh), data.data(), data.size(), static_cast<off_t>(read.offset));
            if (n < 0) return fail(errno);
            // Only bytes really read are charged, so a short read at the end of a file costs less.
            throttle(static_cast<std::size_t>(n));
            return reply(fd_, in.unique, 0, data.data(), static_cast<std::size_t>(n));
        }
        case FUSE_RELEASE:
            ::close(static_cast<int>(argument<fuse_release_in>(request).fh));
            return fail(0);
        case FUSE_OPENDIR: {
            DIR* dir = ::opendir(path->c_str());
            if (!dir) return fail(errno);
            // The whole folder is read at open, so that offsets into the listing stay valid while
            // the folder changes.
            std::vector<Entry> entries;
            while (const dirent* e = ::readdir(dir)) entries.push_back({e->d_ino, e->d_type, e->d_name});
            ::closedir(dir);
            fuse_open_out out{};
            {
                std::lock_guard lock(mutex_);
                // Handles start at 1 and are not reused after a release.
                out.fh = ++lastListing_;
                listings_.emplace(out.fh, std::move(entries));
            }
            return send(out);
        }
        case FUSE_READDIR:
            return listing(in, argument<fuse_read_in>(request));
        case FUSE_RELEASEDIR: {
            std::lock_guard lock(mutex_);
            listings_.erase(argument<fuse_release_in>(request).fh);
        }
            return fail(0);
        case FUSE_STATFS: {
            struct statvfs vfs {};
            if (::statvfs(path->c_str(), &vfs) != 0) return fail(errno);
            fuse_statfs_out out{};
            out.st.blocks = vfs.f_blocks;
            out.st.bfree = vfs.f_bfree;
            out.st.bavail = vfs.f_bavail;
            out.st.files = vfs.f_files;
            out.st.ffree = vfs.f_ffree;
            out.st.bsize = static_cast<std::uint32_t>(vfs.f_bsize);
            out.st.frsize = static_cast<std::uint32_t>(vfs.f_frsize);
            out.st.namelen = static_cast<std::uint32_t>(vfs.f_namemax);
            return send(out);
        }
        case FUSE_FLUSH:
        case FUSE_FSYNCDIR:
            return fail(0);
        case FUSE_SETATTR:
        case FUSE_WRITE:
        case FUSE_CREATE:
        case FUSE_MKNOD:
        case FUSE_MKDIR:
        case FUSE_SYMLINK:
        case FUSE_LINK:
        case FUSE_UNLINK:
        case FUSE_RMDIR:
        case FUSE_RENAME:
        case FUSE_RENAME2:
        case FUSE_SETXATTR:
        case FUSE_REMOVEXATTR:
        case FUSE_FALLOCATE:
        case FUSE_FSYNC:
            return fail(EROFS);
        default:
            return fail(ENOSYS);  // extended attributes, locks held by the kernel, ioctl …
    }
}

// Entries of an open folder from the place `read.offset` on, as many as fit.
void ServedFolder::listing(const fuse_in_header& in, const fuse_read_in& read) {
    std::vector<char> out;
    {
        std::lock_guard lock(mutex_);
        const auto found = listings_.find(read.fh);
        if (found == listings_.end()) return reply(fd_, in.unique, EBADF);
        const std::vector<Entry>& entries = found->second;
        // The offset is an index into the stored entries, and each entry carries the index after
        // its own as the place to resume.
        for (std::size_t i = read.offset; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + e.name.size());
            // A three-letter name takes 24 + 3 bytes, padded to 32. A read of 100 bytes thus gets
            // three such entries, and the next one resumes at offset 3.
            if (out.size() + size > read.size) break;
            fuse_dirent head{};
            head.ino = e.ino;
            head.off = i + 1;
            head.namelen = static_cast<std::uint32_t>(e.name.size());
            head.type = e.type;
            const std::size_t at = out.size();
            // Zero bytes fill the padding after the name, which is stored without a terminator.
            out.resize(at + size, '\0');
            std::memcpy(out.data() + at, &head, FUSE_NAME_OFFSET);
            std::memcpy(out.data() + at + FUSE_NAME_OFFSET, e.name.data(), e.name.size());
        }
    }
    // An offset past the last entry leaves `out` empty, and that empty reply tells the kernel the
    // listing has ended.
    reply(fd_, in.unique, 0, out.data(), out.size());
}

}  // namespace dead_fuse
