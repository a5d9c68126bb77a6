#pragma once

// The one door through which a scan reads outside its tree walk. Scanners, the catalog, the size
// index and the readers never call the system on a path themselves: each stat, open, read and
// listing goes through here. While a scan holds a `Door::Scope`, the door asks the scan's mount
// gate first (a path on a mount that did not answer is not there and cannot be read), and a
// watchdog stands behind each read: the call runs on a door thread, and one that makes no progress
// within the deadline is left behind, holding only what it owns, while its caller goes on as if the
// path were not there. Without a scope the door is the plain system call.

#include <sys/stat.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_ops.hpp"
#include "util/files.hpp"

namespace brimvale::platform {

class MountGate;

namespace Door {

// How long a mount's probe, and a reader, may go without an answer before the disk is given up:
// far longer than a disk takes to wake. Tests scale both down.
struct Times {
    double probe = 20;
    double reader = 20;
};
Times times();
void setTimes(Times times);  // for tests

// The door of one scan: its gate, the watchdog's deadline and the scan's cancel flag, for the
// reads of the thread that makes it and of the threads the scan starts from there (see `carry`).
// Each scan has its own, so scans running at once (a cancelled one still ending beside the next)
// never share or undo each other's; on one thread the inner scope rules until it goes. Once the
// flag is set, the door reads nothing more: each read gives nothing, as if its path were not there,
// and a reader stops at its next answered request.
class Scope {
  public:
    explicit Scope(std::shared_ptr<MountGate> gate, double deadline = times().reader,
                   std::shared_ptr<const std::atomic<bool>> cancelled = nullptr);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    std::shared_ptr<void> previous_;
};

// `body` to be run on another thread under the calling thread's scope (none when it has none): a
// scan's threads read through the scan's own door.
std::function<void()> carry(std::function<void()> body);

// A place the watchdog gave up on: the whole disk mounted there, or, without a gate to tell the
// disk, the path read.
struct Left {
    std::string place;
    bool wholeDisk = false;
    bool operator==(const Left&) const = default;
};
// What this thread's scope gave up on, in order, each place once.
std::vector<Left> leftBehind();

// Whether the door of the scan now running asks `gate`.
bool asks(const MountGate& gate);

// Whether the scan this thread reads for was cancelled: its readers stop where they are. Cheap
// enough for every entry of a walk.
bool cancelled();

// Whether `path` may be read now: every mount on its way answered, and none of them left a read
// behind.
bool answers(const std::string& path);

// Runs `read` of what lies at or below `path` behind the watchdog and gives its result, or nothing
// when it was left behind (nothing at or below `path` is then read again). `read` keeps copies of
// what it needs, never references: it may outlive the caller. Within another watched read it runs
// in place. The gate is the caller's to ask.
template <typename T>
std::optional<T> watched(const std::string& path, std::function<T()> read);
// One read of `path` itself through the whole door: its gate asked first, then `read` behind the
// watchdog; nothing when the path may not be read, was left behind (the disk the way to it reached,
// links followed, is then not read again), or `read` gave nothing.
template <typename T>
std::optional<T> readWith(const std::string& path, std::function<std::optional<T>()> read);
// The same for a read of `path` alone: nothing below it, and no link beyond it followed. One that lies
// on a disk of this machine all the way runs in place, without the watchdog's hand-off.
template <typename T>
std::optional<T> readPath(const std::string& path, std::function<std::optional<T>()> read);
// The same for a read of `path` as itself: a link there is not followed (lstat, readlink, an open
// with O_NOFOLLOW), so the gate looks only at the way to it.
template <typename T>
std::optional<T> readItself(const std::string& path, std::function<std::optional<T>()> read);
// The reader on this thread made progress: a watched read that calls this now and then may take
// as long as it needs.
void progress();

// The system's answers, through the door: nothing when the path is not there, cannot be read, lies
// on a mount that does not answer, or was left behind.
std::optional<struct stat> stat(const std::string& path);   // a final link followed
std::optional<struct stat> lstat(const std::string& path);  // a final link as itself
bool exists(const std::string& path);                       // lstat: a dangling link counts
bool isFolder(const std::string& path);                     // stat, a folder
bool accessible(const std::string& path, int mode);         // access(2)
std::optional<std::string> linkTarget(const std::string& path);
std::optional<std::string> realPath(const std::string& path);
// Where the last symbolic link on the way to the folder `folder` ends in its spelling (0 when there
// is none): a path below it crosses a link only there or below. Nothing when `folder` is no folder,
// is not spelled plainly, or may not be read. The scan's gate looks at each folder's way once.
std::optional<std::size_t> linksUpTo(const std::string& folder);
// Files::list, listSorted, read and openRegular behind the door.
std::vector<std::string> list(const std::string& folder);
// The names in `folder` (a link there followed, as by `list`); nothing when the door would not let
// it be read (its disk did not answer, or the listing was left behind), no names when it cannot be
// listed.
std::optional<std::vector<std::string>> listing(const std::string& folder);
std::vector<std::string> listSorted(const std::string& folder);
// One entry of a folder and what lstat says of it.
struct Entry {
    std::string name;
    struct stat st;
};
// The entries of `folder` (a link there followed, as by `list`) with what lstat says of each,
// looked at through the folder's descriptor: one listing and one look at each entry, as a plain
// read makes them, not a walk along each entry's path. Names in `passedBy` are left out unasked
// (mount points: a look at one asks its disk), and so are entries that cannot be looked at; none
// when the folder cannot be listed, and nothing when the door would not let it be read.
std::optional<std::vector<Entry>> entries(const std::string& folder,
                                          const std::vector<std::string>& passedBy = {});
std::optional<std::string> read(const std::string& path, std::int64_t maxBytes = 256LL << 20,
                                Files::Links links = Files::Links::refuse);
UniqueFd openRegular(const std::string& path, Files::Links links = Files::Links::refuse);
// open(2) with `flags` (O_CLOEXEC added).
UniqueFd open(const std::string& path, int flags);

// For tests: called with each path the door is asked about, on the asking thread.
void setRecorder(std::function<void(const std::string& path)> recorder);

namespace detail {
// Runs `body` behind the watchdog for `path`; false when it was left behind. What `body` throws is
// thrown here.
bool runWatched(const std::string& path, std::function<void()> body);
// The same behind the gate as well; `body` is not run when the path may not be read.
void runGuarded(const std::string& path, std::function<void()> body);
// The same for a body that reads `path` alone.
void runPath(const std::string& path, std::function<void()> body);
// The same for a body that reads `path` as itself.
void runItself(const std::string& path, std::function<void()> body);
}  // namespace detail

template <typename T>
std::optional<T> watched(const std::string& path, std::function<T()> read) {
    auto slot = std::make_shared<std::optional<T>>();
    if (!detail::runWatched(path, [slot, read = std::move(read)] { *slot = read(); })) return std::nullopt;
    return std::move(*slot);
}

template <typename T>
std::optional<T> readWith(const std::string& path, std::function<std::optional<T>()> read) {
    auto slot = std::make_shared<std::optional<T>>();
    detail::runGuarded(path, [slot, read = std::move(read)] { *slot = read(); });
    return std::move(*slot);
}

template <typename T>
std::optional<T> readPath(const std::string& path, std::function<std::optional<T>()> read) {
    auto slot = std::make_shared<std::optional<T>>();
    detail::runPath(path, [slot, read = std::move(read)] { *slot = read(); });
    return std::move(*slot);
}

template <typename T>
std::optional<T> readItself(const std::string& path, std::function<std::optional<T>()> read) {
    auto slot = std::make_shared<std::optional<T>>();
    detail::runItself(path, [slot, read = std::move(read)] { *slot = read(); });
    return std::move(*slot);
}

}  // namespace Door
}  // namespace brimvale::platform
