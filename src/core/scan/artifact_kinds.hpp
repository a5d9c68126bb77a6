#pragma once

// The folders a walk recognises by name: the build-product kinds, each confirmed by the names that
// must lie beside or inside it, and the files that make the folder holding them a project.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/mount_points.hpp"

namespace brimvale {

namespace ArtifactKinds {
struct Kind {
    std::string name;
    std::vector<std::string> siblings;  // one must exist beside the folder (none: no condition)
    std::vector<std::string> inside;    // one must exist in the folder (none: no condition)
};
const std::vector<Kind>& kinds();
// Index of the kind named exactly `name`, behind a first-byte prefilter.
std::optional<int> match(const char* name);
// `mounts` that the names would reach count as missing, unasked.
bool confirm(const Kind& kind, std::string_view path, const MountPoints& mounts = {});
// The same for the folder `name` of the open folder `folder`.
bool confirm(const Kind& kind, int folder, const char* name);
}  // namespace ArtifactKinds

namespace ProjectMarkers {
const std::vector<std::string>& names();
bool match(const char* name);
}  // namespace ProjectMarkers

}  // namespace brimvale
