#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/date.hpp"

namespace brimvale::platform {

// When the application bundle at `bundlePath` was last opened, as the metadata index records it;
// nothing when the index has no date. Linux keeps no such index, so there is never a date here.
std::optional<Date> lastUsedDate(const std::string& bundlePath);

// The paths the metadata search tool ("mdfind", looked up on the tool search path) prints for
// `query`, non-empty lines as they stand; nothing when the tool is missing, fails or outlives
// `timeout` seconds.
std::vector<std::string> search(const std::string& query, double timeout);

}  // namespace brimvale::platform
