#include "clean/trash.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <optional>

#include "platform/home.hpp"
#include "platform/system_locations.hpp"
#include "util/paths.hpp"

namespace brimvale::Trash {

namespace {

// More tries than any Trash holds items of one name in one second.
constexpr int kTries = 10'000;
constexpr std::size_t kNameMax = 255;

Result failure(int code, std::string problem) {
    return Result{"", code, std::move(problem), {}, {}};
}

bool usableHome(std::string_view home) {
    return home.size() >= 2 && home.front() == '/';
}

// Absolute, no ".." anywhere and no NUL: the path names what it seems to name.
bool plainAbsolute(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
    return path.find("/../") == std::string_view::npos && !path.ends_with("/..");
}

bool gone(int error) {
    return error == ENOENT;
}

// Whether the disk of the folder at `path` (links followed) holds the item seen as `device` on
// `mount`: by device, or by mount where a file system gives its files the device of the disk below
// it (an overlay of layers on two disks), which changes as a rename copies a file up.
bool holds(const std::string& path, dev_t device, const std::optional<platform::MountOf>& mount) {
    const platform::UniqueFd folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!folder || ::fstat(folder.get(), &st) != 0) return false;
    if (st.st_dev == device) return true;
    const std::optional<platform::MountOf> own = platform::mountOf(folder.get());
    return mount && own && !mount->root && mount->id == own->id;
}

std::string relativeTo(std::string_view path, std::string_view start) {
    if (path.size() <= start.size()) return {};
    return std::string(path.substr(start == "/" ? 1 : start.size() + 1));
}

// Why a Trash folder is refused, from a folder on its way.
std::optional<std::string> wayRefusal(const platform::HeldFolder& held) {
    if (held.notAlone.empty()) return std::nullopt;
    return "is in " + held.notAlone + ", which is not yours alone";
}

// A disk's Trash of this user, made when missing (".Trashes" open to every user as the system keeps
// it when root makes it, else this user's alone; each user's folder private) and then held only when
// the scan's own rule accepts it.
Bin diskTrash(const MountedVolume& volume, uid_t uid) {
    const std::string mine = ".Trashes/" + std::to_string(uid);
    const mode_t made = ::geteuid() == 0 ? 01333 : 0700;
    platform::HeldFolder trashes =
        platform::openOwnWay(platform::ownerOf(uid), volume.path, ".Trashes", made, true);
    if (trashes.error != 0) {
        Bin refused{volume.path + "/" + mine, std::move(trashes), std::nullopt};
        refused.notOwn = wayRefusal(refused.held);
        return refused;
    }
    Bin bin = holdBin(volume.path, mine, uid);
    if (bin.held.error == 0 && !bin.notOwn && VolumeScanner::userTrash(volume, uid) != bin.path) {
        bin.held.fd.reset();
        bin.held.error = ELOOP;
    }
    return bin;
}

// The Trash of the disk that holds the item, or nothing when that disk has none.
std::optional<Bin> trashFor(dev_t device, const std::optional<platform::MountOf>& mount,
                            const Places& places) {
    if (usableHome(places.home) && holds(places.home, device, mount))
        return holdBin(places.home, ".Trash", places.uid);
    if (!places.volumes) return std::nullopt;
    for (const MountedVolume& volume : places.volumes()) {
        if (!VolumeScanner::mayHoldTrash(volume) || !holds(volume.path, device, mount)) continue;
        return diskTrash(volume, places.uid);
    }
    return std::nullopt;
}

Result trashRefused(int error) {
    if (error == ELOOP)
        return failure(error, "The Trash is not a plain folder of its own, so nothing goes into it.");
    if (error == ENOTDIR) return failure(error, "The Trash is not a folder, so nothing goes into it.");
    return failure(error, platform::errorText(error) + ".");
}

Result moveRefused(int error) {
    if (gone(error)) return failure(ENOENT, "It no longer exists.");
    if (error == ELOOP) return failure(error, "A folder on its path is a link, so it stays where it is.");
    if (error == EXDEV)
        return failure(error,
                       "It is on another file system than the Trash of its disk, and is never copied.");
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
        return failure(
            error,
            "Its disk cannot move it without the risk of replacing something, so it stays where it is.");
    return failure(error, platform::errorText(error) + ".");
}

// Whether a file system keeps an entry's device, inode and birth (or generation) through a rename
// and for as long as the entry lives: those a disk of this machine is formatted with. Any other may
// not (an overlay, FAT, a network or user-space file system), and one not known is taken for such.
bool steadyKind(decltype(statfs::f_type) type) {
    switch (type) {
        case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
    }
}

// The inode generation number of the file or folder that `sx` saw, held by `held`, a handle that
// opens nothing, and opened for reading through it: only on the file systems known to give an inode
// a new number each time they hand it out again (ext2, ext3, ext4); nothing for anything but a file
// or folder (opening a device or a pipe may do something), nor where it cannot be opened or the
// number is 0 (none kept).
std::optional<std::uint32_t> generationOf(int held, const struct statx& sx) {
    const bool isFolder = S_ISDIR(sx.stx_mode);
    if (!isFolder && !S_ISREG(sx.stx_mode)) return std::nullopt;
    const platform::UniqueFd file(
        ::open(platform::handlePath(held).c_str(),
               O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0)));
    // The request is declared with a long, but every file system writes an int.
    unsigned int number[2] = {};
    if (!file || ::ioctl(file.get(), FS_IOC_GETVERSION, number) != 0 || number[0] == 0) return std::nullopt;
    return std::uint32_t(number[0]);
}

}  // namespace

