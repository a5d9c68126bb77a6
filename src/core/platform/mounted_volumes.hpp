#pragma once

// The mounted volumes and what the system says about each: this machine's counterpart of asking
// the file manager for the mounted volumes with their resource values. Built from the mount
// table, statvfs, the block-device tree of sysfs and loop devices' backing files. What is asked
// of a volume itself may never be answered (its server went away), so each volume is asked on a
// thread of its own within one limit; one that does not answer in time is described by the mount
// table and sysfs alone, its capacities not read. A volume not local all the way is first asked by
// a child process.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
// The file system's own label (FS_IOC_GETFSLABEL on the mount point).
std::optional<std::string> readLabel(const std::string& mountPoint);

// Questions to a volume that may never be answered: every call that reaches a mount whose server
// went away (a network share, a FUSE file system whose daemon stopped) waits until the server
// comes back, without limit, and no timeout of the call itself exists.
struct Probe {
    std::string key;            // what is asked: a volume's mount point
    std::function<void()> ask;  // keeps its answer in what it owns (a shared slot)
    // Only whether the volume answers matters, not what: a question of its key still running
    // (from any caller) is waited for, within the limit, in place of asking again.
    bool joins = false;
};

// Runs each probe on a thread of its own and waits for all of them until `seconds` have passed;
// for each, whether it answered by then. One still running is left behind, detached, holding only
// what it owns, and ends with the process if not before. While it runs, a probe with its key is
// not started again: one that joins counts as answering when that question ends in time, any
// other counts as not answering at once. A volume that hangs for good keeps one thread however
// often it is asked.
std::vector<bool> answeredWithin(std::vector<Probe> probes, double seconds);

// The same for questions with answers: each (key, question) gives its answer, or none when it did
// not come in time. A question keeps copies of what it needs, never references.
template <class T>
std::vector<std::optional<T>> answersWithin(std::vector<std::pair<std::string, std::function<T()>>> questions,
                                            double seconds) {
    std::vector<std::shared_ptr<T>> answerSlots;
    std::vector<Probe> probes;
    for (auto& [key, question] : questions) {
        auto slot = std::make_shared<T>();
        answerSlots.push_back(slot);
        probes.push_back({std::move(key), [slot, question = std::move(question)] { *slot = question(); }});
    }
    const std::vector<bool> answered = answeredWithin(std::move(probes), seconds);
    std::vector<std::optional<T>> answers(answerSlots.size());
    for (std::size_t i = 0; i < answerSlots.size(); ++i)
        if (answered[i]) answers[i] = std::move(*answerSlots[i]);
    return answers;
}

// How long the listing waits for the volumes (never longer than the door's probe): a dead server
// must not hold up the listing. A volume not answering within it is listed with its capacities not
// read, while its question goes on for the probe's whole time (see FirstQuestion), so that a disk
// waking late is never taken as silent.
inline constexpr double kProbeTimeout = 3;

// Where the listing looks. The defaults are this machine; tests hand in a mount table, a fake
// block-device tree and fake readers.
struct MountSources {
    std::string mountInfo = kMountInfo;
    std::string blockDevices = "/sys/dev/block";  // "<major>:<minor>" links into the device tree
    std::string labelLinks = "/dev/disk/by-label";
    // What is read from the volume itself, within the limit.
    std::function<std::optional<Capacity>(const std::string& path)> capacity = readCapacity;
    std::function<std::optional<std::string>(const std::string& mountPoint)> label = readLabel;
    double probeTimeout = kProbeTimeout;
    // A volume not on a disk of this machine all the way is asked by a child process, with the
    // readers above left unused for it (see FirstQuestion). Tests of the readers turn this off.
    bool apart = true;
};

// What a volume itself answered: capacities and read-only; for a local volume also its block
// device (the node its source names, where the mount's own number is anonymous) and the label
// its file system keeps. A network volume is asked nothing more than its capacities.
struct VolumeAnswer {
    std::optional<Capacity> capacity;
    std::optional<dev_t> device;
    std::optional<std::string> label;
};

// One visible volume as the mount table gives it, with its answer when it came in time.
struct VolumeReading {
    MountEntry entry;
    std::optional<VolumeAnswer> answer;
};

// The visible volumes in mount-table order, each asked once, all waited for within
// sources.probeTimeout (at most the door's probe time).
std::vector<VolumeReading> readVolumes(const MountSources& sources = {});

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
std::vector<VolumeResourceValues> mountedVolumes(const std::vector<VolumeReading>& readings,
                                                 const MountSources& sources = {});
std::vector<VolumeResourceValues> mountedVolumes(const MountSources& sources = {});

// Mount point to image file, for the visible volumes mounted from a loop device.
std::map<std::string, std::string> loopImages(const std::vector<VolumeReading>& readings,
                                              const MountSources& sources = {});
std::map<std::string, std::string> loopImages(const MountSources& sources = {});

// The source of the mount at "/" ("/dev/vda1"), or nothing.
std::optional<std::string> rootSource(const std::string& mountInfo = kMountInfo);

}  // namespace brimvale::platform
