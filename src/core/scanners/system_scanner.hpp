#pragma once

// Data macOS and Xcode keep outside the user's folders: local Time Machine snapshots, downloadable
// simulator runtimes and the per-user cache and temporary folders. (The startup volume and the
// Full Disk Access test live in the same namespace, in scan/startup_volume.hpp.)

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/finding.hpp"
#include "platform/user_folders.hpp"
#include "scan/size_index.hpp"

namespace brimvale::SystemScanner {

inline constexpr double kSnapshotsTimeout = 6;
inline constexpr double kRuntimesTimeout = 20;

std::optional<Finding> snapshots();

std::vector<Finding> simulatorRuntimes();

std::vector<Finding> userTemp(SizeIndex& index);
// The same with the folders looked up elsewhere (tests hand in fixture folders).
using UserFolderLookup = std::function<std::optional<std::string>(platform::UserFolder)>;
std::vector<Finding> userTempFrom(SizeIndex& index, const UserFolderLookup& lookup);

}  // namespace brimvale::SystemScanner
