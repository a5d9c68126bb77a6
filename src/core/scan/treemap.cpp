/*
 * Turns values into tiles whose areas are proportional to them, keeping the tiles close to square.
 * layout() adds values to a row while its worst aspect ratio does not grow, then place() fixes
 * that row along the shorter side of the free space and cuts it off. The remaining space is filled
 * the same way, so input order decides which tiles share a row.
 */
#include "scan/treemap.hpp"

#include <algorithm>
#include <limits>

namespace brimvale::Treemap {

namespace {

// The worst aspect ratio of a row of areas laid along a side of the given length.
double worst(double sum, double largest, double smallest, double side) {
    if (sum <= 0 || smallest <= 0) return std::numeric_limits<double>::infinity();
    const double side2 = side * side;
    return std::max(side2 * largest / (sum * sum), (sum * sum) / (side2 * smallest));
}

struct Free {
    double x, y, w, h;
};

// Places the row [first, last) of `areas` in `free` and shrinks it.
void place(const std::vector<double>& areas, std::size_t first, std::size_t last, Free& free,
           std::vector<Rect>& out) {
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) sum += areas[i];
    // A row of zero areas would have thickness 0 and divide by it below; its tiles become empty
    // and the free space stays as it is.
    if (sum <= 0) {
        for (std::size_t i = first; i < last; ++i) out[i] = {free.x, free.y, 0, 0};
        return;
    }
    // Wide space gets a column at its left edge with tiles stacked downwards, tall space a strip
    // along its top.
    if (free.w >= free.h) {
        const double t = sum / free.h;
        double y = free.y;
        for (std::size_t i = first; i < last; ++i) {
            out[i] = {free.x, y, t, areas[i] / t};
            y += areas[i] / t;
        }
        free.x += t;
        free.w -= t;
    } else {
        const double t = sum / free.w;
        double x = free.x;
        for (std::size_t i = first; i < last; ++i) {
            out[i] = {x, free.y, areas[i] / t, t};
            x += areas[i] / t;
        }
        free.y += t;
        free.h -= t;
    }
}

}  // namespace

std::vector<Rect> layout(const std::vector<double>& values, double width, double height) {
    std::vector<Rect> out(values.size());
    if (values.empty()) return out;
    double total = 0;
    for (double v : values) total += v;
    if (total <= 0 || width <= 0 || height <= 0) return out;

    std::vector<double> areas;
    areas.reserve(values.size());
    // Scales values to areas: 1 and 3 in a 4 by 2 space become 2 and 6.
    for (double v : values) areas.push_back(std::max(v, 0.0) * width * height / total);

    Free free{0, 0, width, height};
    std::size_t rowStart = 0;
    double sum = 0, largest = 0, smallest = 0;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const double a = areas[i];
        const double side = std::min(free.w, free.h);
        // True for the very first tile only, as later rows receive their first tile in the reset
        // below.
        const bool empty = i == rowStart;
        // Equality also joins, so successive zero areas, whose ratio is infinite, gather in one
        // row.
        if (empty || worst(sum + a, std::max(largest, a), std::min(smallest, a), side) <=
                         worst(sum, largest, smallest, side)) {
            largest = empty ? a : std::max(largest, a);
            smallest = empty ? a : std::min(smallest, a);
            sum += a;
            continue;
        }
        place(areas, rowStart, i, free, out);
        rowStart = i;
        sum = largest = smallest = a;
    }
    // The loop places a row only when the next tile starts another, so the last one is still open
    // here.
    place(areas, rowStart, areas.size(), free, out);
    return out;
}

}  // namespace brimvale::Treemap
