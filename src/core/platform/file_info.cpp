#include "platform/file_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace brimvale::platform {

std::optional<Date> birthTime(const std::string& path) {
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0) return std::nullopt;
    if (!(stx.stx_mask & STATX_BTIME)) return std::nullopt;
    return Date{stx.stx_btime.tv_sec};
}

std::optional<Date> dateAdded(const std::string&) {
    return std::nullopt;
}

bool hasExtendedAttribute(const std::string& path, const std::string& name) {
    // Linux only accepts names with a namespace; attributes copied from a Mac land in "user.".
    static constexpr const char* kNamespaces[] = {"user.", "trusted.", "security.", "system."};
    bool qualified = false;
    for (const char* ns : kNamespaces) qualified = qualified || name.starts_with(ns);
    const std::string linuxName = qualified ? name : "user." + name;
    return ::lgetxattr(path.c_str(), linuxName.c_str(), nullptr, 0) >= 0;
}

}  // namespace brimvale::platform
