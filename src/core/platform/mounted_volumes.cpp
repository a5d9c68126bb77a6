#include "platform/mounted_volumes.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "util/files.hpp"
#include "util/paths.hpp"

namespace brimvale::platform {

namespace {

std::optional<std::string> sysfsValue(const std::string& path) {
    auto text = Files::read(path, 1 << 16);
    if (!text) return std::nullopt;
    if (!text->empty() && text->back() == '\n') text->pop_back();
    return text;
}

// A disk behind a USB controller has a "usb<n>" folder in its device path.
bool onUsbBus(std::string_view devicePath) {
    return devicePath.find("/usb") != std::string_view::npos;
}

// The device that holds a mount's files: its own number, or for an anonymous one its source node.
std::optional<dev_t> blockDevice(const MountEntry& entry) {
    if (entry.major != 0) return makedev(entry.major, entry.minor);
    return sourceDevice(entry);
}

// Capacities of many volumes read at once, each on a thread of its own, all waited for until one
// deadline. A probe still running then (a server that went away) is left to finish on its own;
// its volume has no capacity.
std::vector<std::optional<Capacity>> capacitiesWithin(
    const std::vector<std::string>& paths,
    const std::function<std::optional<Capacity>(const std::string&)>& probe, double seconds) {
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        std::vector<std::optional<Capacity>> results;
        std::size_t pending = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->results.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        try {
            {
                std::lock_guard guard(shared->lock);
                ++shared->pending;
            }
            std::thread([shared, probe, path = paths[i], i] {
                std::optional<Capacity> got;
                try {
                    got = probe(path);
                } catch (...) {
                }
                std::lock_guard guard(shared->lock);
                shared->results[i] = got;
                --shared->pending;
                shared->done.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            std::lock_guard guard(shared->lock);
            --shared->pending;  // no thread to be had: this volume goes without
        }
    }
    std::unique_lock guard(shared->lock);
    shared->done.wait_for(guard, std::chrono::duration<double>(seconds),
                          [&] { return shared->pending == 0; });
    return shared->results;
}

}  // namespace

std::optional<Capacity> readCapacity(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    const auto unit = static_cast<std::int64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    Capacity c;
    c.total = static_cast<std::int64_t>(vfs.f_blocks) * unit;
    c.available = static_cast<std::int64_t>(vfs.f_bavail) * unit;
    c.readOnly = (vfs.f_flag & ST_RDONLY) != 0;
    return c;
}

std::optional<std::string> readLabel(const MountEntry& entry, std::optional<dev_t> device) {
    const int fd = ::open(entry.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        char label[FSLABEL_MAX + 1] = {};
        const bool got = ::ioctl(fd, FS_IOC_GETFSLABEL, label) == 0;
        ::close(fd);
        label[FSLABEL_MAX] = '\0';
        if (got && label[0] != '\0') return std::string(label);
    }
    return device ? deviceLabel(*device) : std::nullopt;
}

std::optional<BlockFacts> blockFacts(const std::string& blockDevices, dev_t device) {
    const std::string link =
        blockDevices + "/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char resolved[PATH_MAX];
    if (!::realpath(link.c_str(), resolved)) return std::nullopt;
    std::string disk = resolved;
    struct stat st {};
    if (::stat((disk + "/partition").c_str(), &st) == 0) disk = std::string(Paths::parent(disk));
    BlockFacts facts;
    facts.removable = sysfsValue(disk + "/removable") == "1";
    facts.internal = !facts.removable && !onUsbBus(disk);
    if (auto backing = sysfsValue(disk + "/loop/backing_file"); backing && !backing->empty())
        facts.backingFile = *backing;
    return facts;
}

std::vector<MountEntry> visibleMounts(const std::vector<MountEntry>& entries) {
    // The last mount at a mount point is the one that can be seen there.
    std::unordered_map<std::string, std::size_t> lastAt;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!isVirtualMount(entries[i])) lastAt[entries[i].mountPoint] = i;

    auto rank = [](const MountEntry& e) { return e.mountPoint == "/" ? 0 : e.root == "/" ? 1 : 2; };
    std::unordered_map<std::string, std::size_t> chosen;  // device to entry
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MountEntry& e = entries[i];
        auto at = lastAt.find(e.mountPoint);
        if (at == lastAt.end() || at->second != i) continue;
        const std::string device = std::to_string(e.major) + ":" + std::to_string(e.minor);
        auto [slot, fresh] = chosen.try_emplace(device, i);
        if (fresh) {
            order.push_back(i);
        } else if (rank(e) < rank(entries[slot->second])) {
            for (std::size_t& o : order)
                if (o == slot->second) o = i;
            slot->second = i;
        }
    }
    std::vector<MountEntry> visible;
    visible.reserve(order.size());
    for (std::size_t i : order) visible.push_back(entries[i]);
    return visible;
}

std::vector<VolumeResourceValues> mountedVolumes(const MountSources& sources) {
    const std::vector<MountEntry> mounts = visibleMounts(readMountInfo(sources.mountInfo));
    std::vector<std::string> paths;
    for (const MountEntry& e : mounts) paths.push_back(e.mountPoint);
    const std::vector<std::optional<Capacity>> capacities =
        capacitiesWithin(paths, sources.capacity, sources.capacityTimeout);

    std::vector<VolumeResourceValues> volumes;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        const MountEntry& e = mounts[i];
        VolumeResourceValues v;
        v.path = e.mountPoint;
        v.rootFileSystem = e.mountPoint == "/";
        v.format = e.type;
        v.local = !isNetworkType(e.type);
        if (const auto& c = capacities[i]) {
            v.total = c->total;
            v.available = c->available;
            v.readOnly = c->readOnly;
        } else {
            v.readOnly = e.readOnlyOption();
        }
        // Nothing more is asked of a network volume: every question may hang on a dead server.
        if (*v.local) {
            const std::optional<dev_t> device = blockDevice(e);
            if (device) {
                if (auto facts = blockFacts(sources.blockDevices, *device)) {
                    v.internal = facts->internal;
                    v.removable = facts->removable;
                    v.ejectable = facts->removable;
                }
                v.name = sources.label(e, device);
            }
        }
        volumes.push_back(std::move(v));
    }
    return volumes;
}

std::map<std::string, std::string> loopImages(const MountSources& sources) {
    std::map<std::string, std::string> images;
    for (const MountEntry& e : visibleMounts(readMountInfo(sources.mountInfo))) {
        if (isNetworkType(e.type)) continue;
        const std::optional<dev_t> device = blockDevice(e);
        if (!device) continue;
        if (auto facts = blockFacts(sources.blockDevices, *device); facts && facts->backingFile)
            images[e.mountPoint] = *facts->backingFile;
    }
    return images;
}

std::optional<std::string> rootSource(const std::string& mountInfo) {
    std::optional<std::string> source;
    for (const MountEntry& e : readMountInfo(mountInfo))
        if (e.mountPoint == "/") source = e.source;  // the last one is the one in use
    return source;
}

}  // namespace brimvale::platform
