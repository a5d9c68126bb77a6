#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"

namespace brimvale::FindingGroups {

// The findings a list shows point into the model's own list, which outlives every use here:
// lists are rebuilt whenever the model's findings change.
using Shown = std::vector<const Finding*>;

// The search text as a pane filters by it: blanks and tabs trimmed at both ends, lower-cased.
std::string query(std::string_view search);
// True when the lower-cased title, group or first path contains `query` (already lowered).
bool matches(const Finding& finding, std::string_view query);

// The findings of `section` that match the search text, in the model's order.
Shown shown(const std::vector<Finding>& findings, Section section, std::string_view search);

struct Group {
    std::string name;
    Shown items;
    std::int64_t total = 0;  // the plain sum of bytes, by which groups are ordered
};

// The shown findings gathered by group text, the heaviest group first; equal totals by name in
// plain character order. Findings keep their order within a group.
std::vector<Group> byGroup(const Shown& shown);

// What a group header shows: the sum of bytes where a finding whose every path lies in what
// another finding of the group names counts once (`Totals::nested`, whatever the actions).
std::int64_t headerTotal(const Shown& items);

// The plan findings of each level the plan lists, in plan order; levels without findings left out.
struct Level {
    Safety safety;
    Shown items;
};
std::vector<Level> planLevels(const std::vector<Finding>& findings);

// The group header's facts.
struct HeaderState {
    Shown actionable;
    bool allTicked = false;
    std::optional<std::string> sharedApp;  // the one application every item belongs to
};
template <typename IsTicked>
HeaderState headerState(const Shown& items, IsTicked isTicked) {
    HeaderState state;
    for (const Finding* f : items)
        if (f->isActionable()) state.actionable.push_back(f);
    state.allTicked = !state.actionable.empty();
    for (const Finding* f : state.actionable)
        if (!isTicked(f->id)) {
            state.allTicked = false;
            break;
        }
    if (!items.empty() && items.front()->app) {
        state.sharedApp = items.front()->app;
        for (const Finding* f : items)
            if (f->app != state.sharedApp) {
                state.sharedApp.reset();
                break;
            }
    }
    return state;
}

}  // namespace brimvale::FindingGroups
