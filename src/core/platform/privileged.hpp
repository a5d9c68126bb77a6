#pragma once

// Running a shell script as the administrator behind the system's password dialog. On the Mac the
// scripting host shows the dialog; here polkit's pkexec does: `pkexec /bin/sh -c SCRIPT`.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "scan/shell.hpp"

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

// The helper root may run, or why there is none.
struct Helper {
    std::string path;
    std::optional<std::string> problem;
};
Helper adminHelper();

// Why root must not run the program at `path`, or nothing: it must be a regular file reached from
// "/" without a link, and it and every folder on its way must belong to root (or to `owner`) and be
// writable by nobody else; a folder that others may write counts only with its sticky bit, which
// keeps them from renaming what is not theirs.
std::optional<std::string> untrustedHelper(const std::string& path, uid_t owner = 0);

// Points the batch at another helper for a scope, trusted when owned by `owner` (tests: the one in
// the build folder, owned by the test's user), and restores the default after.
class ScopedAdminHelper {
  public:
    ScopedAdminHelper(std::string path, uid_t owner);
    ~ScopedAdminHelper();
    ScopedAdminHelper(const ScopedAdminHelper&) = delete;
    ScopedAdminHelper& operator=(const ScopedAdminHelper&) = delete;

  private:
    std::optional<std::pair<std::string, uid_t>> saved_;
};

}  // namespace brimvale::platform
