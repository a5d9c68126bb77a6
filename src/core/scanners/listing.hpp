#pragma once

// Folder listings as the scanners of the home folder's loose files read them.

#include <string>
#include <string_view>
#include <vector>

namespace brimvale::Listing {

// The names in `folder` (hidden ones included), in ascending byte order so that findings built
// from them come out the same on every run; empty when the folder cannot be listed.
std::vector<std::string> names(const std::string& folder);

// ASCII letters lowered; other bytes unchanged (enough for file extensions compared with ASCII sets).
std::string lowerAscii(std::string_view text);

}  // namespace brimvale::Listing
