#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/date.hpp"

namespace brimvale::Format {

// Decimal units KB, MB, GB, TB: KB without decimals, MB with one, GB and TB with two, rounded
// half up, trailing zeros dropped, en-US grouping. Counts below 1 give "0 KB"; 1 to 999 bytes "1 KB".
std::string bytes(std::int64_t count);

// "no record", "today", "yesterday", "<d> days ago", "<m> months ago", "<y> years ago".
std::string ago(std::optional<Date> date);
std::string ago(std::optional<Date> date, Date now);

}  // namespace brimvale::Format
