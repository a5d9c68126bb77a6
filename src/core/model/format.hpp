#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/date.hpp"

namespace brimvale::Format {

// Decimal units KB, MB, GB, TB: KB without decimals, MB with one, GB and TB with two, rounded
// half up, trailing zeros dropped, en-US grouping. Counts below 1 give "0 KB"; 1 to 999 bytes "1 KB".
std::string bytes(std::int64_t count);

// "12 GB free of 64 GB"; "capacity not read" for a disk that did not tell its capacities, never
// "0 KB free of 0 KB".
std::string freeOf(std::int64_t free, std::int64_t total, bool read = true);

// "no record", "today", "yesterday", "<d> days ago", "<m> months ago", "<y> years ago".
std::string ago(std::optional<Date> date);
std::string ago(std::optional<Date> date, Date now);

}  // namespace brimvale::Format
