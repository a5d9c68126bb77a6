#pragma once

// Running a shell script as the administrator behind the system's password dialog. On the Mac the
// scripting host shows the dialog; here polkit's pkexec does: `pkexec /bin/sh -c SCRIPT`.

#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace brimvale::platform {

// Runs `script` with /bin/sh as the administrator, through Shell::run with the time limit (scaled by
// the tool time hook of the tests). pkexec shows its own dialog text: `prompt` is what the dialog
// would say where the platform lets a caller choose it, and goes unused here.
Shell::Output runAsAdministrator(const std::string& script, const std::string& prompt, double timeout);

// Whether the user closed the password dialog (pkexec status 126 with its "Request dismissed").
bool dismissed(const Shell::Output& output);

// The program that carries out the removals and Trash moves of the administrator script, so that
// root never acts on a path it resolves again: "brimvale-helper" beside the running program.
inline constexpr const char* kHelperName = "brimvale-helper";

// The helper beside the running program, or why there is none, and the folders of root's where the
// script may make a folder for the copy it runs, in the order they are tried: a hardened system
// mounts /tmp where no program may run.
struct Helper {
    std::string path;
    std::optional<std::string> problem;
    std::vector<std::string> copyPlaces;
};
Helper adminHelper();

// Points the batch at another helper for a scope (tests: the one in the build folder), and at other
// places for its copy when `copyPlaces` is not empty, and restores the defaults after.
class ScopedAdminHelper {
  public:
    explicit ScopedAdminHelper(std::string path, std::vector<std::string> copyPlaces = {});
    ~ScopedAdminHelper();
    ScopedAdminHelper(const ScopedAdminHelper&) = delete;
    ScopedAdminHelper& operator=(const ScopedAdminHelper&) = delete;

  private:
    std::optional<std::string> saved_;
    std::optional<std::vector<std::string>> savedPlaces_;
};

}  // namespace brimvale::platform
