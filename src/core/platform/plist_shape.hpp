#pragma once

// What a property list would make libplist do, judged before libplist reads it. libplist builds
// and frees its tree recursively and has no limit of its own: a file nested a few ten thousand deep
// overflows the stack, a binary file whose containers share children makes it build an exponential
// number of nodes, a binary file that refers many times to one long string makes it copy the string
// out for every reference, and a binary dictionary key holding U+0000 fails an assertion that
// aborts the process. These checks follow libplist's own reading of both formats, so that a file
// that passes can do none of that.

#include <cstdint>
#include <string_view>

namespace brimvale::PlistShape {

// Arrays and dictionaries nest at most this deep in a property list that is read.
inline constexpr int kMaxNesting = 512;

// What a binary property list may build, each shared object counted once for every reference:
// text and data (strings, keys, data) of at most kBuiltPerByte times its own size, and all in all,
// each node counted at kNodeBytes (about what one costs libplist and the reader together), no
// more than kMaxBuilt.
inline constexpr std::uint64_t kBuiltPerByte = 16;
inline constexpr std::uint64_t kNodeBytes = 128;
inline constexpr std::uint64_t kMaxBuilt = 256ULL << 20;

// Whether libplist may read these binary property-list bytes: containers nest at most `maxNesting`
// deep, no dictionary key holds U+0000, the tree it builds has no more nodes than the input has
// bytes and stays within the budget above (shared objects are copied once for every reference).
// A file this cannot follow is refused.
bool binaryFits(std::string_view bytes, int maxNesting = kMaxNesting);

// Whether libplist's XML reader would nest containers at most `maxNesting` deep in these bytes,
// also on the way to a syntax error (the part it has built is freed recursively too).
bool xmlFits(std::string_view bytes, int maxNesting = kMaxNesting);

}  // namespace brimvale::PlistShape
