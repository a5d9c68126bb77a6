#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

// A second disk for a test: a small ext4 image loop-mounted in a mount namespace of its own, where
// the test binary runs again to look at it. Needs root, unshare and loop devices.
namespace brimvale::test::LoopMount {

// The status of a run that could not mount, which the outer test reads as "refused".
inline constexpr int kRefused = 77;
// How long a run inside a namespace may take: a hang still ends, yet a sanitizer build on two busy
// cores has room (the deepest walks take a good minute there).
inline constexpr int kSeconds = 400;

// This test program's own path, which runs again inside a namespace; nothing when unknown.
std::optional<std::string> testProgram();

// Why mounting cannot be tried here (not root, a tool missing), or none.
std::optional<std::string> unavailable();
// Makes an empty ext4 image of `megabytes` labelled `label`, with `options` for the tool besides;
// the tool's complaint when it fails.
std::optional<std::string> makeImage(const std::string& image, int megabytes, const std::string& label,
                                     const std::vector<std::string>& options = {});
// Runs `script` with sh in a new mount namespace; $1 onwards are `arguments`, and the last
// argument added is this test binary's own path. A script that cannot mount exits with 77.
Shell::Output inNamespace(const std::string& script, std::vector<std::string> arguments);
// Whether the namespace or the mount was refused (the test then skips).
bool refused(const Shell::Output& out);
// That the one test run inside passed, and did not skip.
void expectInsidePassed(const Shell::Output& out);

}  // namespace brimvale::test::LoopMount
