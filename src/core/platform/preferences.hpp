#pragma once

// Preferences of other programs, read as the system's preference store would answer for the
// current user: the domain's property list in the home folder's Library/Preferences.

#include <optional>
#include <string_view>

#include "platform/plist.hpp"

namespace brimvale::platform {

// The value of `key` in the preference domain `domain` (such as "com.apple.screencapture");
// nothing when the domain has no preferences file, the file is no property list or holds no such key.
std::optional<PlistValue> preference(std::string_view domain, std::string_view key);

}  // namespace brimvale::platform
