#pragma once

// Scanner fixtures whose sizes come from the scan's size index: folders that exist but whose size
// the index is told, so thresholds can be met to the byte without writing that many bytes.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "model/finding.hpp"
#include "scan/size_index.hpp"
#include "scan/walk.hpp"
#include "support/temp_tree.hpp"

namespace brimvale::test {

// Creates `path` (absolute, inside the tree) as a folder and tells the index it holds `bytes`.
inline std::string sizedFolder(const TempTree& tree, SizeIndex& index, const std::string& path,
                               std::int64_t bytes) {
    tree.dir(path.substr(tree.root().size() + 1));
    index.store(path, DirStat{bytes, 1});
    return path;
}

// The finding with this id, or null.
inline const Finding* findingById(const std::vector<Finding>& findings, const std::string& id) {
    auto it = std::find_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.id == id; });
    return it == findings.end() ? nullptr : &*it;
}

}  // namespace brimvale::test
