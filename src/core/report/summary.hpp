#pragma once

#include <string>

#include "model/records.hpp"

namespace brimvale::Summary {

// The command-line tool's plain summary of a scan: the startup volume, what was scanned, the notes
// and disks, the plan and listing per category, the planned findings of each safety level (25 each,
// or 10,000 with `all`) and the largest applications. Every line ends with a line feed.
std::string text(const ScanResult& result, bool all);

}  // namespace brimvale::Summary
