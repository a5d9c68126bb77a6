/*
 * Prepares an ext4 image, runs a script in a mount namespace of its own and judges the result. A
 * test asks unavailable() first, then makes the image and passes its script to inNamespace, which
 * adds this program's path for the inner run. refused() is to be asked before expectInsidePassed,
 * which would count a refusal as a failure.
 */
#include "support/loop_mount.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace brimvale::test::LoopMount {

std::optional<std::string> unavailable() {
    if (::geteuid() != 0) return "mounting needs root";
    for (const char* tool : {"/usr/bin/unshare", "/usr/sbin/mkfs.ext4", "/usr/bin/mount"})
        if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
    return std::nullopt;
}

std::optional<std::string> makeImage(const std::string& image, int megabytes, const std::string& label,
                                     const std::vector<std::string>& options) {
    const Shell::Output made =
        Shell::run({"/usr/bin/truncate", "-s", std::to_string(megabytes) + "M", image}, 30);
    if (!made.ok()) return made.stderr;
    std::vector<std::string> command{"/usr/sbin/mkfs.ext4", "-q", "-L", label};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(image);
    const Shell::Output formatted = Shell::run(command, 30);
    if (!formatted.ok()) return formatted.stderr;
    return std::nullopt;
}

std::optional<std::string> testProgram() {
    char self[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return std::nullopt;
    return std::string(self);
}

Shell::Output inNamespace(const std::string& script, std::vector<std::string> arguments) {
    const std::optional<std::string> self = testProgram();
    if (!self) return Shell::Output{kRefused, "", "no self", false};
    // The "sh" after the script becomes $0, so with two arguments the program's path is $3.
    std::vector<std::string> command{"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(*self);
    return Shell::run(command, kSeconds);
}

bool refused(const Shell::Output& out) {
    // When unshare itself fails, the script never runs to give kRefused, so its name is looked for
    // in the error text.
    return out.status == kRefused || (out.status != 0 && out.stderr.find("unshare") != std::string::npos);
}

void expectInsidePassed(const Shell::Output& out) {
    EXPECT_EQ(out.status, 0) << out.stdout << out.stderr;
    // A gtest run that skipped its test or matched none also exits with 0, so the output is
    // checked as well.
    EXPECT_NE(out.stdout.find("[  PASSED  ] 1 test"), std::string::npos) << out.stdout;
    EXPECT_EQ(out.stdout.find("SKIPPED"), std::string::npos) << out.stdout;
}

}  // namespace brimvale::test::LoopMount
