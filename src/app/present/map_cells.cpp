/*
 * Prepares what the folder map shows: its cells and their colours, the way down from the root, and
 * the totals beside them. The figures give the bytes that no listed child holds, which is the kind
 * of value the cells take as their rest. Both expect the children largest first: the cells keep
 * the leading ones and lump the others together, and the figures read the largest size from the
 * front.
 */
#include "present/map_cells.hpp"

#include <algorithm>
#include <array>

#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale::MapCells {

std::vector<Cell> cells(const std::vector<FolderSizes::Child>& children, std::int64_t rest,
                        std::size_t limit) {
    std::vector<Cell> out;
    const std::size_t shown = std::min(limit, children.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const FolderSizes::Child& c = children[i];
        out.push_back({c.path, std::string(Paths::lastComponent(c.path)), c.bytes, c.path});
    }
    // With 75 children and a limit of 60, 60 cells are followed by one named "15 smaller folders"
    // that holds their sum.
    if (children.size() > limit) {
        std::int64_t small = 0;
        for (std::size_t i = limit; i < children.size(); ++i) Sizes::addTo(small, children[i].bytes);
        out.push_back(
            {"#small", std::to_string(children.size() - limit) + " smaller folders", small, std::nullopt});
    }
    if (rest > filesShownAbove) out.push_back({"#files", "Files in this folder", rest, std::nullopt});
    // Sorted again because the two added cells can outweigh folders placed before them.
    std::stable_sort(out.begin(), out.end(), [](const Cell& a, const Cell& b) { return a.bytes > b.bytes; });
    return out;
}

std::optional<Tint> tint(const Cell& cell, std::size_t index) {
    static constexpr std::array<Tint, 12> palette{Tint::blue,  Tint::teal,   Tint::indigo, Tint::purple,
                                                  Tint::pink,  Tint::orange, Tint::green,  Tint::cyan,
                                                  Tint::brown, Tint::mint,   Tint::red,    Tint::yellow};
    if (!cell.path) return std::nullopt;
    // Synthetic cells use up an index too, so a colour is skipped where one stands; index 12
    // starts again at blue.
    return palette[index % palette.size()];
}

bool labelFits(double width, double height) {
    // Both limits are exclusive: a cell exactly 64 wide gets no label.
    return width > 64 && height > 34;
}

std::vector<Crumb> crumbs(const std::string& current, const std::string& root, const std::string& rootName) {
    std::vector<Crumb> out{{rootName, root}};
    // Only a folder below the root has a way down from it: anything else shows the root alone,
    // rather than cutting the root's length off a path it is no prefix of.
    const bool below = Paths::isWithin(current, root);
    if (!below || current == root) return out;
    // A root of "/" becomes empty, since each piece brings its own slash and would otherwise yield
    // "//". For root "/a" and current "/a/b/c" the rest is "/b/c", giving crumbs for "/a/b" and
    // "/a/b/c".
    std::string running = root == "/" ? std::string() : root;
    const std::string_view rest = std::string_view(current).substr(running.size());
    for (std::size_t start = 0; start < rest.size();) {
        std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        // The slash at the start of the rest, or a doubled one, yields an empty piece that must
        // not become a crumb.
        if (end > start) {
            const std::string piece(rest.substr(start, end - start));
            running += "/" + piece;
            out.push_back({piece, running});
        }
        start = end + 1;
    }
    return out;
}

Figures figures(const std::vector<FolderSizes::Child>& children, std::optional<std::int64_t> knownTotal) {
    const std::int64_t sum = Sizes::sum(children, [](const FolderSizes::Child& c) { return c.bytes; });
    Figures f;
    f.total = knownTotal.value_or(sum);
    // A known total can be smaller than the children's sum; the rest is then 0, not negative.
    f.rest = std::max<std::int64_t>(0, Sizes::subtract(f.total, sum));
    const std::int64_t widest = children.empty() ? f.rest : std::max(children.front().bytes, f.rest);
    // Never 0, so that a bar's share can be divided by it even in an empty folder.
    f.largest = widest > 0 ? widest : 1;
    return f;
}

std::string measuring(const std::string& current, const std::string& root, const std::string& rootName) {
    return "Measuring " + (current == root ? rootName : std::string(Paths::lastComponent(current)));
}

std::string restName(bool hasChildren) {
    return hasChildren ? "Files here and smaller folders" : "Files in this folder";
}

}  // namespace brimvale::MapCells
