#include "store/app_support.hpp"

#include <cstdlib>

#include "platform/home.hpp"

namespace brimvale::AppSupport {

std::string directory() {
    if (const char* support = std::getenv("BRIMVALE_SUPPORT")) return support;
    // Without a usable home there is no place of our own: the empty text, as an empty variable gives.
    auto home = platform::homeFolder();
    if (!home) return {};
    return *home + "/Library/Application Support/Brimvale";
}

bool named() {
    return std::getenv("BRIMVALE_SUPPORT") != nullptr;
}

std::string settingsFile() {
    return directory() + "/settings.json";
}
std::string exclusionsFile() {
    return directory() + "/exclusions.json";
}
std::string historyFolder() {
    return directory() + "/history";
}
std::string cleanupsFolder() {
    return directory() + "/cleanups";
}

}  // namespace brimvale::AppSupport
