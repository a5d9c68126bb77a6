#pragma once

// This user's processes and the programs they run, from /proc. Each process is held through a
// pidfd taken before its program was read, so a signal reaches that process or none: never another
// one that got the same id later.

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file_ops.hpp"

namespace brimvale::platform {

struct Process {
    pid_t pid = 0;
    std::string executable;  // the program's path, " (deleted)" left out
    UniqueFd handle;         // pidfd; empty where the system has none

    // Sends a signal through the handle; false when the process is gone or there is no handle.
    bool signal(int number) const;
};

// The living processes of a user with a readable program: zombies, kernel threads and entries
// that cannot be read are left out.
std::vector<Process> userProcesses(uid_t uid = ::getuid());

}  // namespace brimvale::platform
