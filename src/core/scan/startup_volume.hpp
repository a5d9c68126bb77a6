#pragma once

// Two probes of the system: the capacities of the volume that holds the home folder, and whether
// this program may read the folders the system protects (Full Disk Access).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "model/records.hpp"
#include "scan/mount_points.hpp"

namespace brimvale::SystemScanner {

// What the platform reports about the volume holding a path; any value may be missing.
struct VolumeValues {
    std::optional<std::string> name;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> available;
    // Space available once the system has freed what it may free by itself.
    std::optional<std::int64_t> availableForImportantUsage;

    bool operator==(const VolumeValues&) const = default;
};

// Asks for the values of the volume holding a path; nothing when the request fails.
using VolumeSource = std::function<std::optional<VolumeValues>(const std::string& path)>;

// This machine's answer: statvfs of the path, and the label of its file system when it has one.
// Linux knows no space that the system frees by itself, so the important-usage value stays missing.
std::optional<VolumeValues> readVolumeValues(const std::string& path);

// The label of the file system holding `path`, from the by-label links of the device folder.
std::optional<std::string> fileSystemLabel(const std::string& path,
                                           const std::string& byLabel = "/dev/disk/by-label",
                                           const std::string& mountInfo = "/proc/self/mountinfo");

// The startup volume: the one holding the home folder. Never fails: missing values become
// "Macintosh HD" and zero sizes, the capacities then marked as not read.
VolumeInfo volume();
VolumeInfo volume(const VolumeSource& source);
// The rule alone, from values already read.
VolumeInfo volumeFrom(const std::optional<VolumeValues>& values);

// True unless the protected folders of `home` (the home folder's path without a trailing slash)
// refuse to open for want of permission. A folder on a mount that does not answer is not opened and
// counts as neither.
bool hasFullDiskAccess(const std::string& home, const MountPoints& mounts = {});
// The decision from what opening Library/Safari, Library/Mail, Library/Messages and .Trash gave:
// 0 for a folder that opened, else its errno.
bool fullDiskAccessFrom(const std::array<int, 4>& results);

}  // namespace brimvale::SystemScanner
