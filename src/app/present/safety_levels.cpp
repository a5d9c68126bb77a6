/*
 * Holds the wording, symbol and colour of the safety levels in one static table and hands out
 * references that stay valid until the program ends.
 */
#include "present/safety_levels.hpp"

#include <array>

namespace brimvale::SafetyLevels {

const Level& of(Safety safety) {
    // The rows follow the numbers of Safeties::value(), used as an unchecked index: reordering
    // them mislabels findings.
    static const std::array<Level, 4> levels{{
        {"Safe", "checkmark.shield", Tint::green,
         "Caches and build products. Rebuilt or downloaded again when something needs them."},
        {"Review", "eye", Tint::orange, "Probably unneeded. Have a look at each line before it goes."},
        {"Careful", "exclamationmark.triangle", Tint::red, "Your own files. Nothing can rebuild them."},
        {"Info", "info.circle", std::nullopt, "Shown so you know where the space goes."},
    }};
    return levels[static_cast<std::size_t>(Safeties::value(safety))];
}

}  // namespace brimvale::SafetyLevels
