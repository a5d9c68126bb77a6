#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "util/sizes.hpp"

namespace brimvale {

// A file or folder that belongs to an installed application, outside its bundle.
struct RelatedFile {
    std::string path;
    std::int64_t bytes = 0;
    std::string kind;  // the Library location's label: "Cache", "Preferences" …

    bool operator==(const RelatedFile&) const = default;
};

enum class AppSource { appStore, homebrew, system, other };

namespace AppSources {
std::string_view text(AppSource source);  // "App Store", "Homebrew", "macOS", "Direct"
std::optional<AppSource> fromText(std::string_view text);
}  // namespace AppSources

struct AppInfo {
    std::string name;
    std::string bundleID;
    std::string path;
    std::string version;
    std::int64_t bytes = 0;
    std::optional<Date> lastUsed;
    AppSource source = AppSource::other;
    std::optional<std::string> caskToken;
    std::vector<RelatedFile> related;
    bool isProtected = false;

    std::int64_t relatedBytes() const {
        return Sizes::sum(related, [](const RelatedFile& r) { return r.bytes; });
    }
    std::int64_t totalBytes() const { return Sizes::add(bytes, relatedBytes()); }

    bool operator==(const AppInfo&) const = default;
};

// Capacities of the startup volume.
struct VolumeInfo {
    std::string name;
    std::int64_t total = 0;
    std::int64_t free = 0;
    std::int64_t purgeable = 0;
    // False when its disk did not tell them: the figures are then no capacities at all (0).
    bool capacityRead = true;

    // The figures of a result opened from a file may be anything: no difference wraps around.
    std::int64_t used() const {
        const std::int64_t u = Sizes::subtract(Sizes::subtract(total, free), purgeable);
        return u < 0 ? 0 : u;
    }
};

enum class VolumeKind { startup, builtIn, external, network, diskImage };

namespace VolumeKinds {
std::string_view name(VolumeKind kind);
std::optional<VolumeKind> fromName(std::string_view text);
}  // namespace VolumeKinds

// One mounted disk, identified by its mount path.
struct MountedVolume {
    std::string path;
    std::string name;
    std::int64_t total = 0;
    std::int64_t free = 0;
    VolumeKind kind = VolumeKind::external;
    std::string format;
    bool ejectable = false;
    bool readOnly = false;
    std::optional<std::string> imagePath;
    // False when the disk did not tell its capacities in time: `total` and `free` are then 0, and
    // the disk is shown as not read, never as one of 0 bytes.
    bool capacityRead = true;

    std::int64_t used() const {
        const std::int64_t u = Sizes::subtract(total, free);
        return u < 0 ? 0 : u;
    }

    bool operator==(const MountedVolume&) const = default;
};

using FolderTree = std::unordered_map<std::string, std::int64_t>;

struct ScanResult {
    VolumeInfo volume;
    std::vector<Finding> findings;
    std::vector<AppInfo> apps;
    std::vector<MountedVolume> volumes;
    FolderTree tree;
    std::string home;
    std::int64_t filesScanned = 0;
    double duration = 0;
    bool fullDiskAccess = false;
    std::vector<std::string> notes;
};

// One item that went to the Trash during a clean.
struct Moved {
    // What names the item whatever its name: its device and inode in the Trash, and what a file
    // given the same inode later cannot have: when the item was made (`born`, in nanoseconds since
    // 1970); where its file system keeps no such time, the inode's generation number, which that
    // file system renews whenever it hands the inode out again (`generation`); where neither can be
    // had, its change time just after the move (`changed`, nanoseconds). At most one of the three;
    // records written before they were kept have none, and go by device and inode alone.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::optional<std::int64_t> born;
        std::optional<std::int64_t> changed;
        std::optional<std::uint32_t> generation;
        // Seen before the move (it was recorded before it was made): only a birth or a generation
        // tells it from a file given the same inode since; device and inode alone do not.
        bool planned = false;
        // The file system's own id where it lasts (made from its disk's UUID): a disk attached again
        // comes back under another device number. None in records written before it was kept.
        std::optional<std::uint64_t> fileSystem{};
        bool operator==(const Identity&) const = default;
    };

    Moved() = default;
    Moved(std::string from, std::string to, std::optional<Identity> identity = std::nullopt)
        : from(std::move(from)), to(std::move(to)), identity(identity) {}

    std::string from;
    std::string to;
    // Recorded when it was moved; records written before it was kept have none, and are put back
    // by name alone.
    std::optional<Identity> identity;

    bool operator==(const Moved&) const = default;
};

// The result of cleaning one finding; kept in memory only.
struct CleanOutcome {
    std::string id;
    std::string title;
    bool ok = false;
    std::string message;
    std::vector<Moved> moved;
    std::optional<std::string> archive;
    std::optional<std::string> copy;

    // One outcome per finding id, in order of first appearance.
    static std::vector<CleanOutcome> merging(const std::vector<CleanOutcome>& outcomes);
};

}  // namespace brimvale

template <>
struct std::hash<brimvale::RelatedFile> {
    std::size_t operator()(const brimvale::RelatedFile& r) const noexcept;
};
template <>
struct std::hash<brimvale::AppInfo> {
    std::size_t operator()(const brimvale::AppInfo& a) const noexcept;
};
template <>
struct std::hash<brimvale::MountedVolume> {
    std::size_t operator()(const brimvale::MountedVolume& v) const noexcept;
};
template <>
struct std::hash<brimvale::Moved> {
    std::size_t operator()(const brimvale::Moved& m) const noexcept;
};
