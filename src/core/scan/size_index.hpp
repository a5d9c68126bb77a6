#pragma once

// The scan's shared folder-size index: sizes the home walk gathered, and walks on a miss.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "scan/inode_set.hpp"
#include "scan/mount_points.hpp"
#include "scan/walk.hpp"

namespace brimvale {

class ScanProgress;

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
    // The same for a path its caller has looked at as itself already (lstat, or a listing): what
    // is no folder is measured by that look, and a folder is not looked at again.
    DirStat stat(const std::string& path, const struct stat& looked);
    std::int64_t size(const std::string& path, const struct stat& looked) { return stat(path, looked).bytes; }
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
