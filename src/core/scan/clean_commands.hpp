#pragma once

// The tool commands that findings may carry, in one table: the scanners build their argument lists
// from it, and the cleaner runs a list only when it has one of these shapes. A scan result read
// from a file can hold any list; only these ever run.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"

namespace brimvale::CleanCommands {

enum class Kind {
    brewUninstall,           // brew uninstall <name>
    brewAutoremove,          // brew autoremove
    brewCleanup,             // brew cleanup --prune=all -s
    dockerBuilderPrune,      // docker builder prune -af
    dockerImagePrune,        // docker image prune -af
    dockerContainerPrune,    // docker container prune -f
    dockerVolumePrune,       // docker volume prune -af
    dockerRemoveImage,       // docker rmi <name>
    dockerRemoveContainer,   // docker rm <name>
    dockerRemoveVolume,      // docker volume rm <name>
    gitRepack,               // git -C <path> gc --prune=now
    simulatorDelete,         // xcrun simctl delete <device>
    simulatorRuntimeDelete,  // xcrun simctl runtime delete <name>
};

// Every kind, in the order of the table.
const std::vector<Kind>& all();

// The argument list of a kind, with `operand` in the place of its name or path (unused when the
// shape has none).
std::vector<std::string> arguments(Kind kind, std::string_view operand = {});

// The `command` clean action of that list.
CleanAction action(Kind kind, std::string_view operand = {});

struct Match {
    Kind kind;
    std::string operand;  // empty when the shape has none
};

// The shape a list has: every fixed word equal, a name not empty and not beginning with "-", a path
// absolute and standardised, a simulator device a UUID-form identifier or "unavailable". Nothing for
// any other list.
std::optional<Match> match(const std::vector<std::string>& arguments);

}  // namespace brimvale::CleanCommands
