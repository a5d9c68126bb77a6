#pragma once

#include <cstdint>
#include <vector>

#include "model/finding.hpp"

namespace brimvale::Totals {

// Which of `items` a total leaves out because another of them already holds their bytes: every
// path of the finding lies at or below a path of another finding that is counted. Of findings
// with the very same path, the one with more paths counts (a leftover that also holds the cache
// another finding names), and of equals the first in the list; so whatever is left out lies in
// something counted. With `removalsOnly`, both findings must remove files (empty, delete or move
// to the Trash, or delete as administrator): a command finding that overlaps another by path keeps
// its own bytes, since the two split what they free. A finding without paths always counts.
std::vector<bool> nested(const std::vector<const Finding*>& items, bool removalsOnly);

// Whether the finding removes what its paths name (empties, deletes, moves to the Trash, or deletes
// as administrator), and so whatever lies below them too.
bool removes(const Finding& finding);

enum class Measure { reclaim, bytes };

// What a selection adds up to: `Finding.reclaim` (or `bytes`) of every finding, each nested
// removal counted once, stopping at the ends of the 64-bit range. The one total the user sees of
// a selection, of the plan and its parts, of what a clean removed and of a saved selection. Without
// `removalsOnly`, a command finding inside another's folder counts once too (the group headers).
std::int64_t selection(const std::vector<const Finding*>& items, Measure measure = Measure::reclaim,
                       bool removalsOnly = true);
std::int64_t selection(const std::vector<Finding>& items, Measure measure = Measure::reclaim);

// The same total over the findings of one safety level only (a tier, "safe to clean").
std::int64_t ofLevel(const std::vector<const Finding*>& items, Safety level,
                     Measure measure = Measure::reclaim);

// What each of `items` adds to that same total, so that every byte goes to the finding that takes
// it: a finding the total leaves out keeps its own figure (a clean takes it before the finding
// holding it), taken from the one that holds its first path most closely, which keeps the rest.
// Each share lies between 0 and the finding's own figure, and the shares add up to `selection`.
// With `nested`, also which of them the total leaves out, as `nested` finds it.
std::vector<std::int64_t> shares(const std::vector<const Finding*>& items, Measure measure = Measure::reclaim,
                                 bool removalsOnly = true, std::vector<bool>* nested = nullptr);

std::vector<const Finding*> pointers(const std::vector<Finding>& items);

}  // namespace brimvale::Totals
