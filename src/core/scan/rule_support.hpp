#pragma once

// Small pieces the scan's own rules share: folder listings, the claimed-path tests and the order of
// findings whose source gives none.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/finding.hpp"

namespace brimvale::ScanRules::detail {

// True when the item exists, following a symbolic link to its target.
bool exists(const std::string& path);

// The claimed set frozen into a list, with the three tests the rules make against it.
class ClaimedPaths {
  public:
    explicit ClaimedPaths(const std::vector<std::string>& paths);

    bool holds(const std::string& path) const { return set_.contains(path); }
    // The folder is claimed or holds a claimed path below it.
    bool holdsOrContains(const std::string& folder) const;
    // The path is claimed or lies below a claimed folder.
    bool covers(const std::string& path) const;

  private:
    std::vector<std::string> sorted_;
    std::unordered_set<std::string> set_;
};

// Largest first, then by path: listings come in no fixed order, the findings must.
void sortBySizeThenPath(std::vector<Finding>& findings);

}  // namespace brimvale::ScanRules::detail
