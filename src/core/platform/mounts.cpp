/*
 * Turns the text of the kernel's mount table into records and answers questions about them: which
 * mounts lie below a folder, which are reached over local file systems alone, and which block
 * device and label belong to one. Text flows from readMountInfo through parseMountInfo, which
 * splits a line before decoding its fields, and the path queries then work on the resulting
 * entries or their mount points. Nothing is cached between calls. Most answers come from the table
 * and lists of type names; sourceDevice, deviceLabel and the resolving of a folder also query the
 * file system.
 */
#include "platform/mounts.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include "util/files.hpp"
#include "util/paths.hpp"

namespace brimvale::platform {

namespace {

// The views point into `line`, so they last only as long as its text. Runs of spaces yield no
// empty fields.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = line.find(' ', at);
        const std::string_view field = line.substr(at, end == std::string_view::npos ? end : end - at);
        if (!field.empty()) out.push_back(field);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return out;
}

// Returns -1 for anything else, since 0 is a valid digit; callers test for >= 0 before using the
// value.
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
            // For "\x20" this gives 2 * 16 + 0 = 32, a space. A backslash without "x" and two hex
            // digits after it is copied as it stands.
            out += static_cast<char>(hexDigit(name[i + 2]) * 16 + hexDigit(name[i + 3]));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

// The whole text must be a number that fits: "8" passes, while "8x", "-1" and an overflowing value
// fail. `value` may have been written even on failure, as with "8x".
bool readNumber(std::string_view text, std::uint32_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

// File systems on a disk of this machine or in its memory: a read there waits on no other machine.
bool isLocalType(std::string_view type) {
    // Not the opposite of isNetworkType: "overlay", for one, is on neither list, and an unknown
    // type counts as not local.
    static constexpr std::string_view kLocal[] = {"ext2",    "ext3", "ext4",  "xfs",   "btrfs", "f2fs",
                                                  "jfs",     "vfat", "msdos", "exfat", "ntfs3", "hfs",
                                                  "hfsplus", "apfs", "tmpfs", "ramfs"};
    return std::find(std::begin(kLocal), std::end(kLocal), type) != std::end(kLocal);
}

std::set<std::string, std::less<>> localAllTheWay(const std::vector<MountEntry>& table) {
    std::set<std::string, std::less<>> localMounts;
    // The last mount at a place is the one seen there.
    std::map<std::string, bool, std::less<>> local;
    for (const MountEntry& entry : table) local[entry.mountPoint] = isLocalType(entry.type);
    for (const auto& [point, isLocal] : local) {
        if (!isLocal || !point.starts_with('/')) continue;
        // Its root is looked up from "/": every mount on the way there must be local as well.
        bool wayLocal = true;
        // For "/mnt/usb" this checks "/mnt" and then "/". The mount "/" skips the loop, its own
        // type being enough.
        for (std::string above = point; wayLocal && above != "/";) {
            // Keeping at least one character turns "/mnt" into "/" rather than an empty string,
            // which would never meet the loop's end condition.
            above.resize(std::max<std::size_t>(above.rfind('/'), 1));
            const auto at = local.find(above);
            // A folder absent from the map is no mount point, so it belongs to a mount higher up
            // and is passed over.
            if (at != local.end() && !at->second) wayLocal = false;
        }
        if (wayLocal) localMounts.insert(point);
    }
    return localMounts;
}

bool MountEntry::readOnlyOption() const {
    std::string_view rest = options;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        // Options are compared whole, so "errors=remount-ro" does not count as "ro". For the last
        // option `comma` is npos and substr takes all that is left.
        if (rest.substr(0, comma) == "ro") return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::string decodeMountField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte: "\377" is 3 * 64 + 7 * 8 + 7
        // = 255, and "\040" is 32, a space.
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

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        // Advances before any `continue` below, so a skipped line cannot stall the loop.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

        const std::vector<std::string_view> f = fields(line);
        // Six fixed fields, any optional ones, "-", then type and source.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // Also catches a missing "-" (`dash` is then at least f.size()) and lines too short for
        // the fixed fields, so f[2] to f[5] can be read below.
        if (dash + 2 >= f.size()) continue;
        const std::string_view numbers = f[2];
        const std::size_t colon = numbers.find(':');
        MountEntry e;
        if (colon == std::string_view::npos || !readNumber(numbers.substr(0, colon), e.major) ||
            !readNumber(numbers.substr(colon + 1), e.minor))
            continue;
        // Decoded only now that the line is split: an escaped space in a path would otherwise have
        // cut it in two.
        e.root = decodeMountField(f[3]);
        e.mountPoint = decodeMountField(f[4]);
        e.options = std::string(f[5]);
        e.type = decodeMountField(f[dash + 1]);
        e.source = decodeMountField(f[dash + 2]);
        if (e.mountPoint.empty() || e.mountPoint[0] != '/') continue;
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<MountEntry> readMountInfo(const std::string& path) {
    const auto text = Files::read(path);
    return text ? parseMountInfo(*text) : std::vector<MountEntry>{};
}

std::vector<std::string> mountPoints(const std::string& mountInfo) {
    std::vector<MountEntry> table;
    if (mountInfo.empty()) {
        table = readMountInfo(kThreadMountInfo);
        // An empty table counts as unreadable here. A file named by the caller gets no such
        // fallback.
        if (table.empty()) table = readMountInfo(kMountInfo);
    } else {
        table = readMountInfo(mountInfo);
    }
    std::vector<std::string> points;
    points.reserve(table.size());
    for (MountEntry& e : table) points.push_back(std::move(e.mountPoint));
    return points;
}

std::vector<std::string> mountPointsBelow(const std::string& folder, const std::string& mountInfo) {
    return mountPointsBelow(folder, mountPoints(mountInfo));
}

std::vector<std::string> mountPointsBelow(const std::string& folder, const std::vector<std::string>& points) {
    char resolved[PATH_MAX];
    // The folder itself lies above what is looked for, so resolving it touches none of it.
    return mountPointsBelow(
        folder, ::realpath(folder.c_str(), resolved) ? std::string(resolved) : Paths::standardize(folder),
        points);
}

std::vector<std::string> mountPointsBelow(const std::string& folder, const std::string& real,
                                          const std::vector<std::string>& points) {
    const std::string spelled = Paths::standardize(folder);
    // The set drops repeats where several mounts are stacked on one point, and gives the result in
    // sorted order.
    std::set<std::string> below;
    for (const std::string& point : points) {
        if (point == real || !Paths::isWithin(point, real)) continue;
        // With `real` "/data/u" and `folder` "/link", the point "/data/u/disk" leaves "/disk" and
        // becomes "/link/disk". For a `real` of "/" nothing is cut, as that would take the leading
        // slash; a `folder` of "/" adds no prefix, which would double it.
        const std::string_view rest = std::string_view(point).substr(real == "/" ? 0 : real.size());
        below.insert(spelled == "/" ? std::string(rest) : spelled + std::string(rest));
    }
    return {below.begin(), below.end()};
}

bool isNetworkType(std::string_view type) {
    static const std::set<std::string_view> kNetwork = {"cifs", "smb3",  "smbfs", "fuse.sshfs", "9p",
                                                        "afs",  "ncpfs", "ceph",  "glusterfs",  "davfs"};
    return type.starts_with("nfs") || kNetwork.contains(type);
}

bool isVirtualMount(const MountEntry& entry) {
    static const std::set<std::string_view> kVirtual = {
        "proc",     "sysfs",           "tmpfs",       "devtmpfs",   "devpts",        "cgroup",
        "cgroup2",  "securityfs",      "pstore",      "debugfs",    "tracefs",       "configfs",
        "fusectl",  "mqueue",          "hugetlbfs",   "bpf",        "autofs",        "binfmt_misc",
        "efivarfs", "squashfs",        "ramfs",       "rpc_pipefs", "nsfs",          "selinuxfs",
        "nfsd",     "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs", "fuse.snapfuse", "overlay",
        "erofs"};
    // An overlay at "/" is the running system's own root, so it stays visible.
    if (entry.type == "overlay" && entry.mountPoint == "/") return false;
    return kVirtual.contains(entry.type);
}

std::optional<dev_t> sourceDevice(const MountEntry& entry) {
    // The type is tested first because a network source such as "//server/share" also starts with
    // a slash and must not reach stat.
    if (isNetworkType(entry.type) || !entry.source.starts_with("/")) return std::nullopt;
    struct stat st {};
    // st_rdev is the device the node stands for; st_dev would be the file system holding the node.
    if (::stat(entry.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return st.st_rdev;
    return std::nullopt;
}

std::optional<std::string> deviceLabel(dev_t device, const std::string& byLabel) {
    DIR* dir = ::opendir(byLabel.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> label;
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        struct stat st {};
        // stat follows the link to the device node, whose number is compared. The first match in
        // directory order wins.
        if (::stat((byLabel + "/" + d->d_name).c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == device) {
            // Copied out before closedir, which ends the life of d_name.
            label = decodeLinkName(d->d_name);
            break;
        }
    }
    ::closedir(dir);
    return label;
}

}  // namespace brimvale::platform
