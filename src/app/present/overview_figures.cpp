/*
 * Computes the numbers and captions that sum up a disk and its plan: the legend, the totals per
 * safety level, the category lines and the largest findings. The overloads that take whole
 * findings turn them into pointers and hand over to the pointer versions, so both count alike.
 * Nothing is stored between calls, but heaviest() returns pointers into the caller's vector, which
 * must outlive them.
 */
#include "present/overview_figures.hpp"

#include <QLocale>

#include <algorithm>
#include <cstdio>

#include "model/format.hpp"
#include "model/totals.hpp"
#include "present/disk_bar_layout.hpp"
#include "present/finding_groups.hpp"
#include "present/safety_levels.hpp"

namespace brimvale::OverviewFigures {

std::vector<LegendItem> legend(const VolumeInfo& volume, std::int64_t planBytes) {
    std::vector<LegendItem> out{{Swatch::used, "Used", DiskBarLayout::usedSpace(volume, planBytes).rest}};
    // Zero or negative amounts get no entry here, while used and free are listed even at zero.
    if (planBytes > 0) out.push_back({Swatch::plan, "In the plan", planBytes});
    if (volume.purgeable > 0) out.push_back({Swatch::purgeable, "Purgeable", volume.purgeable});
    out.push_back({Swatch::free, "Free", volume.free});
    return out;
}

std::vector<Tier> tiers(const std::vector<Finding>& plan) {
    return tiers(Totals::pointers(plan));
}

std::vector<Tier> tiers(const std::vector<const Finding*>& plan) {
    std::vector<Tier> out;
    for (Safety level : SafetyLevels::planOrder) {
        Tier t{level};
        t.count =
            std::count_if(plan.begin(), plan.end(), [level](const Finding* f) { return f->safety == level; });
        t.bytes = Totals::ofLevel(plan, level);
        out.push_back(t);
    }
    return out;
}

std::string tierLine(const Tier& tier) {
    return std::to_string(tier.count) + " item" + (tier.count == 1 ? "" : "s") + ". " +
           std::string(SafetyLevels::of(tier.safety).explanation);
}

std::string categoryPlanned(std::int64_t planBytes) {
    return Format::bytes(planBytes) + " in the plan";
}

std::string categoryListed(const std::vector<Finding>& items) {
    return categoryListed(Totals::pointers(items));
}

std::string categoryListed(const std::vector<const Finding*>& items) {
    return std::to_string(items.size()) + " items, " + Format::bytes(FindingGroups::headerTotal(items)) +
           " listed";
}

std::vector<const Finding*> heaviest(const std::vector<Finding>& listed) {
    std::vector<const Finding*> out;
    for (const Finding& f : listed) {
        // Tested on what was kept, so skipped findings do not use up one of the 10 places. Nothing
        // is sorted here: the caller must pass the findings largest first.
        if (out.size() == 10) break;
        if (f.section == Section::system && f.safety == Safety::info) continue;
        out.push_back(&f);
    }
    return out;
}

std::string scanned(std::int64_t files, double seconds) {
    char duration[32];
    // Rounds to whole seconds: 41.5 gives "42".
    std::snprintf(duration, sizeof duration, "%.0f", seconds);
    return QLocale().toString(static_cast<qlonglong>(files)).toStdString() + " files read in " + duration +
           " s";
}

}  // namespace brimvale::OverviewFigures
