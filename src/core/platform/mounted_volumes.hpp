#pragma once

// The mounted volumes and what the system says about each: this machine's counterpart of asking
// the file manager for the mounted volumes with their resource values. Built from the mount
// table, statvfs, the block-device tree of sysfs and loop devices' backing files.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/mounts.hpp"

namespace brimvale::platform {

// The values of one volume; any of them may be missing.
struct VolumeResourceValues {
    std::string path;
    std::optional<std::string> name;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> available;
    std::optional<bool> internal;
    std::optional<bool> local;
    std::optional<bool> ejectable;
    std::optional<bool> removable;
    std::optional<bool> readOnly;
    std::optional<bool> rootFileSystem;
    std::optional<std::string> format;

    bool operator==(const VolumeResourceValues&) const = default;
};

struct Capacity {
    std::int64_t total = 0;
    std::int64_t available = 0;
    bool readOnly = false;
};

// statvfs of a path: f_blocks and f_bavail in f_frsize units, ST_RDONLY.
std::optional<Capacity> readCapacity(const std::string& path);
// The file system's own label (FS_IOC_GETFSLABEL on the mount point), else udev's by-label link
// of its block device.
std::optional<std::string> readLabel(const MountEntry& entry, std::optional<dev_t> device);

// Where the listing looks. The defaults are this machine; tests hand in a mount table, a fake
// block-device tree and fake probes.
struct MountSources {
    std::string mountInfo = kMountInfo;
    std::string blockDevices = "/sys/dev/block";  // "<major>:<minor>" links into the device tree
    std::function<std::optional<Capacity>(const std::string& path)> capacity = readCapacity;
    std::function<std::optional<std::string>(const MountEntry&, std::optional<dev_t>)> label = readLabel;
    // How long capacities are waited for: a dead network server must not hold up the listing.
    double capacityTimeout = 3;
};

// What sysfs tells of a block device, looked up through its partition's disk where it is one.
struct BlockFacts {
    bool removable = false;
    bool internal = true;                    // not on a USB bus and not removable
    std::optional<std::string> backingFile;  // the image file behind a loop device
};
std::optional<BlockFacts> blockFacts(const std::string& blockDevices, dev_t device);

// The entries that stand for a volume of their own: no virtual file systems, the last mount at
// each mount point (it hides the earlier ones), and one mount per device (a bind mount repeats
// one already listed): "/" first, then one showing the file system's own root, then the first.
std::vector<MountEntry> visibleMounts(const std::vector<MountEntry>& entries);

// The visible volumes in mount-table order. Never fails; empty when the table cannot be read.
std::vector<VolumeResourceValues> mountedVolumes(const MountSources& sources = {});

// Mount point to image file, for the visible volumes mounted from a loop device.
std::map<std::string, std::string> loopImages(const MountSources& sources = {});

// The source of the mount at "/" ("/dev/vda1"), or nothing.
std::optional<std::string> rootSource(const std::string& mountInfo = kMountInfo);

}  // namespace brimvale::platform
