#pragma once

// The one routine every size comes from: a physical, same-device walk of one tree that adds up
// allocated bytes (st_blocks × 512, folders' own blocks included, hard links once per InodeSet),
// records chosen folders, collects large files and recognises build folders, repositories and
// projects; and the scan's shared folder-size index around it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/date.hpp"
#include "platform/mount_gate.hpp"

namespace brimvale {

class ScanProgress;

struct DirStat {
    std::int64_t bytes = 0;
    std::int64_t files = 0;

    bool operator==(const DirStat&) const = default;
};

// Hard-linked files already counted, shared by the walks of one measurement.
class InodeSet {
  public:
    struct Key {
        std::uint64_t dev = 0;  // Linux device numbers are 64 bits wide
        std::uint64_t ino = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };

    // True when the key was new (the file's bytes count now).
    bool insert(Key key);
    std::size_t size() const;

  private:
    mutable std::mutex lock_;
    std::unordered_set<Key, KeyHash> seen_;
};

using PathSet = std::unordered_set<std::string>;

// The mounts of one scan. Mount points that no walk touches: a stat, an open or a listing of a
// mount whose server went away never returns. Each is known by its path alone and taken for another
// device: not counted, not recorded, not entered. And the scan's gate, which every read outside the
// walk asks first: a path on a mount that did not answer its bounded probe is not read. Cheap to
// copy; copies share the gate.
class MountPoints {
  public:
    MountPoints() = default;
    explicit MountPoints(const std::vector<std::string>& paths,
                         std::shared_ptr<platform::MountGate> gate = nullptr);
    // The mount points below `folder`, from the kernel's mount table.
    static MountPoints below(const std::string& folder, std::shared_ptr<platform::MountGate> gate = nullptr);

    bool empty() const { return !paths_ || paths_->empty(); }
    // `path` is one of them, or lies below one.
    bool covers(std::string_view path) const;
    // Some of them lie below `folder`.
    bool within(std::string_view folder) const;
    // The names of those that lie directly in `folder`.
    std::vector<std::string> namesIn(std::string_view folder) const;
    // The entries of `folder` as `Files::list` (or `Files::listSorted`) gives them, without these
    // mount points; none when the folder is, or lies on, one of them, or does not answer. The
    // listing asks the folder alone, never an entry, so a mount whose server went away is not
    // touched.
    std::vector<std::string> list(const std::string& folder, bool sorted = false) const;

    // Whether `path` may be read: every mount on its way answered the gate (always, without one).
    // The one question each reader asks before it opens, examines or lists a path of its own.
    bool answers(const std::string& path) const;
    // Something is at `path` (a final link followed), asked only once the path answers.
    bool exists(const std::string& path) const;
    // The mounts that did not answer, sorted; none without a gate.
    std::vector<std::string> silent() const;
    // These, the gate, and the mount points below `root` elsewhere (a folder outside the home):
    // what a walk of `root` leaves alone.
    MountPoints forWalkOf(const std::string& root) const;

  private:
    std::shared_ptr<const std::vector<std::string>> paths_;  // standardised, sorted
    std::shared_ptr<platform::MountGate> gate_;
};

// Parameters of one walk; empty sets and zero numbers switch a feature off.
struct WalkRules {
    int recordDepth = 0;         // folders at this depth or shallower are recorded
    PathSet watch;               // recorded wherever they lie
    PathSet childrenWatch;       // their children are recorded
    PathSet grandchildrenWatch;  // their children and grandchildren are recorded
    PathSet skip;                // not descended into
    int lookupDepth = 0;         // the sets are consulted only this deep
    std::int64_t largeFile = 0;  // files of at least this many allocated bytes are reported
    MountPoints mounts;          // never touched, at any depth; a root at or below one is not walked
};

struct FileHit {
    std::string path;
    std::int64_t bytes = 0;  // allocated
    std::int64_t size = 0;   // logical length
    std::uint64_t inode = 0;
    Date modified;
    Date accessed;

    bool operator==(const FileHit&) const = default;
};

// A folder found by a walk: a build-product kind ("node_modules" …), ".git" or "project".
struct Artifact {
    std::string path;
    std::string kind;
    std::int64_t bytes = 0;

    bool operator==(const Artifact&) const = default;
};

using FolderRecords = std::unordered_map<std::string, DirStat>;

struct UnitOutput {
    FolderRecords records;
    std::vector<FileHit> large;       // in visiting order
    std::vector<Artifact> artifacts;  // the three folder lists in post-order
    std::vector<Artifact> repos;
    std::vector<Artifact> projects;
    DirStat total;

