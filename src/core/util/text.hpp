#pragma once

#include <string>
#include <string_view>

namespace brimvale::Text {

// Valid UTF-8 with every ill-formed sequence replaced by U+FFFD (maximal subparts, as decoders
// that repair do).
std::string repairUtf8(std::string_view bytes);

std::string trim(std::string_view text);

// ASCII letters lowered; other bytes unchanged (identifiers and file names compare this way).
std::string lowercased(std::string_view text);

}  // namespace brimvale::Text
