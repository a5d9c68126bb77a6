#pragma once

// Cloud drives: how much of iCloud Drive, the applications storing in iCloud and the file
// providers of Library/CloudStorage is downloaded to this computer, and removing those downloaded
// copies while the documents stay in the cloud.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "model/records.hpp"
#include "platform/file_provider.hpp"
#include "scan/size_index.hpp"

namespace brimvale::Cloud {

// The iCloud storage-optimisation preference: a Boolean, or a number read as one (non-zero is on);
// nothing when it is not set or of another type.
std::optional<bool> optimiseSetting();

// The cloud findings, sizes through the scan's index: the iCloud total and items, the application
// folders in iCloud, then each provider's total and items. Never fails.
std::vector<Finding> scan(const std::string& home, SizeIndex& index, std::optional<bool> optimised);

// A CloudStorage folder's name up to its first "-", spelled as the provider spells itself.
std::string providerName(std::string_view name);

// The tallies of one eviction walk.
struct EvictResult {
    std::int64_t removed = 0;         // downloads removed
    std::int64_t kept = 0;            // downloads left because they are not uploaded yet
    std::vector<std::string> errors;  // one line per refused path or failed removal

    bool operator==(const EvictResult&) const = default;
};

using Probe = platform::FileProviderProbe;

// Removes the downloaded copies below the finding's paths, which must lie inside the cloud folders
// of the user's home folder; nothing is deleted, moved or trashed. The outcome fails when a path
// was refused or a removal failed.
CleanOutcome evict(const Finding& finding);
// The same with the home folder (none: every path is refused) and the provider given.
CleanOutcome evict(const Finding& finding, const std::optional<std::string>& home, const Probe& probe);

// True when the path is in standard form and lies strictly inside home's "Library/Mobile Documents"
// or "Library/CloudStorage". Always false without a usable (absolute) home folder.
bool allows(std::string_view path, std::string_view home);

// Walks one path depth first (hidden entries below it skipped, packages as one unit) and asks the
// provider to remove every downloaded file that has been uploaded.
EvictResult evictTree(const std::string& path, const Probe& probe);

// "3 downloads removed, still in the cloud · 1 kept: not uploaded yet." and the like.
std::string message(const EvictResult& result);

}  // namespace brimvale::Cloud
