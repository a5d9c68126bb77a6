#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace brimvale::test {

// The names in a folder, sorted: what a store left behind.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace brimvale::test
