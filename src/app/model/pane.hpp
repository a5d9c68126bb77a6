#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"

namespace brimvale {

// The places of the window, in declaration order; the raw value of each is its case name.
enum class Pane : std::uint8_t {
    overview,
    plan,
    history,
    log,
    exclusions,
    monitor,
    applications,
    leftovers,
    startup,
    developer,
    git,
    homebrew,
    containers,
    ai,
    caches,
    system,
    largeFiles,
    duplicates,
    media,
    chat,
    cloud,
    mail,
    volumes,
    map,
    browsers,
    downloads,
};

// The platform's standard named colours; the program maps them to its palette.
enum class Tint { blue, green, gray, orange, indigo, teal, red, brown, cyan, purple, mint, pink, yellow };

// One group of the sidebar: an optional header and its panes in order.
struct PaneGroup {
    std::optional<std::string> title;
    std::vector<Pane> panes;
};

namespace Panes {

const std::array<Pane, 26>& allCases();
std::string_view rawValue(Pane pane);
// Exact and case-sensitive: "largeFiles" gives a pane, "LargeFiles" or " largeFiles" none.
std::optional<Pane> fromRaw(std::string_view text);

std::string_view title(Pane pane);
std::string_view icon(Pane pane);  // a symbol name
std::string_view blurb(Pane pane);
Tint tint(Pane pane);
// The section whose findings the pane lists; none for the panes that list none of their own.
std::optional<Section> section(Pane pane);

// The five sidebar groups; every pane stands in exactly one.
const std::vector<PaneGroup>& groups();

}  // namespace Panes

}  // namespace brimvale
