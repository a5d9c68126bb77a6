#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/finding.hpp"
#include "platform/clone_info.hpp"

namespace brimvale {

class ScanProgress;

// What removing a finding's files really frees once blocks shared with clones that stay are left
// out. Stateless.
namespace Reclaim {

// Findings smaller than this are never measured.
inline constexpr std::int64_t kCandidateFloor = 20'000'000;

// The action removes files (empty, delete, trash) and there are paths to remove.
bool removesFiles(const Finding& finding);

// The allocated bytes that removing `paths` frees (only their contents with `contentsOnly`), or
// nothing when there is nothing to correct: no paths, or no cloned file with shared blocks met.
std::optional<std::int64_t> measure(const std::vector<std::string>& paths, bool contentsOnly,
                                    const platform::CloneProbe& probe = platform::cloneInfo);

// Whether a measured value differs enough from the recorded size to be shown: by more than 999,999
// bytes below 50 MB, by at least a fiftieth of the size from there on.
bool keeps(std::int64_t bytes, std::int64_t measured);

// Measures the candidates in parallel and sets `frees` where it differs noticeably from `bytes`.
// Without `only` (a scan) the candidates are the plan and the duplicate, large-file and download
// findings; with it, the findings whose id it holds. Either way only findings that remove files
// and hold at least kCandidateFloor bytes. A cancelled progress leaves the rest unmeasured.
void apply(std::vector<Finding>& findings, ScanProgress* progress,
           const std::optional<std::set<std::string>>& only = std::nullopt,
           const platform::CloneProbe& probe = platform::cloneInfo);

}  // namespace Reclaim

}  // namespace brimvale
