#pragma once

#include <optional>
#include <string_view>

#include "model/finding.hpp"
#include "model/pane.hpp"

namespace brimvale::SafetyLevels {

// The one table of safety levels of the desktop program: the badge, the plan's sections and the
// confirm sheet show these labels and explanations.
struct Level {
    std::string_view label;
    std::string_view symbol;
    std::optional<Tint> tint;  // none: the system's secondary colour
    std::string_view explanation;
};

const Level& of(Safety safety);

// The levels the plan lists, in its order; `info` is never among them.
inline constexpr Safety planOrder[] = {Safety::safe, Safety::review, Safety::careful};

}  // namespace brimvale::SafetyLevels
