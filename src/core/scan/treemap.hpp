#pragma once

#include <vector>

namespace brimvale::Treemap {

// One tile; the origin is the top-left corner of the area, y grows downwards.
struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    bool operator==(const Rect&) const = default;
};

// Squarified layout of `values` (taken in the order given; callers pass them largest first) over a
// width × height area. One rectangle per value, in input order; zero rectangles when nothing can be
// laid out (no positive sum or no area).
std::vector<Rect> layout(const std::vector<double>& values, double width, double height);

}  // namespace brimvale::Treemap
