#include "platform/privileged.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/file_ops.hpp"
#include "scanners/tool_support.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::platform {

Shell::Output runAsAdministrator(const std::string& script, const std::string& /*prompt*/, double timeout) {
    return ToolSupport::run({"pkexec", "/bin/sh", "-c", script}, timeout);
}

bool dismissed(const Shell::Output& output) {
    return output.status == 126 && !output.timedOut &&
           Text::lowercased(output.stderr).find("dismissed") != std::string::npos;
}

namespace {

struct HelperOverride {
    std::string path;
    uid_t owner = 0;
};

std::mutex helperLock;
std::optional<HelperOverride> helperOverride;

// The folder of the running program, as the kernel resolved it.
std::optional<std::string> programFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    return std::string(Paths::parent(std::string_view(buffer, std::size_t(n))));
}

}  // namespace

std::optional<std::string> untrustedHelper(const std::string& path, uid_t owner) {
    if (path.size() < 2 || path.front() != '/' || Paths::standardize(path) != path)
        return path + " is not a plain full path";
    const auto unsafe = [&](const std::string& at, const struct stat& st,
                            bool last) -> std::optional<std::string> {
        if (S_ISLNK(st.st_mode)) return at + " is a link";
        if (st.st_uid != 0 && st.st_uid != owner) return at + " belongs to another user";
        if (last && !S_ISREG(st.st_mode)) return at + " is not a program file";
        if (!last && !S_ISDIR(st.st_mode)) return at + " is not a folder";
        const bool othersWrite = st.st_mode & (S_IWGRP | S_IWOTH);
        if (othersWrite && (last || !(st.st_mode & S_ISVTX))) return at + " may be changed by other users";
        return std::nullopt;
    };
    std::string at = "/";
    std::size_t from = 1;
    for (;;) {
        struct stat st {};
        const std::size_t slash = path.find('/', from);
        const bool last = at == path;
        if (::lstat(at.c_str(), &st) != 0) return at + ": " + platform::errorText(errno);
        if (auto why = unsafe(at, st, last)) return why;
        if (last) return std::nullopt;
        at = path.substr(0, slash == std::string::npos ? path.size() : slash);
        from = slash == std::string::npos ? path.size() : slash + 1;
    }
}

Helper adminHelper() {
    std::optional<HelperOverride> chosen;
    {
        const std::lock_guard<std::mutex> lock(helperLock);
        chosen = helperOverride;
    }
    if (!chosen) {
        const std::optional<std::string> folder = programFolder();
        if (!folder) return Helper{"", "the running program cannot be located"};
        chosen = HelperOverride{*folder + "/" + kHelperName, 0};
    }
    Helper helper{chosen->path, std::nullopt};
    if (auto why = untrustedHelper(chosen->path, chosen->owner))
        helper.problem = "the administrator helper cannot be trusted: " + *why;
    return helper;
}

ScopedAdminHelper::ScopedAdminHelper(std::string path, uid_t owner) {
    const std::lock_guard<std::mutex> lock(helperLock);
    if (helperOverride) saved_ = std::make_pair(helperOverride->path, helperOverride->owner);
    helperOverride = HelperOverride{std::move(path), owner};
}

ScopedAdminHelper::~ScopedAdminHelper() {
    const std::lock_guard<std::mutex> lock(helperLock);
    if (saved_)
        helperOverride = HelperOverride{saved_->first, saved_->second};
    else
        helperOverride.reset();
}

}  // namespace brimvale::platform
