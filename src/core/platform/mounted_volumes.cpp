#include "platform/mounted_volumes.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/door.hpp"
#include "platform/first_question.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/shortage.hpp"
#include "util/sizes.hpp"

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

// The device number the mount table gives, unless it is an anonymous one.
std::optional<dev_t> tableDevice(const MountEntry& entry) {
    if (entry.major != 0) return makedev(entry.major, entry.minor);
    return std::nullopt;
}

// The device number the table gives, else the node its source names (btrfs, say).
std::optional<dev_t> blockDevice(const MountEntry& entry) {
    if (auto known = tableDevice(entry)) return known;
    return sourceDevice(entry);
}

// Everything asked of one volume: the probe that asks may be left behind, so it holds copies and
// looks at nothing shared. The source's node is looked up there too: its path is the mount owner's
// to choose and may lie on another volume that does not answer.
std::function<VolumeAnswer()> questionsFor(const MountEntry& entry, const MountSources& sources) {
    return [entry, capacity = sources.capacity, label = sources.label] {
        VolumeAnswer answer;
        answer.capacity = capacity(entry.mountPoint);
        if (isNetworkType(entry.type)) return answer;  // nothing more: it says nothing of a disk here
        answer.device = blockDevice(entry);
        if (answer.device) answer.label = label(entry.mountPoint);
        return answer;
    };
}

// The same questions asked apart, by a child process, of a volume not local all the way (see
// FirstQuestion): its capacities, and for a disk of this machine the node its source names and its
// label. Nothing when the volume answered nothing for `silence` seconds.
std::function<std::optional<VolumeAnswer>()> questionsApart(const MountEntry& entry, double silence) {
    return [entry, silence]() -> std::optional<VolumeAnswer> {
        using FirstQuestion::Ask;
        const bool network = isNetworkType(entry.type);
        const std::optional<dev_t> known = tableDevice(entry);
        const bool bySource = !network && !known && entry.source.starts_with('/');
        std::vector<FirstQuestion::Step> steps(1);
        steps.front() = {Ask::capacity, entry.mountPoint};
        if (bySource) steps.push_back({Ask::stat, entry.source});
        if (!network) steps.push_back({Ask::label, entry.mountPoint});
        const FirstQuestion::Answers answers = FirstQuestion::ask(steps, silence);
        if (!answers.complete) return std::nullopt;
        VolumeAnswer answer;
        if (const FirstQuestion::Reply& fs = answers.replies.front(); fs.error == 0) {
            const std::uint64_t unit = fs.fs.f_frsize ? fs.fs.f_frsize : fs.fs.f_bsize;
            answer.capacity =
                Capacity{Sizes::ofUnits(fs.fs.f_blocks, unit), Sizes::ofUnits(fs.fs.f_bavail, unit),
                         (fs.fs.f_flags & ST_RDONLY) != 0};
        }
        if (network) return answer;
        answer.device = known;
        if (bySource) {
            const FirstQuestion::Reply& source = answers.replies[1];
            if (source.error == 0 && S_ISBLK(source.st.st_mode)) answer.device = source.st.st_rdev;
        }
        const FirstQuestion::Reply& label = answers.replies.back();
        if (answer.device && label.error == 0 && label.label[0] != '\0')
            answer.label = std::string(label.label);
        return answer;
    };
}

// The block device of a volume: as it answered, else as the table alone tells.
std::optional<dev_t> readingDevice(const VolumeReading& reading) {
    if (isNetworkType(reading.entry.type)) return std::nullopt;
    return reading.answer ? reading.answer->device : tableDevice(reading.entry);
}

// The probes still running, across every caller, each with the number it was started under.
struct ProbeRegistry {
    std::mutex lock;
    std::condition_variable answered;
    std::map<std::string, std::uint64_t> running;
    std::uint64_t started = 0;
};

ProbeRegistry& probeRegistry() {
    // Never destroyed: a probe that answers while the process exits still finds it.
    static ProbeRegistry* registry = new ProbeRegistry;
    return *registry;
}

}  // namespace

std::vector<bool> answeredWithin(std::vector<Probe> probes, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    ProbeRegistry& registry = probeRegistry();
    // Whether each has answered; shared with the probes, which may outlive this call.
    auto answers = std::make_shared<std::vector<char>>(probes.size(), 0);
    std::vector<std::size_t> started;
    // Probes that wait for a question of their key already running: index, key and its number.
    struct Joined {
        std::size_t index;
        std::string key;
        std::uint64_t number;
    };
    std::vector<Joined> joined;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        std::uint64_t number = 0;
        {
            std::lock_guard guard(registry.lock);
            if (auto running = registry.running.find(probes[i].key); running != registry.running.end()) {
                if (probes[i].joins) joined.push_back({i, probes[i].key, running->second});
                continue;
            }
            number = ++registry.started;
            registry.running.emplace(probes[i].key, number);
        }
        try {
            std::thread([&registry, answers, i, number, key = probes[i].key, ask = std::move(probes[i].ask)] {
                try {
                    ask();
                } catch (...) {
                }
                std::lock_guard guard(registry.lock);
                if (auto at = registry.running.find(key);
                    at != registry.running.end() && at->second == number)
                    registry.running.erase(at);
                (*answers)[i] = 1;
                registry.answered.notify_all();
            }).detach();
            started.push_back(i);
        } catch (const std::exception&) {  // no thread to be had, or no memory for one
            // Unasked is not silent: what the caller leaves out for it is lost to a shortage.
            Shortage::memoryFailed();
            std::lock_guard guard(registry.lock);
            registry.running.erase(probes[i].key);  // it goes unanswered
        }
    }
    std::unique_lock guard(registry.lock);
    // A joined question has ended once its key no longer runs under the number it was found with.
    auto ended = [&](const Joined& j) {
        auto at = registry.running.find(j.key);
        return at == registry.running.end() || at->second != j.number;
    };
    registry.answered.wait_until(guard, deadline, [&] {
        for (std::size_t i : started)
            if (!(*answers)[i]) return false;
        return std::all_of(joined.begin(), joined.end(), ended);
    });
    std::vector<bool> out(probes.size(), false);
    for (std::size_t i : started) out[i] = (*answers)[i] != 0;
    for (const Joined& j : joined) out[j.index] = ended(j);
    return out;
}

