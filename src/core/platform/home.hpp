#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace brimvale::platform {

class MountGate;

// The user's home folder: $HOME when it is an absolute path of an existing folder, else the
// password database's entry. Nothing when neither gives a usable folder: callers must check,
// since "" or "/" would put every path "below home". A home on a mount that does not answer
// (its server went away) is no usable folder either, once the bounded probe has said so.
std::optional<std::string> homeFolder();

// The same, asked through a scan's gate: a home on a mount that does not answer is still named,
// unexamined, and the gate tells the caller that it did not answer.
std::optional<std::string> homeFolder(MountGate& gate);

// The home folder the password database gives for an account, by user id or by name, as written
// there; nothing when there is no such account.
std::optional<std::string> accountHome(uid_t uid);
std::optional<std::string> accountHome(const std::string& name);

}  // namespace brimvale::platform
