#include "platform/home.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "util/paths.hpp"

namespace brimvale::platform {

namespace {
std::optional<std::string> usable(const char* candidate) {
    if (!candidate || candidate[0] != '/') return std::nullopt;
    std::string path = Paths::standardize(candidate);
    if (path == "/") return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return path;
}
}  // namespace

std::optional<std::string> homeFolder() {
    if (auto home = usable(std::getenv("HOME"))) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result)
        return usable(result->pw_dir);
    return std::nullopt;
}

}  // namespace brimvale::platform
