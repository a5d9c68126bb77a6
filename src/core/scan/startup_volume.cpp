#include "scan/startup_volume.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <sstream>

#include "platform/home.hpp"
#include "util/files.hpp"

namespace brimvale::SystemScanner {

namespace {

constexpr const char* kDefaultName = "Macintosh HD";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// udev writes unsafe bytes of a label as "\xHH" in the link's name.
std::string decodeLinkName(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hexDigit(name[i + 2]) >= 0 &&
            hexDigit(name[i + 3]) >= 0) {
            out += static_cast<char>(hexDigit(name[i + 2]) * 16 + hexDigit(name[i + 3]));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

// mountinfo writes space, tab, newline and backslash in paths as "\ooo".
std::string decodeMountField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The device node a file system was mounted from, for file systems (btrfs, say) whose files
// carry a device number of their own rather than the disk's.
std::optional<dev_t> mountSourceDevice(dev_t dev, const std::string& mountInfo) {
    auto text = Files::read(mountInfo);
    if (!text) return std::nullopt;
    const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // "id parent major:minor root mount-point options [optional fields] - type source options"
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != wanted) continue;
        std::string field;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        if (!(fields >> type >> source)) continue;
        struct stat st {};
        if (::stat(decodeMountField(source).c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return st.st_rdev;
    }
    return std::nullopt;
}

std::optional<std::string> labelOf(dev_t device, const std::string& byLabel) {
    DIR* dir = ::opendir(byLabel.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> label;
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        struct stat st {};
        if (::stat((byLabel + "/" + d->d_name).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == device) {
            label = decodeLinkName(d->d_name);
            break;
        }
    }
    ::closedir(dir);
    return label;
}

}  // namespace

std::optional<std::string> fileSystemLabel(const std::string& path, const std::string& byLabel,
                                           const std::string& mountInfo) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (auto label = labelOf(st.st_dev, byLabel)) return label;
    if (auto source = mountSourceDevice(st.st_dev, mountInfo); source && *source != st.st_dev)
        return labelOf(*source, byLabel);
    return std::nullopt;
}

std::optional<VolumeValues> readVolumeValues(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    const auto unit = static_cast<std::int64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    VolumeValues values;
    values.name = fileSystemLabel(path);
    values.total = static_cast<std::int64_t>(vfs.f_blocks) * unit;
    values.available = static_cast<std::int64_t>(vfs.f_bavail) * unit;
    return values;
}

VolumeInfo volumeFrom(const std::optional<VolumeValues>& values) {
    const VolumeValues v = values.value_or(VolumeValues{});
    VolumeInfo info;
    info.name = v.name.value_or(kDefaultName);
    info.total = v.total.value_or(0);
    info.free = v.available.value_or(0);
    const std::int64_t important = v.availableForImportantUsage.value_or(info.free);
    const std::int64_t purgeable = important - info.free;
    info.purgeable = purgeable < 1 ? 0 : purgeable;
    return info;
}

VolumeInfo volume(const VolumeSource& source) {
    const auto home = platform::homeFolder();
    return volumeFrom(home ? source(*home) : std::nullopt);
}

VolumeInfo volume() {
    return volume(&readVolumeValues);
}

bool fullDiskAccessFrom(const std::array<int, 4>& results) {
    bool refused = false;
    for (int r : results) {
        if (r == 0) return true;  // one folder that opens means access
        if (r == EACCES || r == EPERM) refused = true;
    }
    return !refused;  // only an explicit refusal counts as missing access
}

bool hasFullDiskAccess(const std::string& home) {
    static const char* const kProtected[] = {"/Library/Safari", "/Library/Mail", "/Library/Messages",
                                             "/.Trash"};
    std::array<int, 4> results{};
    for (std::size_t i = 0; i < results.size(); ++i) {
        DIR* dir = ::opendir((home + kProtected[i]).c_str());
        if (dir) {
            ::closedir(dir);
            results[i] = 0;
        } else {
            results[i] = errno;
        }
    }
    return fullDiskAccessFrom(results);
}

}  // namespace brimvale::SystemScanner
