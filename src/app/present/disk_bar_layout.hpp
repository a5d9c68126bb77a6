#pragma once

#include <cstdint>
#include <vector>

#include "model/records.hpp"

namespace brimvale::DiskBarLayout {

enum class Kind { used, plan, purgeable, track };

struct Segment {
    Kind kind;
    double width;  // in points; the track takes what is left, never below 0
};

inline constexpr double gap = 1.5;

// The used space (total less free and purgeable, never below 0) split into the plan's share (at
// most all of it) and the rest: what the bar draws and the overview's legend lists.
struct UsedSpace {
    std::int64_t rest = 0;
    std::int64_t plan = 0;
};
UsedSpace usedSpace(const VolumeInfo& volume, std::int64_t reclaimable);

// The segments of the disk bar at `width`, leading first: used space without the plan's share,
// the plan's share (green, at least 2 wide), purgeable space, then the free track.
std::vector<Segment> segments(const VolumeInfo& volume, std::int64_t reclaimable, double width);

}  // namespace brimvale::DiskBarLayout
