#pragma once

#include <string>
#include <vector>

#include "model/finding.hpp"
#include "model/records.hpp"
#include "store/settings.hpp"

namespace brimvale::MenuBarLines {

// What a line of the menu-bar item's menu does when chosen.
enum class Action { none, openWindow, scan, refreshFreeSpace, quit };

struct Line {
    enum class Kind { text, separator, button };
    Kind kind = Kind::text;
    std::string text;
    bool enabled = true;
    Action action = Action::none;

    bool operator==(const Line&) const = default;
};

// The menu, top to bottom: free space, the last scan's plan, the last background check (when there
// was one), then the actions.
std::vector<Line> lines(const VolumeInfo& volume, bool hasResult, const std::vector<Finding>& plan,
                        const Settings& settings, bool scanning);

// The menu-bar item's label and the help text of the tray icon: the startup volume's free space.
std::string label(const VolumeInfo& volume);

}  // namespace brimvale::MenuBarLines