Places Places::current() {
    Places places;
    places.home = platform::homeFolder().value_or("");
    return places;
}

std::optional<std::string> notOwn(int folder, uid_t uid) {
    switch (platform::ownership(folder, uid)) {
        case platform::Ownership::alone:
            return std::nullopt;
        case platform::Ownership::otherUser:
            return "belongs to another user";
        case platform::Ownership::openToOthers:
            return "is open to other users";
        case platform::Ownership::notFolder:
            break;
    }
    return "is not a folder";
}

Bin holdBin(const std::string& start, const std::string& below, uid_t uid) {
    Bin bin{start + "/" + below, {}, std::nullopt};
    // The way by its rule, then the Trash itself by the stricter one: the user's, and private.
    const std::size_t slash = below.rfind('/');
    const std::string up = slash == std::string::npos ? "" : below.substr(0, slash);
    const platform::HeldFolder way = platform::openOwnWay(platform::ownerOf(uid), start, up, 0700, true);
    if (way.error != 0) {
        bin.held.error = way.error;
        bin.notOwn = wayRefusal(way);
        return bin;
    }
    bin.held = platform::openBelow(platform::handlePath(way.fd.get()),
                                   below.substr(up.empty() ? 0 : slash + 1), 0700, true);
    if (bin.held.error == 0) bin.notOwn = notOwn(bin.held.fd.get(), uid);
    return bin;
}

