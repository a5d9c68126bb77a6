#pragma once

// The folders a walk or an index recorded, named relative to the root they lie in.

#include <set>
#include <string>

#include "scan/walk.hpp"

namespace brimvale::test {

inline std::set<std::string> recordedBelow(const FolderRecords& records, const std::string& root) {
    std::set<std::string> out;
    for (const auto& [path, stat] : records) out.insert(path == root ? "." : path.substr(root.size() + 1));
    return out;
}

}  // namespace brimvale::test
