#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brimvale::FolderSizes {

struct Child {
    std::string path;
    std::int64_t bytes = 0;

    bool operator==(const Child&) const = default;
};

struct Listing {
    std::int64_t total = 0;       // allocated bytes of the whole folder
    std::vector<Child> children;  // its child folders, largest first, equal sizes by path

    bool operator==(const Listing&) const = default;
};

// Measures one folder for the storage map: its total and each child folder's size, the children
// walked in parallel with one shared hard-link set. Child folders on another device are left out
// entirely; anything that is not a folder (symbolic links included) counts in the total only.
// A folder that cannot be reached gives (0, nothing).
Listing children(const std::string& folder);

}  // namespace brimvale::FolderSizes
