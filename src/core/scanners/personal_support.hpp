#pragma once

// Pieces shared by the scanners of personal data (chat applications, WhatsApp, Messages, device
// backups): link-free paths, a walk of a folder's entries that never follows a link or leaves the
// folder's disk, and the cut to the heaviest conversations.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/finding.hpp"
#include "util/sizes.hpp"

namespace brimvale::PersonalSupport {

// True when no component of `path` below `root` is a symbolic link, the last one included, and
// every folder on the way can be examined. `path` must lie below `root`. The scan's door looks at
// each folder's way once; `last`, when given, is what lstat found at `path`, so it is not asked
// again.
bool reachedWithoutLinks(const std::string& root, const std::string& path, const struct stat* last = nullptr);

// Visits every entry below `folder` (hidden names included) with its full path and `lstat` facts.
// Symbolic links are reported as themselves and never entered; folders on another disk are not
// entered either, and the mount points below `folder` are passed over unasked. A folder is entered
// only when `visit` returns true for it. `folder` itself must be a real folder, not a link to one.
// Folders that cannot be opened are passed over.
void eachEntry(const std::string& folder,
               const std::function<bool(const std::string& path, const struct stat& st)>& visit);

// Allocated bytes of what lstat described.
inline std::int64_t allocated(const struct stat& st) {
    return Sizes::ofBlocks(st.st_blocks);
}

// The up to six largest kinds, as a breakdown.
std::vector<Part> kindParts(const std::map<std::string, std::int64_t>& kinds);

// Conversations at most this many are proposed one by one, and only from this size.
inline constexpr std::size_t kHeaviestCount = 40;
inline constexpr std::int64_t kConversationMinimum = 50'000'000;

// The records among the 40 largest (stable: equal sizes keep their order) that reach the
// conversation minimum, largest first.
template <typename Record>
std::vector<const Record*> heaviest(const std::vector<Record>& records) {
    std::vector<const Record*> order;
    order.reserve(records.size());
    for (const Record& r : records) order.push_back(&r);
    std::stable_sort(order.begin(), order.end(),
                     [](const Record* a, const Record* b) { return a->bytes > b->bytes; });
    if (order.size() > kHeaviestCount) order.resize(kHeaviestCount);
    std::erase_if(order, [](const Record* r) { return r->bytes < kConversationMinimum; });
    return order;
}

}  // namespace brimvale::PersonalSupport