std::optional<Seen> seenAt(int folder, const std::string& name) {
    struct statx sx {};
    if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    const auto nanoseconds = [](const struct statx_timestamp& t) {
        return std::int64_t(t.tv_sec) * 1'000'000'000 + std::int64_t(t.tv_nsec);
    };
    Seen seen;
    seen.id = platform::FileId{::makedev(sx.stx_dev_major, sx.stx_dev_minor), ino_t(sx.stx_ino)};
    // A birth of 0 is one a file system gives every file it cannot tell the birth of.
    if ((sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
        seen.born = nanoseconds(sx.stx_btime);
    seen.changed = nanoseconds(sx.stx_ctime);
    // Its file system, asked of the entry itself (a mount point belongs to the one mounted there),
    // held by a handle that opens nothing and is the entry seen.
    const platform::UniqueFd held(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    struct statfs disk {};
    if (!held || ::fstat(held.get(), &st) != 0 || ::fstatfs(held.get(), &disk) != 0 ||
        st.st_dev != seen.id.dev || st.st_ino != seen.id.ino ||
        (st.st_mode & S_IFMT) != (sx.stx_mode & S_IFMT))
        return seen;
    seen.steady = steadyKind(disk.f_type);
    if (!seen.born && disk.f_type == EXT4_SUPER_MAGIC) seen.generation = generationOf(held.get(), sx);
    return seen;
}

Moved::Identity identity(const Seen& seen) {
    Moved::Identity out{std::uint64_t(seen.id.dev), std::uint64_t(seen.id.ino), std::nullopt, std::nullopt,
                        std::nullopt};
    if (seen.born)
        out.born = seen.born;
    else if (seen.generation)
        out.generation = seen.generation;
    else
        out.changed = seen.changed;
    return out;
}

Moved::Identity lasting(const Seen& seen) {
    Moved::Identity out = identity(seen);
    out.changed.reset();
    if (!seen.steady) {
        out.born.reset();
        out.generation.reset();
    }
    out.planned = true;
    return out;
}

bool isRecorded(const Moved::Identity& recorded, const Seen& seen) {
    if (recorded.device != std::uint64_t(seen.id.dev) || recorded.inode != std::uint64_t(seen.id.ino))
        return false;
    if (recorded.born) return seen.born == recorded.born;
    if (recorded.generation) return seen.generation == recorded.generation;
    if (recorded.changed) return seen.changed == *recorded.changed;
    // Planned before a move on a disk that keeps neither: any file given that inode since matches.
    return !recorded.planned;
}

bool isOther(const Moved::Identity& recorded, const Seen& seen) {
    if (!seen.steady) return false;
    if (recorded.device != std::uint64_t(seen.id.dev) || recorded.inode != std::uint64_t(seen.id.ino))
        return true;
    // A birth or generation that cannot be read now (a file this user may not open has no generation
    // to read) tells nothing.
    return (recorded.born && seen.born && *seen.born != *recorded.born) ||
           (recorded.generation && seen.generation && *seen.generation != *recorded.generation);
}

std::string startFor(const std::string& path, std::string_view home) {
    if (usableHome(home) && Paths::isWithin(path, home)) return std::string(home);
    const std::string volumes = Paths::standardize(SystemLocations::current().volumes);
    if (volumes.size() > 1 && path.size() > volumes.size() + 1 && Paths::isWithin(path, volumes)) {
        const std::size_t end = path.find('/', volumes.size() + 1);
        return path.substr(0, end);
    }
    return "/";
}

platform::HeldFolder holdParent(const std::string& path, std::string_view home,
                                std::optional<mode_t> createMode) {
    const std::string parent(Paths::parent(path));
    const std::string start = startFor(parent, home);
    return platform::openBelow(start, relativeTo(parent, start), createMode);
}

platform::HeldFolder holdOwnParent(const std::string& path, std::string_view home, uid_t uid) {
    const std::string parent(Paths::parent(path));
    const std::string start = startFor(parent, home);
    return platform::openOwnWay(platform::ownerOf(uid), start, relativeTo(parent, start), 0700, true);
}

Result move(const std::string& path, const Places& places, const std::optional<platform::FileId>& expected) {
    if (!plainAbsolute(path)) return failure(EINVAL, "Its path is not a plain absolute path.");
    const std::string item = Paths::standardize(path);
    struct stat before {};
    if (::lstat(item.c_str(), &before) != 0) return moveRefused(errno);

    std::optional<Bin> bin = trashFor(before.st_dev, platform::mountOf(AT_FDCWD, item), places);
    if (!bin) return failure(EXDEV, "It is on a disk without a Trash, so it stays where it is.");
    if (Paths::isWithin(item, bin->path)) return failure(EINVAL, "It is in the Trash already.");
    if (Paths::isWithin(bin->path, item)) return failure(EINVAL, "It holds the Trash itself.");
    if (bin->notOwn) return failure(EINVAL, "The Trash " + *bin->notOwn + ", so nothing goes into it.");
    if (bin->held.error != 0) return trashRefused(bin->held.error);

    const std::string leaf(Paths::lastComponent(item));
    platform::HeldFolder parent = holdParent(item, places.home);
    if (parent.error != 0) return moveRefused(parent.error);
    struct stat now {};
    if (::fstatat(parent.fd.get(), leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return moveRefused(errno);
    const std::optional<Seen> checked = seenAt(parent.fd.get(), leaf);
    if (!checked) return moveRefused(errno);
    if (now.st_dev != before.st_dev || now.st_ino != before.st_ino ||
        checked->id != platform::FileId{now.st_dev, now.st_ino} ||
        (expected && platform::FileId{now.st_dev, now.st_ino} != *expected))
        return failure(EAGAIN, "It changed while it was being moved, so it stays where it is.");

    const std::string time = Dates::local(places.now, "%H.%M.%S");
    for (int n = 0; n < kTries; ++n) {
        const std::string name = candidateName(leaf, time, n);
        if (places.beforeMove) {
            // A name taken now is never planned; one taken between the plan and the rename is
            // planned over with the next name.
            struct stat taken {};
            if (::fstatat(bin->held.fd.get(), name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
            if (!places.beforeMove(Moved{item, bin->path + "/" + name, lasting(*checked)}))
                return failure(kNotRecorded, "The record of this move could not be saved, so it stays.");
        }
        const int error = places.rename(parent.fd.get(), leaf, bin->held.fd.get(), name);
        if (error == 0) {
            // What Put Back will find there, by identity; the item as checked if it is gone already
            // (with a change time from before the move, which nothing in the Trash has).
            std::optional<Seen> there = seenAt(bin->held.fd.get(), name);
            if (!there) there = checked;
            return Result{bin->path + "/" + name, 0, "", there->id, identity(*there)};
        }
        if (error != EEXIST && error != ENOTEMPTY) return moveRefused(error);
    }
    return failure(EEXIST, "The Trash holds too many items of this name.");
}

std::string candidateName(std::string_view name, std::string_view time, int n) {
    if (n <= 0) return std::string(name);
    const std::string_view ext = Paths::extension(name);
    std::string_view stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
    std::string suffix = " " + std::string(time);
    if (n >= 2) suffix += " " + std::to_string(n);
    if (!ext.empty()) suffix += "." + std::string(ext);
    if (stem.size() + suffix.size() > kNameMax) {
        std::size_t keep = suffix.size() < kNameMax ? kNameMax - suffix.size() : 0;
        // Never cut a character in two.
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
        stem = stem.substr(0, keep);
    }
    return std::string(stem) + suffix;
}

}  // namespace brimvale::Trash
