/*
 * Turns a mount point into its device through the mount table, then picks one of two routes. A
 * source under /dev/ that udisksctl can describe goes to udisks for good, with no falling back to
 * umount if that fails later. Every other mount needs root. Tool failures come back as sentences
 * in the result.
 */
#include "platform/eject.hpp"

#include <unistd.h>

#include "platform/shell.hpp"
#include "util/text.hpp"

namespace brimvale::platform {

namespace {

// The last mount at `path`: it hides the earlier ones.
std::optional<MountEntry> mountAt(const std::string& path, const std::string& mountInfo) {
    std::optional<MountEntry> found;
    for (MountEntry& entry : readMountInfo(mountInfo))
        if (entry.mountPoint == path) found = std::move(entry);
    return found;
}

// What a tool said about its failure, as one sentence.
std::string complaint(const std::string& tool, const Shell::Output& out) {
    if (out.timedOut) return tool + " did not finish in time.";
    if (out.status == Shell::kNotInstalled) return tool + " is not installed.";
    // Trimming comes before the cut at the first newline, so a leading blank line is not taken for
    // the message: "\nError: busy\nmore" gives "Error: busy.".
    std::string said = Text::trim(out.stderr.empty() ? out.stdout : out.stderr);
    if (const auto line = said.find('\n'); line != std::string::npos) said = Text::trim(said.substr(0, line));
    if (said.empty()) return tool + " ended with status " + std::to_string(out.status) + ".";
    if (said.back() != '.') said += '.';
    return said;
}

bool isLoopDevice(const std::string& device) {
    return device.starts_with("/dev/loop");
}

Ejected throughUdisks(const std::string& device) {
    Ejected out;
    const Shell::Output unmount =
        Shell::run({"udisksctl", "unmount", "--block-device", device}, kEjectTimeout);
    if (!unmount.ok()) {
        out.problem = complaint("udisksctl", unmount);
        return out;
    }
    // Set before the second step, so a failed power-off still reports the volume as unmounted,
    // together with a problem.
    out.unmounted = true;
    // A disk image has no drive to power off: its loop device is let go instead.
    const Shell::Output off =
        isLoopDevice(device)
            ? Shell::run({"udisksctl", "loop-delete", "--block-device", device}, kEjectTimeout)
            : Shell::run({"udisksctl", "power-off", "--block-device", device}, kEjectTimeout);
    if (!off.ok()) out.problem = "The disk was unmounted but not ejected: " + complaint("udisksctl", off);
    return out;
}

}  // namespace

Ejected eject(const std::string& path, const std::string& mountInfo, bool root) {
    // The match is exact: "/mnt/usb/" does not find a mount listed as "/mnt/usb".
    const std::optional<MountEntry> entry = mountAt(path, mountInfo);
    if (!entry) return {false, "Nothing is mounted at " + path + "."};

    // udisks serves the disk when it knows its block device.
    if (entry->source.starts_with("/dev/")) {
        // This only asks, so a failure here, even a missing udisksctl, leaves the mount untouched
        // for umount below.
        const Shell::Output info = Shell::run({"udisksctl", "info", "--block-device", entry->source}, 10);
        if (info.ok()) return throughUdisks(entry->source);
    }
    if (!root) return {false, "Only an administrator can eject this disk: udisks does not serve it."};
    const Shell::Output unmount = Shell::run({"umount", path}, kEjectTimeout);
    if (!unmount.ok()) return {false, complaint("umount", unmount)};
    return {true, std::nullopt};
}

Ejected eject(const std::string& path) {
    // The effective user counts, so a process started through sudo passes as root.
    return eject(path, kMountInfo, ::geteuid() == 0);
}

}  // namespace brimvale::platform
