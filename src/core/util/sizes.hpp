#pragma once

#include <cstdint>
#include <limits>

// Byte counts come from the disk, from tools and from result files anyone can write: every sum
// and difference of sizes stops at the ends of the 64-bit range instead of wrapping around.
namespace brimvale::Sizes {

inline constexpr std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

inline constexpr std::int64_t subtract(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

inline constexpr std::int64_t multiply(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out))
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                                  : std::numeric_limits<std::int64_t>::max();
    return out;
}

// Allocated bytes from a count of 512-byte blocks as stat gives it: some file systems report any
// count at all, and one read from an unsigned field may arrive below zero, which is none.
inline constexpr std::int64_t ofBlocks(std::int64_t blocks) {
    return blocks < 0 ? 0 : multiply(blocks, 512);
}

// count × unit from the unsigned figures a file system reports (blocks and block size).
inline constexpr std::int64_t ofUnits(std::uint64_t count, std::uint64_t unit) {
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return multiply(static_cast<std::int64_t>(count < top ? count : top),
                    static_cast<std::int64_t>(unit < top ? unit : top));
}

// Adds in place; `total += x` for sizes.
inline constexpr void addTo(std::int64_t& total, std::int64_t x) {
    total = add(total, x);
}

// The sum of `measure(item)` over a range.
template <typename Range, typename Measure>
constexpr std::int64_t sum(const Range& items, Measure measure) {
    std::int64_t total = 0;
    for (const auto& item : items) addTo(total, measure(item));
    return total;
}

}  // namespace brimvale::Sizes
