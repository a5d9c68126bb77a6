#pragma once

#include <optional>
#include <string>

#include "platform/plist.hpp"

namespace brimvale::platform {

// The path a file bookmark (the system's own opaque format) points to, resolved without user
// interaction and without mounting anything. There is no reader of that format here, so a bookmark
// never resolves and callers take their "no answer" path.
std::optional<std::string> resolveBookmark(const PlistData& bookmark);

}  // namespace brimvale::platform
