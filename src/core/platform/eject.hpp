#pragma once

// Ejecting a mounted disk: the counterpart of asking the file manager to unmount and eject the
// device at a path. Where udisks serves the disk, `udisksctl` unmounts it and then powers the
// drive off (a loop device's image is detached instead); where it does not, the administrator
// unmounts with `umount`. Every tool runs through Shell::run by its bare name.

#include <optional>
#include <string>

#include "platform/mounts.hpp"

namespace brimvale::platform {

struct Ejected {
    bool unmounted = false;              // the volume is no longer mounted at its path
    std::optional<std::string> problem;  // what went wrong, as one sentence; none on success
};

inline constexpr double kEjectTimeout = 60;  // a password dialog may stand in between

// Ejects the volume mounted at `path`. `root` tells whether this process runs as the administrator.
// Never fails silently: a disk that stays mounted always comes with a problem.
Ejected eject(const std::string& path, const std::string& mountInfo, bool root);
// The same for this process and this machine's mount table.
Ejected eject(const std::string& path);

}  // namespace brimvale::platform
