/*
 * Lists the mounted disks and explains what takes space on them besides the user's own files.
 * `volumes` combines the platform's readings with the disk-image map, and `volumesFrom`
 * classifies, names and sorts the result. `containerFindings` works on a property list such as
 * `apfsList` returns, together with a container name in the form `bootContainer` gives.
 * `trashFindings` filters disks by their recorded fields, then asks the remaining ones for a Trash
 * folder under a time limit, and measures only the folders that passed. Tools that fail or answer
 * in another shape lead to empty results.
 */
#include "scanners/volume_scanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <set>

#include "platform/door.hpp"
#include "platform/file_ops.hpp"
#include "platform/first_question.hpp"
#include "platform/mounts.hpp"
#include "platform/system_locations.hpp"
#include "platform/tool_support.hpp"
#include "platform/window_thread.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale::VolumeScanner {

namespace {

constexpr std::int64_t kRoleAtLeast = 50'000'000;
constexpr std::int64_t kOutsideHomeAtLeast = 1'000'000'000;
// From this size a Trash folder is reported; from `kTrashInPlan` on, the finding's last argument
// is also true. A Trash of 5,000,000 bytes is thus listed with that argument false.
constexpr std::int64_t kTrashAtLeast = 1'000'000;
constexpr std::int64_t kTrashInPlan = 20'000'000;

const char* const kContainerGroup = "What shares the startup disk";
const char* const kOutsideHomeId = "apfs:outside-home";

// One row of the table below, found by comparing `role` exactly with a volume's first role. "Data"
// has no row because `containerFindings` handles it before the lookup.
struct Role {
    const char* role;
    const char* title;
    const char* detail;
};
constexpr Role kRoles[] = {
    {"System", "macOS", "The sealed system volume. It only changes with a macOS update."},
    {"Preboot", "Startup files",
     "What the Mac needs before it unlocks the disk, and the system parts updated between releases "
     "(Safari, shared library caches)."},
    {"Recovery", "Recovery", "The system macOS starts from when it needs repair."},
    {"VM", "Virtual memory",
     "Swap files and the sleep image. Grows when memory is short, shrinks after a restart."},
    {"Update", "macOS update staging", "Used while an update installs."},
};

// An array whose every element is a dictionary; nothing otherwise.
const PlistArray* dictionaries(const PlistValue* value) {
    const PlistArray* array = value ? value->array() : nullptr;
    if (!array) return nullptr;
    // One element of another type discards the whole array, so the callers can look up keys in
    // each element without testing it again.
    for (const PlistValue& element : *array)
        if (!element.dict()) return nullptr;
    return array;
}

// Only the first role counts, but every entry must be text. The empty result for missing or
// malformed roles matches no row of `kRoles`, so such a volume is described as an additional one.
std::string firstRole(const PlistValue& volume) {
    const PlistValue* roles = volume.find("Roles");
    const PlistArray* array = roles ? roles->array() : nullptr;
    if (!array || array->empty()) return "";
    for (const PlistValue& role : *array)
        if (!role.string()) return "";
    return *array->front().string();
}

std::int64_t capacityInUse(const PlistValue& volume) {
    const PlistValue* value = volume.find("CapacityInUse");
    if (!value) return 0;
    if (const std::int64_t* whole = value->integer()) return *whole;
    // Converting a double that is not finite or does not fit is undefined behaviour in C++, so
    // those give 0. The lower bound itself is allowed because -2^63 fits exactly. Other values are
    // cut toward zero: 1.9 becomes 1.
    if (const double* real = value->real()) {
        // 2^63 is the first double beyond the range.
        if (!std::isfinite(*real) || *real >= 9223372036854775808.0 || *real < -9223372036854775808.0)
            return 0;
        return static_cast<std::int64_t>(*real);
    }
    return 0;
}

bool isFolder(const std::string& folder) {
    return platform::Door::isFolder(folder);
}

// The startup disk's data volume, where the system keeps one.
std::string dataVolumeFolder() {
    return SystemLocations::current().system + "/Volumes/Data";
}

// What the disk-image tool lists, with the loop devices' images where it says nothing.
ImageMap imagesWith(const std::map<std::string, std::string>& loopImages) {
    ImageMap map;
    const Shell::Output out = ToolSupport::run({"hdiutil", "info", "-plist"}, kImagesTimeout);
    if (out.ok())
        if (auto info = Plist::parse(out.stdout); info && info->dict()) map = diskImagesFrom(*info);
    // `try_emplace` leaves an existing entry alone, so the tool's answer wins where both know a
    // mount point. When the tool failed, the map is empty and the loop images fill it alone.
    for (auto& [mountPoint, image] : loopImages) map.try_emplace(mountPoint, image);
    return map;
}

// The user's Trash folder on a disk that may hold one: ".Trashes" and the user's folder in it real
// folders (not links) on the disk's own device, ".Trashes" root's or the user's and writable by
// others only as root's with the sticky bit, and the user's folder this user's alone. A link named
// ".Trashes" could point anywhere; a folder that another user made, or may enter, lets that user read
// and swap what goes into it, and one who may rename in ".Trashes" can swap the user's folder.
// Looked at on the folders held open, not by their names.
std::optional<std::string> trashOn(const std::string& disk, uid_t uid) {
    // The user's folder is named by the decimal user id: for id 501 on "/Volumes/Backup" the
    // result is "/Volumes/Backup/.Trashes/501".
    const std::string name = std::to_string(uid);
    const platform::HeldFolder trashes = platform::openBelow(disk, ".Trashes");
    if (trashes.error != 0) return std::nullopt;
    // Opened relative to the held ".Trashes", so renaming that folder meanwhile cannot lead to
    // another one. `O_NOFOLLOW` with `O_DIRECTORY` makes the call fail on a link or a plain file.
    const platform::UniqueFd mine(
        ::openat(trashes.fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat root {};
    struct stat outer {};
    struct stat inner {};
    if (!mine || ::stat(disk.c_str(), &root) != 0 || ::fstat(trashes.fd.get(), &outer) != 0 ||
        ::fstat(mine.get(), &inner) != 0)
        return std::nullopt;
    // Another device number means that a different file system is mounted at one of the folders;
    // its contents would not be this disk's Trash.
    if (outer.st_dev != root.st_dev || inner.st_dev != root.st_dev) return std::nullopt;
    if (platform::wayOwnership(outer, platform::ownerOf(uid), platform::hasAccessList(trashes.fd.get())) !=
        platform::Ownership::alone)
        return std::nullopt;
    if (platform::ownership(inner, uid) != platform::Ownership::alone) return std::nullopt;
    return disk + "/.Trashes/" + name;
}

// The user's Trash folder of each disk that may hold one, asked within the listing's limit: a disk
// whose server went away would hold up the scan at the first look. Nothing for one that does not
// answer.
std::vector<std::optional<std::string>> trashesWithin(const std::vector<MountedVolume>& volumes, uid_t uid) {
    using Trash = std::optional<std::string>;
    std::vector<std::pair<std::string, std::function<Trash()>>> questions;
    // A disk not local all the way is asked on a thread only once it answered a child process.
    const std::set<std::string, std::less<>> local = platform::localAllTheWay(platform::readMountInfo());
    // The question apart goes on for the whole patience: a disk is not taken as silent sooner.
    const double patience = platform::Door::times().probe;
    // Each question holds its own copy of the path, so it does not depend on `volumes` if it is
    // still running after the wait has ended.
    for (const MountedVolume& volume : volumes)
        questions.emplace_back(volume.path,
                               [disk = volume.path, uid, patience, apart = !local.contains(volume.path)] {
                                   if (apart && !platform::FirstQuestion::answersAsReadsWill(disk, patience))
                                       return Trash();
                                   return trashOn(disk, uid);
                               });
    std::vector<Trash> trashes;
    // The outer optional is empty when no answer came, the inner one when the disk has no suitable
    // folder; both become nothing. An entry is added in either case, because `trashFindings`
    // matches trashes to disks by index.
    for (std::optional<Trash>& answer :
         platform::answersWithin(std::move(questions), std::min(platform::kProbeTimeout, patience)))
        trashes.push_back(answer ? std::move(*answer) : std::nullopt);
    return trashes;
}

}  // namespace

std::vector<MountedVolume> volumesFrom(const std::vector<platform::VolumeResourceValues>& values,
                                       const ImageMap& images) {
    std::vector<MountedVolume> list;
    for (const platform::VolumeResourceValues& v : values) {
        MountedVolume m;
        m.path = v.path;
        // The reported flag decides when there is one; the path "/" is only the fallback.
        const bool startup = v.rootFileSystem ? *v.rootFileSystem : v.path == "/";
        // The order of the tests matters: an image is recognised before the local and internal
        // flags are looked at, so they cannot turn it into a network or built-in disk. A disk that
        // does not say whether it is local is not taken for a network one.
        if (startup)
            m.kind = VolumeKind::startup;
        else if (images.contains(v.path))
            m.kind = VolumeKind::diskImage;
        else if (v.local && !*v.local)
            m.kind = VolumeKind::network;
        else
            m.kind = v.internal.value_or(false) ? VolumeKind::builtIn : VolumeKind::external;
        m.free = v.available.value_or(0);
        m.total = v.total.value_or(0);
        // Tells a full disk from an unread one: both show 0 free, but only the full one has this
        // set.
        m.capacityRead = v.total && v.available;
        if (v.name) {
            m.name = *v.name;
        } else {
            const std::string_view last = Paths::lastComponent(v.path);
            m.name = last.empty() ? v.path : std::string(last);  // "/" names itself
        }
        m.format = v.format.value_or("");
        // The startup disk is never ejectable, and images, network and external disks always are.
        // A built-in one needs the ejectable or removable flag, as a memory card in an internal
        // reader may have.
        m.ejectable = !startup && (v.ejectable.value_or(false) || v.removable.value_or(false) ||
                                   m.kind != VolumeKind::builtIn);
        m.readOnly = v.readOnly.value_or(false);
        if (auto image = images.find(v.path); image != images.end()) m.imagePath = image->second;
        list.push_back(std::move(m));
    }
    // The startup disk goes first, the others by name. Names are compared byte by byte, so "Zeta"
    // comes before "alpha"; equal names keep the order in which they were read.
    std::stable_sort(list.begin(), list.end(), [](const MountedVolume& a, const MountedVolume& b) {
        const bool aStartup = a.kind == VolumeKind::startup, bStartup = b.kind == VolumeKind::startup;
        if (aStartup != bStartup) return aStartup;
        return a.name < b.name;
    });
    return list;
}

// An image has an entity for each of its partitions, and those without a mount point are skipped.
// An image with two mounted partitions gives two entries with the same image path. If a mount
// point occurs twice, the later entry replaces the earlier.
ImageMap diskImagesFrom(const PlistValue& info) {
    ImageMap map;
    const PlistValue* images = info.find("images");
    const PlistArray* list = images ? images->array() : nullptr;
    if (!list) return map;
    for (const PlistValue& image : *list) {
        const std::optional<std::string> imagePath = image.stringAt("image-path");
        if (!imagePath) continue;
        const PlistValue* entities = image.find("system-entities");
        const PlistArray* entityList = entities ? entities->array() : nullptr;
        if (!entityList) continue;
        for (const PlistValue& entity : *entityList)
            if (auto mountPoint = entity.stringAt("mount-point")) map[*mountPoint] = *imagePath;
    }
    return map;
}

ImageMap diskImages() {
    return imagesWith(platform::loopImages());
}

std::vector<MountedVolume> volumes() {
    // Each volume is asked once, for the list and the image map alike.
    const std::vector<platform::VolumeReading> readings = platform::readVolumes();
    const ImageMap images = imagesWith(platform::loopImages(readings));
    return volumesFrom(platform::mountedVolumes(readings), images);
}

std::string mapRoot(const MountedVolume& volume) {
    platform::WindowThread::check("VolumeScanner::mapRoot");
    if (volume.kind != VolumeKind::startup) return volume.path;
    // On an APFS startup disk "/" is the system volume, while applications and home folders are
    // stored on the data volume. Where that folder is missing, the volume's own path is used.
    const std::string data = dataVolumeFolder();
    return isFolder(data) ? data : volume.path;
}

PlistValue apfsList() {
    const Shell::Output out = ToolSupport::run({"diskutil", "apfs", "list", "-plist"}, kApfsTimeout);
    // Every failure gives an empty dictionary, in which `containerFindings` finds no "Containers"
    // and so returns no findings.
    if (!out.ok()) return PlistDict{};
    std::optional<PlistValue> list = Plist::parse(out.stdout);
    if (!list || !list->dict()) return PlistDict{};
    return std::move(*list);
}

std::optional<std::string> containerOf(std::string_view device) {
    const std::string name = ToolSupport::removeAll(std::string(device), "/dev/");
    if (!name.starts_with("disk")) return std::nullopt;
    // Starts behind the four letters of "disk" and takes the digits that follow: "/dev/disk3s1s1"
    // becomes "disk3s1s1" and then "disk3". A name without a digit there gives nothing.
    std::size_t end = 4;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    if (end == 4) return std::nullopt;
    return name.substr(0, end);
}

std::optional<std::string> bootContainer() {
    const std::optional<std::string> source = platform::rootSource();
    return source ? containerOf(*source) : std::nullopt;
}

std::vector<Finding> containerFindings(const PlistValue& apfs, const std::optional<std::string>& container,
                                       std::int64_t homeBytes) {
    std::vector<Finding> findings;
    if (!container) return findings;
    const PlistArray* containers = dictionaries(apfs.find("Containers"));
    if (!containers) return findings;
    const PlistValue* startup = nullptr;
    for (const PlistValue& c : *containers) {
        // An entry without a reference compares as unequal and is passed over.
        if (c.stringAt("ContainerReference") == *container) {
            startup = &c;
            break;
        }
    }
    if (!startup) return findings;
    const PlistArray* volumes = dictionaries(startup->find("Volumes"));
    if (!volumes) return findings;

    // Ids must stay unique within a scan: a second data volume, or two volumes that give the same
    // device name, add nothing.
    std::set<std::string> ids;
    auto add = [&](Finding f) {
        if (ids.insert(f.id).second) findings.push_back(std::move(f));
    };
    for (const PlistValue& volume : *volumes) {
        const std::string role = firstRole(volume);
        const std::int64_t inUse = capacityInUse(volume);
        const std::string name = volume.stringAt("Name").value_or("Unnamed");
        // The device name makes the id. Without one the volume's name stands in, so two volumes
        // that have neither share "apfs:Unnamed" and only the first is kept.
        const std::string device = volume.stringAt("DeviceIdentifier").value_or(name);
        if (role == "Data") {
            // A capacity below zero is no reading at all: it estimates nothing.
            if (homeBytes < 1 || inUse < 0) continue;
            // With 300 GB in use and 220 GB in the home folder, 80 GB is reported. An unmeasured
            // home folder of 0 bytes was turned away above, since the whole volume would otherwise
            // count as outside it.
            const std::int64_t outside = Sizes::subtract(inUse, homeBytes);
            if (outside < kOutsideHomeAtLeast) continue;
            add(Finding(kOutsideHomeId, Section::volumes, kContainerGroup, "Outside your home folder",
                        "Applications, /Library, other accounts, system databases and local snapshots. An "
                        "estimate: the data volume minus your home folder. Open the startup disk in the map "
                        "to see the folders.",
                        {dataVolumeFolder()}, outside, Safety::info, CleanAction::none));
            continue;
        }
        // Also drops volumes whose capacity could not be read, as `capacityInUse` gives 0 for
        // them.
        if (inUse < kRoleAtLeast) continue;
        const Role* known = nullptr;
        for (const Role& r : kRoles)
            if (role == r.role) known = &r;
        if (known)
            add(Finding("apfs:" + device, Section::volumes, kContainerGroup, known->title, known->detail, {},
                        inUse, Safety::info, CleanAction::none));
        else
            add(Finding("apfs:" + device, Section::volumes, kContainerGroup,
                        "Volume \u201c" + name + "\u201d",
                        "Another volume that takes its space from the startup disk: a second macOS, or one "
                        "somebody added. Disk Utility shows it, and removes it.",
                        {}, inUse, Safety::info, CleanAction::none));
    }
    return findings;
}

bool mayHoldTrash(const MountedVolume& volume) {
    if (volume.kind != VolumeKind::builtIn && volume.kind != VolumeKind::external) return false;
    if (volume.readOnly) return false;
    // Only a disk mounted directly in the volumes folder qualifies: with "/Volumes" that is
    // "/Volumes/Backup", but not "/Volumes/Backup/inner". Both paths are standardized first, so
    // that the comparison does not depend on how they are spelled.
    const std::string folder = Paths::standardize(SystemLocations::current().volumes);
    return Paths::parent(Paths::standardize(volume.path)) == folder;
}

std::optional<std::string> userTrash(const MountedVolume& volume, uid_t uid) {
    // Decided from the volume's recorded fields and path, so an unsuitable disk is refused before
    // a folder on it is opened.
    if (!mayHoldTrash(volume)) return std::nullopt;
    const std::string disk = volume.path;
    return platform::Door::readWith<std::string>(disk, [disk, uid] { return trashOn(disk, uid); });
}

std::vector<Finding> trashFindings(const std::vector<MountedVolume>& volumes, SizeIndex& index) {
    std::vector<Finding> findings;
    std::set<std::string> seen;
    std::vector<MountedVolume> candidates;
    // Network disks, images and read-only disks are removed before the questions are put, so they
    // cost no waiting time.
    std::copy_if(volumes.begin(), volumes.end(), std::back_inserter(candidates), mayHoldTrash);
    const std::vector<std::optional<std::string>> trashes = trashesWithin(candidates, ::getuid());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const MountedVolume& volume = candidates[i];
        const std::optional<std::string>& trash = trashes[i];
        // Two volume records with the same path lead to the same Trash folder, which must be
        // counted once.
        if (!trash || !seen.insert(*trash).second) continue;
        const std::int64_t bytes = index.stat(*trash).bytes;
        if (bytes < kTrashAtLeast) continue;
        // The action empties the folder and is final, so only paths that `trashOn` accepted may
        // get here. Its last argument is false from 1,000,000 bytes and true from 20,000,000.
        findings.emplace_back("voltrash:" + *trash, Section::volumes, "Trash on other disks",
                              "Trash on " + volume.name,
                              "What you moved to the Trash from this disk still takes its space there. "
                              "Emptying it is final.",
                              std::vector<std::string>{*trash}, bytes, Safety::safe,
                              CleanAction::deleteContents, std::nullopt, bytes >= kTrashInPlan);
    }
    return findings;
}

}  // namespace brimvale::VolumeScanner
