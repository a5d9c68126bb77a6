#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/pane.hpp"
#include "scan/folder_sizes.hpp"

namespace brimvale::MapCells {

// One rectangle of the treemap: a child folder, or one of the two cells that stand for the
// children past the limit ("#small") and for the folder's own files ("#files").
struct Cell {
    std::string id;
    std::string name;
    std::int64_t bytes = 0;
    std::optional<std::string> path;  // none for the two synthetic cells

    bool operator==(const Cell&) const = default;
};

inline constexpr std::size_t limit = 60;
// A folder's own files show from this size on (exclusive).
inline constexpr std::int64_t filesShownAbove = 1'000'000;

// The first `limit` children, one cell for the rest of them, one for the folder's own files;
// sorted stably by size, largest first.
std::vector<Cell> cells(const std::vector<FolderSizes::Child>& children, std::int64_t rest,
                        std::size_t limit = MapCells::limit);

// The colour of the cell at `index` (counted over every cell): the palette in turn for a
// folder, none (the system gray) for a synthetic cell.
std::optional<Tint> tint(const Cell& cell, std::size_t index);

// Whether a cell's rectangle has room for its name and size.
bool labelFits(double width, double height);

struct Crumb {
    std::string name;
    std::string path;

    bool operator==(const Crumb&) const = default;
};

// The way from the root down to the current folder, root first. A current folder that is not at
// or below the root gives the root alone.
std::vector<Crumb> crumbs(const std::string& current, const std::string& root, const std::string& rootName);

// What the pane shows of the current folder: its total (the scan's size when known, else the
// sum of its children), what is not in a listed child, and the size of a full bar in the list.
struct Figures {
    std::int64_t total = 0;
    std::int64_t rest = 0;
    std::int64_t largest = 1;

    bool operator==(const Figures&) const = default;
};
Figures figures(const std::vector<FolderSizes::Child>& children, std::optional<std::int64_t> knownTotal);

// The waiting state: "Measuring " and the folder's name (the root's name at the root).
std::string measuring(const std::string& current, const std::string& root, const std::string& rootName);
inline constexpr const char* rootNote =
    "A whole disk takes a minute or two. Folders this account cannot read count as empty.";

// The list's last line, for what no listed child holds.
std::string restName(bool hasChildren);

}  // namespace brimvale::MapCells
