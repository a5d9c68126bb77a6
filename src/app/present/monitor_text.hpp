#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/pane.hpp"
#include "model/records.hpp"
#include "store/settings.hpp"

namespace brimvale::MonitorText {

inline constexpr int thresholdMinimum = 5, thresholdMaximum = 500, thresholdStep = 5;

// The notification card by the permission text.
struct Permission {
    std::string text;
    std::string_view symbol;
    std::optional<Tint> tint;  // none: the secondary level
    std::string button;        // empty: no button on this system
};
Permission permission(std::string_view status);

// "Warn me under 50 GB free".
std::string threshold(std::int64_t gigabytes);
// "Now: 120 GB free."
std::string now(const VolumeInfo& volume);
// The last background check: its date and note, the note alone, or "None yet".
std::string lastCheck(const Settings& settings);
// Where the agent lives and what turning it off does; the path from the home folder on as "~".
std::string agent(const std::optional<std::string>& path, std::string_view home);

// Said under the menu-bar switch where the desktop has no tray to hold the item.
inline constexpr std::string_view noTray =
    "This desktop has no system tray, so there is no menu bar for the free space to show in.";

}  // namespace brimvale::MonitorText
