#pragma once

// Root reads and lists everything: permission cases meet their refusals as an unprivileged user.

#include <functional>
#include <optional>

namespace brimvale::test {

// Runs `check` in a child process that has dropped to the user and group "nobody" (65534) when
// this process is root, else in this process. Nothing when the drop is refused here; a child that
// dies answers false.
std::optional<bool> asUnprivileged(const std::function<bool()>& check);

}  // namespace brimvale::test
