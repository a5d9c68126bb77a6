#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/exclusions.hpp"

namespace brimvale::ExclusionLines {

struct Line {
    std::string key;    // the stored folder path or finding id: what "Propose Again" passes
    std::string title;  // shown
    std::string subtitle;

    bool operator==(const Line&) const = default;
};

// The excluded folders in code-point order of their stored paths, shown in their home form.
std::vector<Line> folders(const Exclusions& exclusions, std::string_view home);
// The excluded findings by title in code-point order, the id in its home form beneath.
std::vector<Line> items(const Exclusions& exclusions, std::string_view home);

inline constexpr const char* emptyDescription =
    "Right-click any line and choose Never Propose This, or add a folder: nothing inside it will be "
    "proposed again. A scan still measures it.";

}  // namespace brimvale::ExclusionLines
