/*
 * Asks confstr for the folder on Apple systems and returns nothing elsewhere.
 */
#include "platform/user_folders.hpp"

#if defined(__APPLE__)
#include <unistd.h>

#include "util/text.hpp"
#endif

namespace brimvale::platform {

std::optional<std::string> userFolder(UserFolder which) {
#if defined(__APPLE__)
    const int name = which == UserFolder::caches ? _CS_DARWIN_USER_CACHE_DIR : _CS_DARWIN_USER_TEMP_DIR;
    char buffer[1024];
    const size_t length = ::confstr(name, buffer, sizeof buffer);
    // confstr counts the terminating null in its result and returns 0 when the name has no value.
    if (length < 1) return std::nullopt;
    buffer[sizeof buffer - 1] = '\0';
    return Text::repairUtf8(buffer);
#else
    (void)which;
    return std::nullopt;
#endif
}

}  // namespace brimvale::platform
