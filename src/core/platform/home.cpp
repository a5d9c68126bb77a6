#include "platform/home.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/mount_gate.hpp"
#include "util/paths.hpp"

namespace brimvale::platform {

namespace {
std::optional<std::string> usable(const char* candidate, MountGate& gate) {
    if (!candidate || candidate[0] != '/') return std::nullopt;
    std::string path = Paths::standardize(candidate);
    if (path == "/") return std::nullopt;
    if (!gate.answers(path)) return path;  // the folder it names cannot be examined
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return path;
}
}  // namespace

std::optional<std::string> homeFolder(MountGate& gate) {
    if (auto home = usable(std::getenv("HOME"), gate)) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result)
        return usable(result->pw_dir, gate);
    return std::nullopt;
}

std::optional<std::string> homeFolder() {
    MountGate gate;
    std::optional<std::string> home = homeFolder(gate);
    if (home && !gate.answers(*home)) return std::nullopt;
    return home;
}

}  // namespace brimvale::platform
