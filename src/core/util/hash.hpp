/*
 * Folds values into a running seed in the order given, so equal sequences hash alike; optionals
 * add a presence flag and vectors a length before their contents.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace brimvale {

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
void hashInto(std::size_t& seed, const T& value) {
    hashCombine(seed, std::hash<T>{}(value));
}

template <typename T>
void hashInto(std::size_t& seed, const std::optional<T>& value) {
    hashCombine(seed, value.has_value());
    if (value) hashInto(seed, *value);
}

template <typename T>
void hashInto(std::size_t& seed, const std::vector<T>& values) {
    // With the length first, {1},{2,3} and {1,2},{3} feed different sequences.
    hashCombine(seed, values.size());
    for (const auto& v : values) hashInto(seed, v);
}

}  // namespace brimvale
