#include "platform/clone_info.hpp"

namespace brimvale::platform {

// Linux file systems expose no clone families or private sizes: a file counts whole.
std::optional<CloneInfo> cloneInfo(const std::string&) {
    return std::nullopt;
}

}  // namespace brimvale::platform
