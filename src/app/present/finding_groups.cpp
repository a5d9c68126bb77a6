/*
 * Filters findings by section and search text, gathers them into groups and sorts the plan's
 * findings by level. The search text is lowered once and then tested against each finding, and the
 * list that results can be passed on to the grouping and to the header's total. The plan's levels
 * take another way: they are read from the full list, without a search. The lists hold addresses
 * of the caller's findings, so a temporary vector must not be passed in.
 */
#include "present/finding_groups.hpp"

#include <QString>

#include <algorithm>
#include <unordered_map>

#include "model/totals.hpp"
#include "present/safety_levels.hpp"
#include "util/sizes.hpp"

namespace brimvale::FindingGroups {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lower-cased as a person reads letters (É and é match), with a quick path for plain ASCII.
std::string lowered(std::string_view text) {
    // ASCII letters are changed byte by byte, without the conversion to a QString and back that
    // other text needs.
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

// Lowers the text only: a query that still holds a capital letter finds nothing.
bool contains(std::string_view text, std::string_view query) {
    return lowered(text).find(query) != std::string::npos;
}

}  // namespace

std::string query(std::string_view search) {
    const auto first = search.find_first_not_of(" \t");
    // A search of blanks alone becomes the empty query, which lets every finding of the section
    // through.
    if (first == std::string_view::npos) return {};
    const auto last = search.find_last_not_of(" \t");
    // Both positions are inclusive, hence the 1: two blanks, "ab" and a blank give first 2, last 3
    // and a length of 2.
    return lowered(search.substr(first, last - first + 1));
}

bool matches(const Finding& finding, std::string_view query) {
    if (query.empty()) return true;
    return contains(finding.title, query) || contains(finding.group, query) ||
           (!finding.paths.empty() && contains(finding.paths.front(), query));
}

Shown shown(const std::vector<Finding>& findings, Section section, std::string_view search) {
    const std::string q = query(search);
    Shown out;
    for (const Finding& f : findings)
        if (f.section == section && matches(f, q)) out.push_back(&f);
    return out;
}

std::vector<Group> byGroup(const Shown& shown) {
    std::vector<Group> groups;
    // The keys view the findings' own group text, not the names in `groups`, whose strings move
    // when that vector grows.
    std::unordered_map<std::string_view, std::size_t> index;
    for (const Finding* f : shown) {
        // The size before the push is the index a new group will get; for a known group the stored
        // index stays.
        auto [it, added] = index.try_emplace(f->group, groups.size());
        if (added) groups.push_back({f->group, {}, 0});
        // Taken after the push, which may move the groups and leave an earlier reference dangling.
        Group& g = groups[it->second];
        g.items.push_back(f);
        Sizes::addTo(g.total, f->bytes);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return a.total != b.total ? a.total > b.total : a.name < b.name;
    });
    return groups;
}

std::int64_t headerTotal(const Shown& items) {
    // The same rule as every other total, over what lies on disk whatever the action: a command
    // finding inside another finding's folder is counted once here too.
    return Totals::selection(items, Totals::Measure::bytes, false);
}

std::vector<Level> planLevels(const std::vector<Finding>& findings) {
    std::vector<Level> levels;
    // One pass over the findings for each level keeps their order within it. A finding whose
    // safety is not in the plan order appears in no level.
    for (Safety safety : SafetyLevels::planOrder) {
        Level level{safety, {}};
        for (const Finding& f : findings)
            if (f.inPlan && f.safety == safety) level.items.push_back(&f);
        if (!level.items.empty()) levels.push_back(std::move(level));
    }
    return levels;
}

}  // namespace brimvale::FindingGroups
