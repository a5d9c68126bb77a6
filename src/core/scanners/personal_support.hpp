#pragma once

// Pieces shared by the scanners of personal data (chat applications, WhatsApp, Messages, device
// backups): link-free paths and the cut to the heaviest conversations.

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
