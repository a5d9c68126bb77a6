/*
 * Runs one test of this program again in a private mount namespace and supplies the mounts it uses
 * there. The outer test calls expectPassedInside, which starts the program with a filter and a
 * marker variable; the inner run sees the marker through inside() and does the mounting. A refused
 * mount travels back as an exit status.
 */
#include "support/mount_namespace.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>

#include "support/loop_mount.hpp"

namespace brimvale::test::MountNamespace {

namespace {

constexpr const char* kMountNamespaceVariable = "BRIMVALE_MOUNT_NAMESPACE";

}  // namespace

std::optional<std::string> unavailable() {
    if (::geteuid() != 0) return "mounting needs root";
    if (::access("/usr/bin/unshare", X_OK) != 0) return "/usr/bin/unshare is missing";
    return std::nullopt;
}

Shell::Output runInside(const std::string& name) {
    const std::optional<std::string> self = LoopMount::testProgram();
    if (!self) return Shell::Output{LoopMount::kRefused, "", "", false};
    // Private propagation keeps the inner mounts from spreading back to the namespace outside.
    return Shell::run({"/usr/bin/unshare", "-m", "--propagation", "private", "/usr/bin/env",
                       std::string(kMountNamespaceVariable) + "=1", *self, "--gtest_filter=" + name},
                      LoopMount::kSeconds);
}

bool inside() {
    const char* value = std::getenv(kMountNamespaceVariable);
    return value && std::string(value) == "1";
}

std::optional<std::string> expectPassedInside(const std::string& name) {
    if (auto why = unavailable()) return why;
    const Shell::Output out = runInside(name);
    if (LoopMount::refused(out)) return "mounting was refused: " + out.stderr;
    // Failures inside are reported as gtest expectations, so the empty result means "not skipped",
    // not "passed".
    LoopMount::expectInsidePassed(out);
    return std::nullopt;
}

bool tmpfs(const std::string& target, unsigned long flags, const std::string& size) {
    return ::mount("brimvale-test", target.c_str(), "tmpfs", flags, ("size=" + size).c_str()) == 0;
}

bool bind(const std::string& source, const std::string& target) {
    return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

void refuse() {
    // Leaves without destructors or exit handlers, so the status reaches the outer test unchanged.
    std::_Exit(LoopMount::kRefused);
}

TmpfsTemporaries::TmpfsTemporaries(const std::string& size) {
    if (!tmpfs(base_.root(), 0, size)) refuse();
    temporary_.emplace("TMPDIR", base_.root().c_str());
}

TmpfsTemporaries::~TmpfsTemporaries() {
    // TMPDIR is restored first, then the tmpfs is detached even if still in use; base_ is
    // destroyed after this body, when its folder is no longer a mount point.
    temporary_.reset();
    ::umount2(base_.root().c_str(), MNT_DETACH);
}

}  // namespace brimvale::test::MountNamespace
