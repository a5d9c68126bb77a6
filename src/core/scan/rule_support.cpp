#include "scan/rule_support.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/door.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::ScanRules::detail {

bool exists(const std::string& path) {
    return platform::Door::stat(path).has_value();
}

ClaimedPaths::ClaimedPaths(const std::vector<std::string>& paths)
    : sorted_(paths), set_(paths.begin(), paths.end()) {
    std::sort(sorted_.begin(), sorted_.end());
}

bool ClaimedPaths::holdsOrContains(const std::string& folder) const {
    if (holds(folder)) return true;
    // Every path that begins with folder + "/" sorts right after that prefix.
    const std::string prefix = folder + "/";
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), prefix);
    return it != sorted_.end() && it->starts_with(prefix);
}

bool ClaimedPaths::covers(const std::string& path) const {
    // Below a claimed path means after it and a "/", so the root itself never covers anything.
    for (std::string_view current = path; current.size() > 1; current = Paths::parent(current)) {
        if (set_.contains(std::string(current))) return true;
    }
    return false;
}

void sortBySizeThenPath(std::vector<Finding>& findings) {
    std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        if (a.bytes != b.bytes) return a.bytes > b.bytes;
        return a.id < b.id;  // the id holds the path
    });
}

}  // namespace brimvale::ScanRules::detail
