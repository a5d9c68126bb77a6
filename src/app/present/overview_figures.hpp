#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/finding.hpp"
#include "model/records.hpp"

namespace brimvale::OverviewFigures {

// One item of the disk card's legend.
enum class Swatch { used, plan, purgeable, free };
struct LegendItem {
    Swatch swatch;
    std::string label;
    std::int64_t bytes = 0;

    bool operator==(const LegendItem&) const = default;
};
// Used (without the plan's share), in the plan (when any), purgeable (when any) and free.
std::vector<LegendItem> legend(const VolumeInfo& volume, std::int64_t planBytes);
inline constexpr const char* purgeableNote =
    "Purgeable space is held by macOS (local snapshots, files also in iCloud) and is given back when "
    "something needs it.";

// One tier card: the plan's findings of a safety level.
struct Tier {
    Safety safety;
    std::int64_t count = 0;
    std::int64_t bytes = 0;  // what they free, a nested removal once

    bool operator==(const Tier&) const = default;
};
// Safe, review and careful, in that order (info never has a card).
std::vector<Tier> tiers(const std::vector<Finding>& plan);
std::vector<Tier> tiers(const std::vector<const Finding*>& plan);
// "3 items. " and the level's explanation.
std::string tierLine(const Tier& tier);

// A category card's two lines: "2 GB in the plan" and "4 items, 3 GB listed" (the plural for
// every count), where a finding inside another counts once, as in the pane's group headers.
std::string categoryPlanned(std::int64_t planBytes);
std::string categoryListed(const std::vector<Finding>& items);
std::string categoryListed(const std::vector<const Finding*>& items);

// The heaviest items: the listed findings (exclusions applied, so every box shown can be
// ticked), in the result's order, without the informative ones of the hidden data, at most 10.
std::vector<const Finding*> heaviest(const std::vector<Finding>& listed);
// "1,284,311 files read in 42 s".
std::string scanned(std::int64_t files, double seconds);

}  // namespace brimvale::OverviewFigures
