#include "support/unprivileged.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brimvale::test {

namespace {
constexpr int kRefused = 2;  // the child's status when it could not drop
}

std::optional<bool> asUnprivileged(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kRefused);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return std::nullopt;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kRefused) return std::nullopt;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brimvale::test
