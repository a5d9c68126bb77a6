/*
 * Runs a script as root through pkexec, and works out which helper program that script is to use
 * and where a copy of it may be placed. A scope object can override both answers through two
 * globals guarded by one mutex: adminHelper copies them out under the lock and builds its result
 * after releasing it. Each scope puts back the values it found, so nested scopes must end in the
 * reverse order of their start.
 */
#include "platform/privileged.hpp"

#include <unistd.h>

#include <mutex>

#include "platform/tool_support.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::platform {

Shell::Output runAsAdministrator(const std::string& script, const std::string& /*prompt*/, double timeout) {
    return ToolSupport::run({"pkexec", "/bin/sh", "-c", script}, timeout);
}

bool dismissed(const Shell::Output& output) {
    // A shell also exits with 126 when it finds a command but cannot execute it, so the status
    // alone does not show that the user declined.
    return output.status == 126 && !output.timedOut &&
           Text::lowercased(output.stderr).find("dismissed") != std::string::npos;
}

namespace {

std::mutex helperLock;
std::optional<std::string> helperOverride;
std::optional<std::vector<std::string>> copyPlacesOverride;

// The folder of the running program, as the kernel resolved it.
std::optional<std::string> programFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    return std::string(Paths::parent(std::string_view(buffer, std::size_t(n))));
}

}  // namespace

Helper adminHelper() {
    std::optional<std::string> chosen;
    std::vector<std::string> places = {"/tmp", "/var/tmp", "/root"};
    {
        const std::lock_guard<std::mutex> lock(helperLock);
        chosen = helperOverride;
        if (copyPlacesOverride) places = *copyPlacesOverride;
    }
    if (!chosen) {
        const std::optional<std::string> folder = programFolder();
        if (!folder) return Helper{"", "the running program cannot be located", places};
        chosen = *folder + "/" + kHelperName;
    }
    return Helper{*chosen, std::nullopt, places};
}

ScopedAdminHelper::ScopedAdminHelper(std::string path, std::vector<std::string> copyPlaces) {
    const std::lock_guard<std::mutex> lock(helperLock);
    saved_ = helperOverride;
    savedPlaces_ = copyPlacesOverride;
    helperOverride = std::move(path);
    // An empty list leaves the places in force as they are, including those set by an enclosing
    // scope.
    if (!copyPlaces.empty()) copyPlacesOverride = std::move(copyPlaces);
}

ScopedAdminHelper::~ScopedAdminHelper() {
    const std::lock_guard<std::mutex> lock(helperLock);
    helperOverride = saved_;
    copyPlacesOverride = savedPlaces_;
}

}  // namespace brimvale::platform
