#pragma once

#include <optional>
#include <string>

namespace brimvale::platform {

// The user's home folder: $HOME when it is an absolute path of an existing folder, else the
// password database's entry. Nothing when neither gives a usable folder: callers must check,
// since "" or "/" would put every path "below home".
std::optional<std::string> homeFolder();

}  // namespace brimvale::platform
