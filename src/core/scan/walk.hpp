#pragma once

// The one routine every size comes from: a physical, same-device walk of one tree that adds up
// allocated bytes (st_blocks × 512, folders' own blocks included, hard links once per InodeSet),
// records chosen folders, collects large files and recognises build folders, repositories and
// projects.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/date.hpp"
#include "scan/mount_points.hpp"

namespace brimvale {

class InodeSet;
class ScanProgress;

struct DirStat {
    std::int64_t bytes = 0;
    std::int64_t files = 0;

    bool operator==(const DirStat&) const = default;
};

using PathSet = std::unordered_set<std::string>;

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

// Walks `root` on the calling thread. Depths count components below the caller's reference folder:
// the root lies at baseDepth. Never fails: what cannot be read is left out.
UnitOutput walkTree(const std::string& root, int baseDepth, std::uint8_t initialChildMode,
                    const WalkRules& rules, bool detectArtifacts, InodeSet& inodes, ScanProgress* progress);

// Each entry below a walk's root that the walk reached, a folder before what it holds, with its path
// (the root's spelling, then the names) and what the walk read of it: type and mode, links, inode,
// device, size, blocks and times.
using EntryVisitor = std::function<void(const std::string& path, const struct stat& st)>;
// walkTree, showing `visit` every entry it reaches: a reader that needs the entries as well as the
// size lists the tree once.
UnitOutput walkTreeShowing(const std::string& root, int baseDepth, std::uint8_t initialChildMode,
                           const WalkRules& rules, bool detectArtifacts, InodeSet& inodes,
                           ScanProgress* progress, const EntryVisitor& visit);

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

}  // namespace brimvale
