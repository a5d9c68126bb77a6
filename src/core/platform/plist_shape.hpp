#pragma once

// What a property list would make libplist do, judged before libplist reads it. libplist builds
// and frees its tree recursively and has no limit of its own: a file nested a few ten thousand deep
// overflows the stack, a binary file whose containers share children makes it build an exponential
// number of nodes, and a binary dictionary key holding U+0000 fails an assertion that aborts the
// process. These checks follow libplist's own reading of both formats, so that a file that passes
// can do none of that.

#include <cstdint>
#include <string_view>

namespace brimvale::PlistShape {

// Arrays and dictionaries nest at most this deep in a property list that is read.
inline constexpr int kMaxNesting = 512;

// Whether libplist may read these binary property-list bytes: containers nest at most `maxNesting`
// deep, no dictionary key holds U+0000, and the tree it builds has no more nodes than the input has
// bytes (shared containers are copied once for every reference). A file this cannot follow is refused.
bool binaryFits(std::string_view bytes, int maxNesting = kMaxNesting);

// Whether libplist's XML reader would nest containers at most `maxNesting` deep in these bytes,
// also on the way to a syntax error (the part it has built is freed recursively too).
bool xmlFits(std::string_view bytes, int maxNesting = kMaxNesting);

}  // namespace brimvale::PlistShape
