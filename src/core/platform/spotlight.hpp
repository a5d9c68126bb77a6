#pragma once

#include <optional>
#include <string>

#include "model/date.hpp"

namespace brimvale::platform {

// When the application bundle at `bundlePath` was last opened, as the metadata index records it;
// nothing when the index has no date. Linux keeps no such index, so there is never a date here.
std::optional<Date> lastUsedDate(const std::string& bundlePath);

}  // namespace brimvale::platform
