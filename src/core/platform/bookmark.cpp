/*
 * Answers each bookmark with nothing, without looking at its data.
 */
#include "platform/bookmark.hpp"

namespace brimvale::platform {

std::optional<std::string> resolveBookmark(const PlistData&) {
    return std::nullopt;
}

}  // namespace brimvale::platform
