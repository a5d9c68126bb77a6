#pragma once

// The mounted disks, what else shares the startup disk's container, and this user's Trash folders
// on the other disks. Stateless; nothing here fails or changes anything.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/finding.hpp"
#include "model/records.hpp"
#include "platform/mounted_volumes.hpp"
#include "platform/plist.hpp"
#include "scan/size_index.hpp"

namespace brimvale::VolumeScanner {

inline constexpr double kImagesTimeout = 8;
inline constexpr double kApfsTimeout = 10;

using ImageMap = std::map<std::string, std::string>;  // mount point to disk-image file

// The mounted, non-hidden volumes: the startup volume first, then by name. Never fails.
std::vector<MountedVolume> volumes();
// The same with the platform's values and the image map already read.
std::vector<MountedVolume> volumesFrom(const std::vector<platform::VolumeResourceValues>& values,
                                       const ImageMap& images);

// Mount point to image file: what the disk-image tool lists, and the loop devices' backing files.
ImageMap diskImages();
// The map from the disk-image tool's property list ("hdiutil info -plist").
ImageMap diskImagesFrom(const PlistValue& info);

// The folder the storage map opens for a volume: the data volume for the startup disk where the
// system has one, else the volume's own path.
std::string mapRoot(const MountedVolume& volume);

// The disk utility's APFS layout ("diskutil apfs list -plist"): its top-level dictionary, or an
// empty one on any failure. Blocking, up to 10 seconds.
PlistValue apfsList();
// The startup volume's container ("disk3"), or nothing.
std::optional<std::string> bootContainer();
// The rule alone, from the device the root file system is mounted from ("/dev/disk3s1s1").
std::optional<std::string> containerOf(std::string_view device);
// What shares the startup container, in the order of its volumes; one finding per id.
std::vector<Finding> containerFindings(const PlistValue& apfs, const std::optional<std::string>& container,
                                       std::int64_t homeBytes);

// Which disks hold a Trash of this user. The cleaner and the put-back ask the same two questions.
// A disk may: a writable built-in or external volume mounted directly in the volumes folder of
// the system locations (never the startup volume, a network volume or a disk image).
bool mayHoldTrash(const MountedVolume& volume);
// The user's Trash folder on that disk ("<volume>/.Trashes/<uid>"), when the disk may hold one,
// both ".Trashes" and the user's folder in it are real folders (not links) on the volume's own
// device, and the user's folder is that user's alone (owned by it, no rights for group or others);
// nothing otherwise.
std::optional<std::string> userTrash(const MountedVolume& volume, uid_t uid);

// The current user's Trash folders on the other disks that hold at least 1 MB, in the order of
// the volumes.
std::vector<Finding> trashFindings(const std::vector<MountedVolume>& volumes, SizeIndex& index);

}  // namespace brimvale::VolumeScanner
