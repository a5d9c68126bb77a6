#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace brimvale::platform {

// The user's home folder: $HOME when it is an absolute path of an existing folder, else the
// password database's entry. Nothing when neither gives a usable folder: callers must check,
// since "" or "/" would put every path "below home".
std::optional<std::string> homeFolder();

// The home folder the password database gives for an account, by user id or by name, as written
// there; nothing when there is no such account.
std::optional<std::string> accountHome(uid_t uid);
std::optional<std::string> accountHome(const std::string& name);

}  // namespace brimvale::platform
