#pragma once

#include <optional>
#include <string>

namespace brimvale::platform {

// The system's per-user folders of this account.
enum class UserFolder { caches, temporary };

// The folder's path as the system reports it (which may end with "/"), or nothing when the
// system assigns no such folder. Linux has none.
std::optional<std::string> userFolder(UserFolder which);

}  // namespace brimvale::platform
