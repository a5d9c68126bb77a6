/*
 * Serves folder sizes from a map shared between threads and measures a path when the map lacks it.
 * The lock is held for map access only, never during a measurement, so two threads may measure the
 * same path and the later store wins.
 */
#include "scan/size_index.hpp"

#include <sys/stat.h>

#include "platform/door.hpp"
#include "scan/walk.hpp"
#include "util/sizes.hpp"

namespace brimvale {

// Returns a copy, and an empty optional for a path without an entry, which keeps it distinct from
// a stored size of zero.
std::optional<DirStat> SizeIndex::known(const std::string& path) const {
    std::lock_guard g(lock_);
    auto it = map_.find(path);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

DirStat SizeIndex::stat(const std::string& path) {
    if (auto k = known(path)) return *k;
    const std::optional<struct stat> looked = mounts_.lstat(path);
    if (!looked) return {};
    return stat(path, *looked);
}

DirStat SizeIndex::stat(const std::string& path, const struct stat& looked) {
    // Looked up again because another thread may have stored the path while the other overload was
    // looking at it.
    if (auto k = known(path)) return *k;
    if (mounts_.covers(path)) return {};
    // What is no folder is measured by the look at it alone, as a walk of it would.
    if (!S_ISDIR(looked.st_mode)) {
        const DirStat one{Sizes::ofBlocks(looked.st_blocks), 1};
        store(path, one);
        return one;
    }
    WalkRules rules;
    rules.mounts = mounts_.forWalkOf(path);
    // A walk of its own, behind the door's watchdog: it owns its rules and inode set.
    const std::optional<DirStat> walked = platform::Door::watched<DirStat>(path, [path, rules] {
        // A fresh set counts a hard-linked file once within this folder, yet again in another
        // folder's measurement, so separate sizes may add up to more than the disk holds.
        InodeSet fresh;
        return walkTree(path, 0, 0, rules, false, fresh, nullptr).total;
    });
    if (!walked) return {};
    store(path, *walked);
    return *walked;
}

void SizeIndex::walk(const std::string& root, int depth) {
    // The walk below runs without the watchdog that stat() uses, so the mount must answer first.
    if (mounts_.covers(root) || !mounts_.answers(root)) return;
    WalkRules rules;
    // The root has depth 0, so a depth of 1 records the root and its direct sub-folders.
    rules.recordDepth = depth;
    rules.mounts = mounts_.forWalkOf(root);
    InodeSet fresh;
    UnitOutput out = walkTree(root, 0, 0, rules, false, fresh, progress_);
    merge(out.records);
    store(root, out.total);
}

void SizeIndex::merge(const FolderRecords& records) {
    std::lock_guard g(lock_);
    // One lock covers the batch, so readers see all of it or none; an existing entry is replaced.
    for (const auto& [path, value] : records) map_[path] = value;
}

void SizeIndex::store(const std::string& path, DirStat value) {
    std::lock_guard g(lock_);
    map_[path] = value;
}

FolderRecords SizeIndex::snapshot() const {
    std::lock_guard g(lock_);
    return map_;
}

}  // namespace brimvale
