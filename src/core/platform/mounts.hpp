#pragma once

// The kernel's table of mounts (/proc/self/mountinfo), read as plain records.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::platform {

// One line of the table: "id parent major:minor root mount-point options [optional…] - type source
// super-options". Paths and the source are decoded.
struct MountEntry {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string root;        // the folder of the file system that is mounted (not "/" for a bind)
    std::string mountPoint;  // where it is mounted
    std::string options;     // per-mount options ("rw,relatime", "ro,…")
    std::string type;        // "ext4", "nfs4", "fuse.sshfs" …
    std::string source;      // "/dev/sda1", "server:/export" …

    bool readOnlyOption() const;  // "ro" among the per-mount options

    bool operator==(const MountEntry&) const = default;
};

inline constexpr const char* kMountInfo = "/proc/self/mountinfo";
// The table as the calling thread sees it: a thread in a mount namespace of its own sees its own.
inline constexpr const char* kThreadMountInfo = "/proc/thread-self/mountinfo";

// The table writes space, tab, newline and backslash as "\ooo"; this undoes that.
std::string decodeMountField(std::string_view field);

// The lines that have every field, in the table's order; malformed lines are left out.
std::vector<MountEntry> parseMountInfo(std::string_view text);
// The same from a file; empty when it cannot be read.
std::vector<MountEntry> readMountInfo(const std::string& path = kMountInfo);

// Every mount point of the table, from the calling thread's by default (the process's where that
// cannot be read).
std::vector<std::string> mountPoints(const std::string& mountInfo = {});

// The mount points strictly below `folder`, spelled from `folder` as given (the table names real
// paths), from the table alone: nothing mounted is asked anything. The calling thread's table by
// default, the process's where that cannot be read.
std::vector<std::string> mountPointsBelow(const std::string& folder, const std::string& mountInfo = {});
// The same among mount points already read from the table.
std::vector<std::string> mountPointsBelow(const std::string& folder, const std::vector<std::string>& points);
// The same for a folder whose real path (its links followed) is known already: nothing is asked.
std::vector<std::string> mountPointsBelow(const std::string& folder, const std::string& real,
                                          const std::vector<std::string>& points);

// Types whose volumes live on another machine: reading them may hang while that machine is gone.
bool isNetworkType(std::string_view type);
// File systems on a disk of this machine or in its memory: a read there waits on no other machine.
bool isLocalType(std::string_view type);
// The mount points of `table` on such file systems whose roots are reached from "/" across such
// file systems alone: the disks a question reaches without waiting on another machine.
std::set<std::string, std::less<>> localAllTheWay(const std::vector<MountEntry>& table);

// Types that hold no user data (kernel and memory file systems, compressed system images, …):
// hidden from the list of disks. "overlay" counts only away from "/".
bool isVirtualMount(const MountEntry& entry);

// The block device node the entry names as its source, for file systems (btrfs, say) whose files
// carry an anonymous device number rather than the disk's. Never asked of network types.
std::optional<dev_t> sourceDevice(const MountEntry& entry);

// The file-system label udev published for a block device, from the links of the by-label folder.
std::optional<std::string> deviceLabel(dev_t device, const std::string& byLabel = "/dev/disk/by-label");

}  // namespace brimvale::platform
