#pragma once

// Launch agents and daemons: which application each belongs to, when it runs, what it starts, and
// whether its program is gone.

#include <string>
#include <vector>

#include "model/finding.hpp"
#include "model/records.hpp"
#include "scan/mount_points.hpp"

namespace brimvale::StartupScanner {

// The "startup:" findings of the user's launch agents, those of all users and the launch daemons,
// sorted by title. Only reads; never loads, unloads or changes an item. Nothing on a mount that
// does not answer is read, and a program there is not taken for gone.
std::vector<Finding> scan(const std::string& home, const std::vector<AppInfo>& apps,
                          const MountPoints& mounts = {});

}  // namespace brimvale::StartupScanner
