#pragma once

// Which mounts answer, for one scan. A path outside the home walk may lie on a mount whose server
// went away (a network share, a FUSE file system whose daemon stopped), where the first stat, open
// or listing waits for ever. Before such a path is touched, every mount it passes through is asked
// once what the reads will ask: the attributes of its root and a listing of it. A disk not local all
// the way is asked by a child process (see FirstQuestion), and given up only after the probe's time
// without an answer; a local one on a thread within that time. A path on one that did not answer is
// not read, and the mount is remembered for the scan's notes.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/mounted_volumes.hpp"

namespace brimvale::platform {

class MountGate {
  public:
    // What is asked of a mount point; it may never return.
    using Question = std::function<void(const std::string& mountPoint)>;

    // The mounts of the calling thread's table, each asked for its root's attributes and listing,
    // within the door's probe time; those not local all the way by a child process.
    MountGate();
    // Given mount points (absolute, as the table spells them) and question, asked on threads, for
    // tests.
    MountGate(std::vector<std::string> mountPoints, Question question, double seconds = kProbeTimeout);
    // What every mount is asked: the attributes of its root, then the first entries of its listing.
    static void askAsReadsWill(const std::string& mountPoint);
    ~MountGate();
    MountGate(const MountGate&) = delete;
    MountGate& operator=(const MountGate&) = delete;

    // How far a look along a path has come: the mount holding what it reached last, as the links
    // on the way led there (not as the path is spelled). Another thread may read it meanwhile, to
    // know which disk a look or read that stopped answering was waiting on.
    // A mount that `refuses` tells is not to be entered at all: the look stops there as at a mount
    // that did not answer.
    class Reach {
      public:
        explicit Reach(std::function<bool(const std::string& mount)> refuses = nullptr)
            : refuses_(std::move(refuses)) {}
        std::string mount() const;
        // Takes `mount` as the one reached; false when it is refused.
        bool enter(const std::string& mount);

      private:
        std::function<bool(const std::string&)> refuses_;
        mutable std::mutex lock_;
        std::string mount_ = "/";
    };

    // How a read takes the last component of its path: a link there followed (stat, open), or as
    // itself (lstat, readlink, an open that refuses links).
    enum class Last { followed, asItself };

    // The mount that did not answer on the way to `path`, or none when it may be read. The way is
    // the path's own, one component at a time, with each symbolic link on it followed (as opening
    // the path would) and each component looked at only once the mount holding it has answered. A
    // relative path, or one that ends early (a component missing), needs no mount beyond those.
    // The last component of a read that takes it as itself is not looked at: only whether it is a
    // mount point. Each folder's way is looked at once a scan: what it led to is kept (see `Way`).
    // `reach`, when given, follows the look and stays at the mount of the path's end; a mount it
    // refuses is named as not answering.
    std::optional<std::string> silentMount(const std::string& path, Reach* reach = nullptr,
                                           Last last = Last::followed);
    bool answers(const std::string& path) { return !silentMount(path).has_value(); }

    // What a look along the way to a folder found: the mount holding it, where its way led (links
    // followed), and where the last symbolic link on its way ends in its spelling (0 when there is
    // none). Kept for the scan: a scan is a snapshot, and each folder's way is asked once.
    struct Way {
        std::string mount;
        std::string real;
        std::size_t linkEnd = 0;
    };
    // The way to the folder `path`, spelled plainly (no ".", ".." or empty component), when a look
    // has walked to it; nothing when none has, or it is no folder.
    std::optional<Way> way(std::string_view path) const;
    // Whether a look found nothing at `path` as spelled, or at a folder above it: no read there
    // finds anything this scan, so none is made.
    bool absent(std::string_view path) const;
    // A read of `path` as itself found a folder there: when the way to its parent is known, the way
    // to it is too, and no look asks it again.
    void foundFolder(const std::string& path);

    // Asks each of `mountPoints` not asked yet, all at once: a mount left alone by every read (the
    // walk passes it by) is still named when it does not answer.
    void ask(const std::vector<std::string>& mountPoints);
    // Whether the disk of `device`, whose root a walk met at `folder` (attributes the system held,
    // without asking that disk), answers. Each device is asked once: a folder that is no mount point
    // of the table is a mount made since, learnt now and asked as the table's are; one that does
    // not answer is named with the silent ones, and no look along a path enters it.
    bool answersAt(const std::string& folder, dev_t device);

    // The mount point holding `path` as it is spelled (no link followed): the longest one it lies
    // at or below, or "/" when none does.
    std::string mountHolding(const std::string& path) const;

    // Whether `path` lies on a disk of this machine all the way, as it is spelled now: no link on
    // its way or at its end, no mount crossed, none at or below it. A read of such a path alone
    // waits on no other disk, so it needs no watchdog. Only the gate of the mount table knows the
    // local disks; one given its mount points knows none.
    bool localAllTheWay(const std::string& path) const;

    // The mount point holding `path` as it is spelled, in the table as it is now, when that one was
    // mounted after this gate read the table: a read that stopped answering there waited on it.
    std::optional<std::string> newMountHolding(const std::string& path) const;

    // The mount points that did not answer, sorted.
    std::vector<std::string> silent() const;
    // The mount points strictly below `folder`, spelled from `folder` (see `mountPointsBelow`).
    std::vector<std::string> mountPointsBelow(const std::string& folder) const;
    // The names of the mount points directly in `folder`, as far as the way to it is known (or
    // its spelling is its real path), without asking anything.
    std::vector<std::string> mountPointsIn(const std::string& folder) const;

  private:
    // Asks a mount point once; later and concurrent callers get the same answer.
    bool answered(const std::string& mountPoint);
    // The question asked on a thread within the probe's time, for a local disk or a test's question.
    bool answeredOnThread(const std::string& mountPoint);

    bool isMountPoint(std::string_view path) const;
    bool learntSilent(std::string_view path) const;
    // The longest folder known to lie at or above `path` as it is spelled, with its way; an empty
    // name when none is known.
    std::pair<std::string_view, Way> knownFolder(std::string_view path) const;
    void know(const std::string& folder, Way way);

    std::vector<std::string> mountPoints_;  // sorted
    // The mounts of local disks reached without crossing any other kind, and the roots of those a
    // look has used, held (a few at most: each holds a descriptor).
    std::set<std::string, std::less<>> localMounts_;
    mutable std::mutex rootsLock_;
    mutable std::map<std::string, int, std::less<>> localRoots_;
    Question question_;
    double seconds_;
    bool apart_ = false;       // disks not local all the way are first asked by a child process
    mutable std::mutex lock_;  // guards asked_ and silent_
    std::map<std::string, std::shared_future<bool>> asked_;
    std::set<std::string> silent_;
    std::map<dev_t, bool> devices_;  // the devices walks met, and whether each answered
    // Mounts learnt from walks that did not answer; `anyLearntSilent_` spares every look the lock.
    std::set<std::string, std::less<>> learntSilent_;
    std::atomic<bool> anyLearntSilent_{false};
    // Folders walked to, by their spelling, every mount on the way answered: each with its way.
    struct Hash : std::hash<std::string_view> {
        using is_transparent = void;
    };
    mutable std::shared_mutex knownLock_;
    std::unordered_map<std::string, Way, Hash, std::equal_to<>> known_;
    // What looks found missing, by spelling; `anyAbsent_` spares the reads of a scan without any the lock.
    std::unordered_set<std::string, Hash, std::equal_to<>> absent_;
    std::atomic<bool> anyAbsent_{false};
};

}  // namespace brimvale::platform
