#pragma once

// What a property list would make libplist do, judged before libplist reads it. libplist builds
// and frees its tree recursively and has no limit of its own: a file nested a few ten thousand deep
// overflows the stack, a binary file whose containers share children makes it build an exponential
// number of nodes, a binary file that refers many times to one long string makes it copy the string
// out for every reference, and a binary dictionary key holding U+0000 fails an assertion that
// aborts the process. These checks follow libplist's own reading of both formats, so that a file
// that passes can do none of that.

#include <cstdint>
#include <optional>
#include <string_view>

namespace brimvale::PlistShape {

// Arrays and dictionaries nest at most this deep in a property list that is read.
inline constexpr int kMaxNesting = 512;

// What reading a property list builds, counted in bytes: every node of the tree (each object,
// and each key of a dictionary) at kNodeBytes, what one costs libplist's tree and the value tree
// the reader makes of it while both are held (measured: 96 + 56 bytes for a value in an array, 128
// + 64 for a member of a dictionary), plus the text and data, held twice: once by each tree. A binary list
// copies a shared object once for every reference, so its text and data may come to at most
// kBuiltPerByte times its size, and its nodes to no more than it has bytes; either format builds
// no more than kMaxBuilt.
inline constexpr std::uint64_t kNodeBytes = 160;
inline constexpr std::uint64_t kBuiltPerByte = 16;
inline constexpr std::uint64_t kMaxBuilt = 128ULL << 20;

struct Cost {
    std::uint64_t nodes = 0;
    std::uint64_t text = 0;
    std::uint64_t bytes() const { return nodes * kNodeBytes + 2 * text; }
};

// What libplist would build from these binary property-list bytes, or nothing when it may not read
// them: containers nest deeper than `maxNesting`, a dictionary key holds U+0000, or the tree exceeds
// the budget above (shared objects counted once for every reference). A file this cannot follow
// is refused.
std::optional<Cost> binaryCost(std::string_view bytes, int maxNesting = kMaxNesting);

// libplist's XML reader looks each key of a dictionary up among the keys before it, in a table of
// a fixed size: the time a dictionary takes grows with the square of its keys. No property list a
// scanner reads has a dictionary of more keys than this.
inline constexpr std::uint32_t kMaxKeys = 65'536;

// What libplist's XML reader would build from these bytes, or nothing when it would nest containers
// deeper than `maxNesting` (also on the way to a syntax error: the part it has built is freed
// recursively too), build more than kMaxBuilt or meet a dictionary of more than kMaxKeys keys.
std::optional<Cost> xmlCost(std::string_view bytes, int maxNesting = kMaxNesting);

// The most that `size` bytes of either format may cost once read: what a reader reserves before
// it has the bytes to look at.
std::uint64_t mostFor(std::uint64_t size);

}  // namespace brimvale::PlistShape
