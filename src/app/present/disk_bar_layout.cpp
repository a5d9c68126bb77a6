/*
 * Turns a volume's byte counts into the widths of the disk bar. The used bytes are first split in
 * two parts that add up to them again, and the segments are then scaled by the volume's total,
 * with the track worked out last from what the others leave.
 */
#include "present/disk_bar_layout.hpp"

#include <algorithm>

namespace brimvale::DiskBarLayout {

UsedSpace usedSpace(const VolumeInfo& volume, std::int64_t reclaimable) {
    const std::int64_t used = volume.used();
    // With 100 used, a reclaimable size of 130 gives a plan of 100 and a rest of 0; a negative one
    // gives a plan of 0.
    const std::int64_t plan = std::max<std::int64_t>(0, std::min(used, reclaimable));
    return {used - plan, plan};
}

std::vector<Segment> segments(const VolumeInfo& volume, std::int64_t reclaimable, double width) {
    const auto [rest, plan] = usedSpace(volume, reclaimable);
    // At least 1, so that a total of 0 does not divide by zero.
    const double scale = std::max(1.0, static_cast<double>(volume.total));

    std::vector<Segment> out;
    out.push_back({Kind::used, width * static_cast<double>(rest) / scale});
    if (plan > 0) out.push_back({Kind::plan, std::max(2.0, width * static_cast<double>(plan) / scale)});
    if (volume.purgeable >= 1)
        out.push_back({Kind::purgeable, width * static_cast<double>(volume.purgeable) / scale});
    double taken = 0;
    for (const Segment& s : out) taken += s.width + gap;  // each is followed by a gap before the track
    out.push_back({Kind::track, std::max(0.0, width - taken)});
    return out;
}

}  // namespace brimvale::DiskBarLayout