    bool operator==(const UnitOutput&) const = default;
};

namespace ArtifactKinds {
struct Kind {
    std::string name;
    std::vector<std::string> siblings;  // one must exist beside the folder (none: no condition)
    std::vector<std::string> inside;    // one must exist in the folder (none: no condition)
};
const std::vector<Kind>& kinds();
// Index of the kind named exactly `name`, behind a first-byte prefilter.
std::optional<int> match(const char* name);
// `mounts` that the names would reach count as missing, unasked.
bool confirm(const Kind& kind, std::string_view path, const MountPoints& mounts = {});
// The same for the folder `name` of the open folder `folder`.
bool confirm(const Kind& kind, int folder, const char* name);
}  // namespace ArtifactKinds

namespace ProjectMarkers {
const std::vector<std::string>& names();
bool match(const char* name);
}  // namespace ProjectMarkers

// Walks `root` on the calling thread. Depths count components below the caller's reference folder:
// the root lies at baseDepth. Never fails: what cannot be read is left out.
UnitOutput walkTree(const std::string& root, int baseDepth, std::uint8_t initialChildMode,
                    const WalkRules& rules, bool detectArtifacts, InodeSet& inodes, ScanProgress* progress);

// The same walk spread over `threads` threads: a thread with nothing to do takes a sub-folder the
// walk has not reached yet, and the pieces are put back together in the order the walk on one
// thread gives, so the output is walkTree's exactly (a hard-linked file counts at its first
// sighting in that order). `splitAll` hands off every sub-folder that can be, to check the joins.
UnitOutput walkTreeParallel(const std::string& root, int baseDepth, std::uint8_t initialChildMode,
                            const WalkRules& rules, bool detectArtifacts, InodeSet& inodes,
                            ScanProgress* progress, unsigned threads, bool splitAll = false);

// One root of walkTrees, with walkTree's parameters.
struct WalkRoot {
    std::string path;
    int baseDepth = 0;
    std::uint8_t childMode = 0;
    bool detectArtifacts = false;
};

struct ParallelWalk {
    unsigned threads = 1;
    bool splitAll = false;           // hand off every sub-folder that can be
    bool skipWhenCancelled = false;  // roots not started before a cancel are left out (no output)
    // Called on the walking thread before each root or handed-off folder is walked (tests throw
    // from it).
    std::function<void(const std::string& folder)> beforeFolder = nullptr;
};

// Walks several roots with one pool of threads that share the work inside each root as well as
// across them. The outputs come in root order and equal walkTree's run on each root in turn with
// one inode set: a file linked from two roots counts in the earlier one.
std::vector<std::optional<UnitOutput>> walkTrees(const std::vector<WalkRoot>& roots, const WalkRules& rules,
                                                 InodeSet& inodes, ScanProgress* progress,
                                                 const ParallelWalk& how);

// The same walk on fts(3) (physical, same device, no change of directory): slower, kept as the
// reference that walkTree's own traversal is checked against. fts itself looks at the rules'
// mount points before they are left out, so it is no walk for a tree that may hold a dead one.
UnitOutput walkTreeFts(const std::string& root, int baseDepth, std::uint8_t initialChildMode,
                       const WalkRules& rules, bool detectArtifacts, InodeSet& inodes,
                       ScanProgress* progress);

// The scan's shared map from folder path to size. Filled in bulk by the home walk; scanners read it
// and measure on a miss. Its mount points are never touched: a measurement leaves them out, and a
// path at or below one, or on a mount that did not answer, measures (0, 0).
class SizeIndex {
  public:
    explicit SizeIndex(ScanProgress* progress = nullptr, MountPoints mounts = {})
        : progress_(progress), mounts_(std::move(mounts)) {}

    std::optional<DirStat> known(const std::string& path) const;
    // The stored value, else a fresh walk of the path (stored); (0, 0) and nothing stored when the
    // path cannot be reached.
    DirStat stat(const std::string& path);
    std::int64_t size(const std::string& path) { return stat(path).bytes; }
    // Walks root recording folders down to `depth`, stores them and root's total.
    void walk(const std::string& root, int depth);
    void merge(const FolderRecords& records);
    void store(const std::string& path, DirStat value);
    FolderRecords snapshot() const;

    InodeSet& inodes() { return inodes_; }
    ScanProgress* progress() const { return progress_; }
    const MountPoints& mounts() const { return mounts_; }

  private:
    mutable std::mutex lock_;
    FolderRecords map_;
    InodeSet inodes_;
    ScanProgress* progress_;
    const MountPoints mounts_;
};

}  // namespace brimvale
