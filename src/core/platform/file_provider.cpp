#include "platform/file_provider.hpp"

namespace brimvale::platform {

bool isDataless(const std::string&) {
    return false;
}

std::optional<bool> isUploaded(const std::string&) {
    return std::nullopt;
}

bool isPackage(const std::string&) {
    return false;
}

std::optional<std::string> evict(const std::string&) {
    // Imitating eviction by deleting or truncating the file would lose data that may exist nowhere
    // else, so the only honest answer is that it cannot be done.
    return "removing a downloaded copy is not available on this system";
}

}  // namespace brimvale::platform
