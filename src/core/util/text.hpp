#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimvale::Text {

// The UTF-8 sequence at the start of non-empty `bytes`: a well-formed character (`valid`, its
// length), or the maximal ill-formed prefix that decoders replace as one (at least one byte).
struct Utf8Sequence {
    size_t length;
    bool valid;
};
Utf8Sequence utf8Sequence(std::string_view bytes);

// Valid UTF-8 with every ill-formed sequence replaced by U+FFFD (maximal subparts, as decoders
// that repair do).
std::string repairUtf8(std::string_view bytes);

std::string trim(std::string_view text);

// ASCII letters lowered; other bytes unchanged (identifiers and file names compare this way).
std::string lowercased(std::string_view text);

}  // namespace brimvale::Text
