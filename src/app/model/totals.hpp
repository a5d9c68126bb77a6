#pragma once

#include <cstdint>
#include <vector>

#include "model/finding.hpp"

namespace brimvale::Totals {

// Which of `items` lie inside the folder of another of them: the finding's first path lies below
// the one path of a finding that has exactly one (the group header's rule). Their bytes are already in that
// folder's, so a total counts them once. With `removalsOnly`, both findings must remove files (empty, delete
// or move to the Trash): a command finding that overlaps another by path keeps its own bytes, since the two
// split what they free.
std::vector<bool> nested(const std::vector<const Finding*>& items, bool removalsOnly);

enum class Measure { reclaim, bytes };

// What a selection adds up to: `Finding.reclaim` (or `bytes`) of every finding, each nested
// removal counted once. The one total of a selection, of the plan, of what a clean removed and of
// a saved selection.
std::int64_t selection(const std::vector<const Finding*>& items, Measure measure = Measure::reclaim);
std::int64_t selection(const std::vector<Finding>& items, Measure measure = Measure::reclaim);

std::vector<const Finding*> pointers(const std::vector<Finding>& items);

}  // namespace brimvale::Totals
