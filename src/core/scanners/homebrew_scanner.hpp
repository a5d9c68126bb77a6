#pragma once

// Homebrew: one finding per installed formula and cask, one for superseded versions with the
// download cache, one for dependencies nothing needs any more; and the casks' application bundles
// for application discovery.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/finding.hpp"
#include "scan/mount_points.hpp"
#include "scan/size_index.hpp"

namespace brimvale::BrewScanner {

inline constexpr double kAutoremoveTimeout = 45;

// The first of the Homebrew locations that holds a "Cellar" (the Mac's two, then the Linux one),
// looked up afresh on every call; one on a mount that does not answer holds none.
std::optional<std::string> prefix(const MountPoints& mounts = {});

std::vector<Finding> scan(SizeIndex& index, const std::string& home);

// Bundle file name ("Foo.app") to the cask token whose Caskroom folder holds it.
using CaskApps = std::map<std::string, std::string>;
CaskApps caskApps(const MountPoints& mounts = {});

}  // namespace brimvale::BrewScanner
