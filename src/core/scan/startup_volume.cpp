/*
 * Reads the capacities and label of the disk holding the home folder, and tries to open protected
 * folders to judge access. Each probe is split into a step that asks the system and a rule that
 * works on plain values: readVolumeValues() feeds volumeFrom(), and hasFullDiskAccess() feeds
 * fullDiskAccessFrom(). The rules can therefore be run with made-up values, and a failed request
 * reaches them as a missing value or an error number.
 */
#include "scan/startup_volume.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/door.hpp"
#include "platform/home.hpp"
#include "platform/mounted_volumes.hpp"
#include "platform/mounts.hpp"
#include "util/sizes.hpp"

namespace brimvale::SystemScanner {

namespace {

constexpr const char* kDefaultName = "Macintosh HD";

// The device node a file system was mounted from, for file systems (btrfs, say) whose files
// carry a device number of their own rather than the disk's.
std::optional<dev_t> mountSourceDevice(dev_t dev, const std::string& mountInfo) {
    for (const platform::MountEntry& entry : platform::readMountInfo(mountInfo)) {
        if (entry.major != major(dev) || entry.minor != minor(dev)) continue;
        // An entry that matches but yields no source device does not end the search, since the
        // same device number can appear in several mount entries.
        if (auto source = platform::sourceDevice(entry)) return source;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> fileSystemLabel(const std::string& path, const std::string& byLabel,
                                           const std::string& mountInfo) {
    const std::optional<struct stat> found = platform::Door::stat(path);
    if (!found) return std::nullopt;
    const struct stat& st = *found;
    if (auto label = platform::deviceLabel(st.st_dev, byLabel)) return label;
    // The second lookup is made only for a different device, as the same one has just failed to
    // give a label.
    if (auto source = mountSourceDevice(st.st_dev, mountInfo); source && *source != st.st_dev)
        return platform::deviceLabel(*source, byLabel);
    return std::nullopt;
}

std::optional<VolumeValues> readVolumeValues(const std::string& path) {
    const std::optional<platform::Capacity> capacity = platform::readCapacity(path);
    // Capacity is required, but a missing label leaves only the name empty.
    if (!capacity) return std::nullopt;
    VolumeValues values;
    values.name = fileSystemLabel(path);
    values.total = capacity->total;
    values.available = capacity->available;
    return values;
}

// With 100 free and 130 available for important usage, purgeable is 30. A missing important value
// falls back to free and gives 0, and a smaller one, say 90, is held at 0 too.
VolumeInfo volumeFrom(const std::optional<VolumeValues>& values) {
    const VolumeValues v = values.value_or(VolumeValues{});
    VolumeInfo info;
    info.name = v.name.value_or(kDefaultName);
    info.total = v.total.value_or(0);
    info.free = v.available.value_or(0);
    // Tests that both values are present, not that they are nonzero, so a full disk with 0
    // available still counts as read.
    info.capacityRead = v.total && v.available;
    const std::int64_t important = v.availableForImportantUsage.value_or(info.free);
    const std::int64_t purgeable = Sizes::subtract(important, info.free);
    info.purgeable = purgeable < 1 ? 0 : purgeable;
    return info;
}

VolumeInfo volume(const VolumeSource& source) {
    const auto home = platform::homeFolder();
    // Without a home folder the source is not called and the defaults apply.
    return volumeFrom(home ? source(*home) : std::nullopt);
}

VolumeInfo volume() {
    return volume(&readVolumeValues);
}

// One success outweighs refusals: {EACCES, 0, ENOENT, ENOENT} gives true and {EPERM, ENOENT,
// ENOENT, ENOENT} gives false. Four times ENOENT gives true, since missing folders prove nothing.
bool fullDiskAccessFrom(const std::array<int, 4>& results) {
    bool refused = false;
    for (int r : results) {
        if (r == 0) return true;  // one folder that opens means access
        if (r == EACCES || r == EPERM) refused = true;
    }
    return !refused;  // only an explicit refusal counts as missing access
}

bool hasFullDiskAccess(const std::string& home, const MountPoints& mounts) {
    static const char* const kProtected[] = {"/Library/Safari", "/Library/Mail", "/Library/Messages",
                                             "/.Trash"};
    // Zero means "opened", so each pass of the loop must write its entry; one left at its initial
    // value would grant access.
    std::array<int, 4> results{};
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::string folder = home + kProtected[i];
        // A folder on a disk that does not answer neither opens nor refuses.
        if (!mounts.answers(folder)) {
            results[i] = ETIMEDOUT;
            continue;
        }
        const std::optional<int> opened = platform::Door::readWith<int>(folder, [folder] {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
            const int error = fd < 0 ? errno : 0;
            if (fd >= 0) ::close(fd);
            // A failed open is still an answer, so its error number is returned as a value; an
            // empty optional is left to mean that the door gave none.
            return std::optional(error);
        });
        // No answer becomes ETIMEDOUT, which the rule takes neither as an opened folder nor as a
        // refusal.
        results[i] = opened.value_or(ETIMEDOUT);
    }
    return fullDiskAccessFrom(results);
}

}  // namespace brimvale::SystemScanner
