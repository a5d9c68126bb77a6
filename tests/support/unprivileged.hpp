#pragma once

// Root reads and lists everything: permission cases meet their refusals as an unprivileged user, in
// a child process that gives up root for good, so that the engine's own `getuid()` answers that user.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace brimvale::test {

inline constexpr uid_t kNobody = 65534;

// Runs `check` in a child process that has dropped to the user and group "nobody" when this
// process is root, else in this process. Nothing when the drop is refused here; a child that dies
// answers false.
std::optional<bool> asUnprivileged(const std::function<bool()>& check);

// The same for work that reports a text (by convention "" when all went as expected); a child that
// dies reports how.
std::optional<std::string> asNobody(const std::function<std::string()>& work);

}  // namespace brimvale::test
