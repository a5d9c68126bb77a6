#pragma once

#include <optional>
#include <string>

#include "platform/shell.hpp"
#include "support/temp_tree.hpp"

// Mounts for a test, in a mount namespace of its own: the test binary runs one of its tests again
// under `unshare -m`, whose mounts stay private to it, and that test mounts what it needs (a tmpfs,
// a bind mount of a folder of the same disk). Needs root and unshare.
namespace brimvale::test::MountNamespace {

// Why a private mount namespace cannot be had here, or none.
std::optional<std::string> unavailable();

// Runs the test `name` ("Suite.Test") of this program in a new mount namespace, with the
// environment variable that `inside()` looks for set.
Shell::Output runInside(const std::string& name);
// Whether this process is such a run.
bool inside();
// Runs the test `name` so and expects that it passed there, neither failing nor skipping; the
// reason to skip instead when no namespace or no mount could be had here.
std::optional<std::string> expectPassedInside(const std::string& name);

// Inside: mounts a tmpfs of `size` (with the mount flags `flags`, MS_NOEXEC say), or `source`
// bound, on `target`; false when refused (the inner test then exits with the status that
// `LoopMount::refused` reads).
bool tmpfs(const std::string& target, unsigned long flags = 0, const std::string& size = "1m");
bool bind(const std::string& source, const std::string& target);
// Exits at once with the status that tells the outer test that mounting was refused.
[[noreturn]] void refuse();

// Inside: the temporary folders made in its scope (TMPDIR) on a tmpfs of `size` of their own, taken
// down at its end; refuses when the tmpfs cannot be mounted.
class TmpfsTemporaries {
  public:
    explicit TmpfsTemporaries(const std::string& size = "1m");
    ~TmpfsTemporaries();
    TmpfsTemporaries(const TmpfsTemporaries&) = delete;
    TmpfsTemporaries& operator=(const TmpfsTemporaries&) = delete;

  private:
    TempTree base_;
    std::optional<ScopedEnv> temporary_;
};

}  // namespace brimvale::test::MountNamespace
