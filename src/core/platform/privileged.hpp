#pragma once

// Running a shell script as the administrator behind the system's password dialog. On the Mac the
// scripting host shows the dialog; here polkit's pkexec does: `pkexec /bin/sh -c SCRIPT`.

#include <string>

#include "scan/shell.hpp"

namespace brimvale::platform {

// Runs `script` with /bin/sh as the administrator, through Shell::run with the time limit (scaled by
// the tool time hook of the tests). pkexec shows its own dialog text: `prompt` is what the dialog
// would say where the platform lets a caller choose it, and goes unused here.
Shell::Output runAsAdministrator(const std::string& script, const std::string& prompt, double timeout);

// Whether the user closed the password dialog (pkexec status 126 with its "Request dismissed").
bool dismissed(const Shell::Output& output);

}  // namespace brimvale::platform
