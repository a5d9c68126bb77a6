#include "support/mount_namespace.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>

namespace brimvale::test::MountNamespace {

namespace {

constexpr const char* kMountNamespaceVariable = "BRIMVALE_MOUNT_NAMESPACE";
constexpr int kMountRefusedStatus = 77;

}  // namespace

std::optional<std::string> unavailable() {
    if (::geteuid() != 0) return "mounting needs root";
    if (::access("/usr/bin/unshare", X_OK) != 0) return "/usr/bin/unshare is missing";
    return std::nullopt;
}

Shell::Output runInside(const std::string& name) {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return Shell::Output{kMountRefusedStatus, "", "", false};
    return Shell::run({"/usr/bin/unshare", "-m", "--propagation", "private", "/usr/bin/env",
                       std::string(kMountNamespaceVariable) + "=1", self, "--gtest_filter=" + name},
                      120);
}

bool inside() {
    const char* value = std::getenv(kMountNamespaceVariable);
    return value && std::string(value) == "1";
}

bool refused(const Shell::Output& out) {
    return out.status == kMountRefusedStatus ||
           (out.status != 0 && out.stderr.find("unshare") != std::string::npos);
}

void expectInsidePassed(const Shell::Output& out) {
    EXPECT_EQ(out.status, 0) << out.stdout << out.stderr;
    EXPECT_NE(out.stdout.find("[  PASSED  ] 1 test"), std::string::npos) << out.stdout;
    EXPECT_EQ(out.stdout.find("SKIPPED"), std::string::npos) << out.stdout;
}

bool tmpfs(const std::string& target) {
    return ::mount("brimvale-test", target.c_str(), "tmpfs", 0, "size=1m") == 0;
}

bool bind(const std::string& source, const std::string& target) {
    return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

void refuse() {
    std::_Exit(kMountRefusedStatus);
}

}  // namespace brimvale::test::MountNamespace
