#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

// Running part of a test as another, unprivileged user: in a child process that gives up root for
// good, so that the engine's own `getuid()` answers that user.
namespace brimvale::test {

inline constexpr uid_t kNobody = 65534;

// Runs `work` in a child process as the user and group "nobody" (65534) when this process is root,
// else in this process, and returns the text it returned. Nothing when the switch is impossible
// here or the child did not finish.
std::optional<std::string> asNobody(const std::function<std::string()>& work);

}  // namespace brimvale::test
