#include "platform/home.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/door.hpp"
#include "platform/mount_gate.hpp"
#include "platform/window_thread.hpp"
#include "util/paths.hpp"

namespace brimvale::platform {

namespace {

std::optional<std::string> usable(const char* candidate, MountGate& gate) {
    if (!candidate || candidate[0] != '/') return std::nullopt;
    std::string path = Paths::standardize(candidate);
    if (path == "/") return std::nullopt;
    // Within a scan asking this gate, the look stands behind the door's watchdog: a disk may stop
    // answering right after its first answer.
    if (!(Door::asks(gate) ? Door::answers(path) : gate.answers(path)))
        return path;  // the folder it names cannot be examined
    if (!Door::isFolder(path)) return std::nullopt;
    return path;
}

// The home folder of the entry `lookup` finds (getpwuid_r or getpwnam_r with its key bound).
template <typename Lookup>
std::optional<std::string> entryHome(Lookup lookup) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (lookup(&pw, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_dir)
        return std::nullopt;
    return std::string(result->pw_dir);
}

}  // namespace

std::optional<std::string> accountHome(uid_t uid) {
    return entryHome([uid](passwd* pw, char* buffer, size_t size, passwd** result) {
        return ::getpwuid_r(uid, pw, buffer, size, result);
    });
}

std::optional<std::string> accountHome(const std::string& name) {
    return entryHome([&name](passwd* pw, char* buffer, size_t size, passwd** result) {
        return ::getpwnam_r(name.c_str(), pw, buffer, size, result);
    });
}

std::optional<std::string> homeFolder(MountGate& gate) {
    platform::WindowThread::check("platform::homeFolder");
    if (auto home = usable(std::getenv("HOME"), gate)) return home;
    if (auto entry = accountHome(::getuid())) return usable(entry->c_str(), gate);
    return std::nullopt;
}

std::optional<std::string> homeFolder() {
    platform::WindowThread::check("platform::homeFolder");
    MountGate gate;
    std::optional<std::string> home = homeFolder(gate);
    if (home && !gate.answers(*home)) return std::nullopt;
    return home;
}

}  // namespace brimvale::platform
