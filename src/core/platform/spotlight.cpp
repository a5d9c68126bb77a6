#include "platform/spotlight.hpp"

namespace brimvale::platform {

std::optional<Date> lastUsedDate(const std::string&) {
    return std::nullopt;
}

}  // namespace brimvale::platform
