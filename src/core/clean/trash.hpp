#pragma once

// Moving an item to the user's Trash, with the path it has there afterwards. An item on the home
// folder's disk goes to "~/.Trash"; one on another disk mounted directly in the volumes folder goes
// to that disk's ".Trashes/<uid>". Everything else stays where it is: an item is only ever renamed,
// never copied and deleted, and never replaces anything.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/date.hpp"
#include "model/records.hpp"
#include "platform/file_ops.hpp"
#include "scanners/volume_scanner.hpp"

namespace brimvale::Trash {

// What a move depends on: this process's by default, except the home folder, which `current()`
// fills in. Tests hand in fixture folders.
struct Places {
    std::string home;  // "" when there is no usable home folder
    uid_t uid = ::getuid();
    // The mounted disks; asked only for items that are not on the home folder's disk.
    std::function<std::vector<MountedVolume>()> volumes = VolumeScanner::volumes;
    Date now = Date::now();  // the time in the names of clashing items
    // The rename that never replaces.
    std::function<int(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName)>
        rename = platform::renameNoReplace;
    // Told right before each rename into a Trash: the item's path, the free name it is about to take
    // there and its identity as known before the move (device, inode, birth or generation; no change
    // time, which the move renews). Its record then holds where to find the item should the process
    // stop right after the move. False: the item stays. Unset: every move goes.
    std::function<bool(const Moved& planned)> beforeMove;

    static Places current();
};

struct Result {
    std::string to;            // the item's path in the Trash; empty when it was not moved
    int error = 0;             // errno-style code of what stopped the move; 0 when it was moved
    std::string problem;       // why it was not moved: one English sentence
    platform::FileId id;       // what has the name `to` in the Trash once it was moved
    Moved::Identity identity;  // and what a clean record keeps of it

    bool ok() const { return error == 0; }
    // The system or the file's flags refused it (an immutable file, a folder of another user).
    bool noPermission() const { return error == EACCES || error == EPERM; }
};

// Why an item stays when `Places::beforeMove` refused its move (`Result::error`).
inline constexpr int kNotRecorded = ECANCELED;

// Moves the item at an absolute path to the Trash of its disk, as itself when it is a link. A Trash
// folder goes on receiving only while it is this user's alone (owned by the user, no rights for
// group or others) and so is its way from the home folder or the disk (`holdBin`), as seen on the
// folders held open; one that is made is made so. With `expected`, the item goes only while it is
// still that item.
Result move(const std::string& path, const Places& places = Places::current(),
            const std::optional<platform::FileId>& expected = std::nullopt);

// Why a Trash folder, as seen on the handle that holds it, is not `uid`'s alone ("belongs to another
// user", "is open to other users", "is not a folder"); nothing when it is. Whoever else owns it, or
// may enter it, could read what goes into it and swap it before it is put back.
std::optional<std::string> notOwn(int folder, uid_t uid);

// A Trash folder held to receive items: `below` of `start` ("<home>" and ".Trash"), made this user's
// alone when missing. `notOwn` says why it may not receive ("belongs to another user", "is in
// <folder>, which is not yours alone"): the folder must be `uid`'s alone and every folder from
// `start` down to it must leave what goes there to that user (platform::wayOwnership).
struct Bin {
    std::string path;
    platform::HeldFolder held;
    std::optional<std::string> notOwn;
};
Bin holdBin(const std::string& start, const std::string& below, uid_t uid);

// An entry as the identity of an item in the Trash is told from: its device and inode, when it was
// made (where its file system keeps that), its change time, in nanoseconds since 1970, and, where
// there is no birth, its inode's generation number, when the file system keeps one and the entry
// is a file or folder that may be opened for reading. `steady`: its file system is one known to
// keep device, inode and birth through a rename and over time. An overlay copies a file of a lower
// layer up when it is renamed, with a new birth (and, layers on two disks, a new device and inode);
// a FAT disk numbers inodes by where entries lie; a network or user-space file system may number
// them as it likes.
struct Seen {
    platform::FileId id;
    std::optional<std::int64_t> born;
    std::int64_t changed = 0;
    std::optional<std::uint32_t> generation;
    bool steady = false;
};
// The entry `name` of a held folder (AT_FDCWD: a path), looked at without following a link; nothing
// when it cannot be (errno set).
std::optional<Seen> seenAt(int folder, const std::string& name);

// The identity a clean record keeps of an item in the Trash, seen just after its move: the birth
// where there is one, else the generation number, else the change time the move gave it.
Moved::Identity identity(const Seen& seen);
// The identity a move keeps, recorded before it is made: that of `identity` without the change
// time, which the move renews, marked planned; on a file system that is not steady, without a birth
// or generation either, which the move itself may change: device and inode, which nothing matches.
Moved::Identity lasting(const Seen& seen);

// Whether what is seen is still the item recorded: the same device and inode, and the same birth or
// generation number, whichever was recorded (a file given a freed inode number is made later, and
// given a new generation); a change time recorded is one the item still has. A record with none of
// them goes by device and inode alone, unless it was planned: then nothing matches it.
bool isRecorded(const Moved::Identity& recorded, const Seen& seen);

// Whether what is seen, not the item recorded, is surely another file: on a steady file system,
// another device or inode, or another birth or generation where one was recorded and one is seen. A
// change time alone changes with a new mode or name as well, and an unsteady file system may have
// changed all of them: such an item cannot be told from another.
bool isOther(const Moved::Identity& recorded, const Seen& seen);

// Where a folder's path starts to be opened without following links: the home folder for a
// folder in it, the disk for a folder on a disk of the volumes folder, else the root. Up to there
// the user's own layout may use links.
std::string startFor(const std::string& path, std::string_view home);
// The folder that holds `path`, opened from `startFor` on without following links; with
// `createMode`, missing folders are made (that mode less the umask).
platform::HeldFolder holdParent(const std::string& path, std::string_view home,
                                std::optional<mode_t> createMode = std::nullopt);
// The same for putting something in that folder: every folder from `startFor` down must leave it
// to `uid` alone (platform::openOwnWay, refused as EACCES with `notAlone`), and missing ones are
// made for that user alone (0700).
platform::HeldFolder holdOwnParent(const std::string& path, std::string_view home, uid_t uid);

// The name that try `n` gives an item called `name` in the Trash: the name itself (0), then
// "stem HH.MM.SS.ext" (1), then "stem HH.MM.SS n.ext" (2, 3, …), with `time` as "HH.MM.SS". The
// stem is shortened when the name would exceed the file system's limit of 255 bytes.
std::string candidateName(std::string_view name, std::string_view time, int n);

}  // namespace brimvale::Trash