std::optional<Capacity> readCapacity(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    Capacity c;
    c.total = Sizes::ofUnits(vfs.f_blocks, unit);
    c.available = Sizes::ofUnits(vfs.f_bavail, unit);
    c.readOnly = (vfs.f_flag & ST_RDONLY) != 0;
    return c;
}

std::optional<std::string> readLabel(const std::string& mountPoint) {
    const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char label[FSLABEL_MAX + 1] = {};
    const bool got = ::ioctl(fd, FS_IOC_GETFSLABEL, label) == 0;
    ::close(fd);
    label[FSLABEL_MAX] = '\0';
    if (got && label[0] != '\0') return std::string(label);
    return std::nullopt;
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

std::vector<VolumeReading> readVolumes(const MountSources& sources) {
    const std::vector<MountEntry> table = readMountInfo(sources.mountInfo);
    const std::set<std::string, std::less<>> local = localAllTheWay(table);
    std::vector<VolumeReading> readings;
    for (MountEntry& e : visibleMounts(table)) readings.push_back({std::move(e), {}});
    std::vector<std::pair<std::string, std::function<std::optional<VolumeAnswer>()>>> questions;
    // A question goes on for the program's whole patience, whether the listing waits for it or not:
    // a disk is never taken as silent for want of an answer within the listing's shorter wait.
    const double patience = Door::times().probe;
    for (const VolumeReading& r : readings) {
        if (sources.apart && !local.contains(r.entry.mountPoint)) {
            questions.emplace_back(r.entry.mountPoint, questionsApart(r.entry, patience));
        } else {
            questions.emplace_back(r.entry.mountPoint,
                                   [ask = questionsFor(r.entry, sources)] { return std::optional(ask()); });
        }
    }
    std::vector<std::optional<std::optional<VolumeAnswer>>> answers =
        answersWithin(std::move(questions), std::min(sources.probeTimeout, patience));
    for (std::size_t i = 0; i < readings.size(); ++i)
        if (answers[i]) readings[i].answer = std::move(*answers[i]);
    return readings;
}

std::vector<VolumeResourceValues> mountedVolumes(const std::vector<VolumeReading>& readings,
                                                 const MountSources& sources) {
    std::vector<VolumeResourceValues> volumes;
    for (const VolumeReading& r : readings) {
        const MountEntry& e = r.entry;
        VolumeResourceValues v;
        v.path = e.mountPoint;
        v.rootFileSystem = e.mountPoint == "/";
        v.format = e.type;
        v.local = !isNetworkType(e.type);
        const std::optional<Capacity> capacity = r.answer ? r.answer->capacity : std::nullopt;
        if (capacity) {
            v.total = capacity->total;
            v.available = capacity->available;
            v.readOnly = capacity->readOnly;
        } else {
            v.readOnly = e.readOnlyOption();
        }
        if (const std::optional<dev_t> device = readingDevice(r)) {
            if (auto facts = blockFacts(sources.blockDevices, *device)) {
                v.internal = facts->internal;
                v.removable = facts->removable;
                v.ejectable = facts->removable;
            }
            // udev's link names the label too, from the device alone.
            v.name = r.answer && r.answer->label ? r.answer->label : deviceLabel(*device, sources.labelLinks);
        }
        volumes.push_back(std::move(v));
    }
    return volumes;
}

std::vector<VolumeResourceValues> mountedVolumes(const MountSources& sources) {
    return mountedVolumes(readVolumes(sources), sources);
}

std::map<std::string, std::string> loopImages(const std::vector<VolumeReading>& readings,
                                              const MountSources& sources) {
    std::map<std::string, std::string> images;
    for (const VolumeReading& r : readings) {
        const std::optional<dev_t> device = readingDevice(r);
        if (!device) continue;
        if (auto facts = blockFacts(sources.blockDevices, *device); facts && facts->backingFile)
            images[r.entry.mountPoint] = *facts->backingFile;
    }
    return images;
}

std::map<std::string, std::string> loopImages(const MountSources& sources) {
    return loopImages(readVolumes(sources), sources);
}

std::optional<std::string> rootSource(const std::string& mountInfo) {
    std::optional<std::string> source;
    for (const MountEntry& e : readMountInfo(mountInfo))
        if (e.mountPoint == "/") source = e.source;  // the last one is the one in use
    return source;
}

}  // namespace brimvale::platform
