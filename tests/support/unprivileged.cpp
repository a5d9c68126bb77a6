#include "support/unprivileged.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

namespace brimvale::test {

std::optional<std::string> asNobody(const std::function<std::string()>& work) {
    if (::geteuid() != 0) return work();
    int pipe[2];
    if (::pipe(pipe) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        const gid_t group = kNobody;
        if (::setgroups(1, &group) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        const std::string said = work();
        for (std::size_t done = 0; done < said.size();) {
            const ssize_t n = ::write(pipe[1], said.data() + done, said.size() - done);
            if (n <= 0) ::_exit(3);
            done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; pid > 0 && (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, std::size_t(n));
    ::close(pipe[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return said;
}

}  // namespace brimvale::test
