#include "platform/file_info.hpp"
#include "platform/door.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace brimvale::platform {

namespace {

// One time stamp of the item itself; nothing when the file system does not record it.
std::optional<Date> timeStamp(const std::string& path, unsigned int field) {
    return Door::readItself<Date>(path, [path, field]() -> std::optional<Date> {
        struct statx stx {};
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, field, &stx) != 0) return std::nullopt;
        if (!(stx.stx_mask & field)) return std::nullopt;
        return Date{(field == STATX_BTIME ? stx.stx_btime : stx.stx_ctime).tv_sec};
    });
}

}  // namespace

std::optional<Date> birthTime(const std::string& path) {
    return timeStamp(path, STATX_BTIME);
}

std::optional<Date> dateAdded(const std::string& path) {
    return timeStamp(path, STATX_CTIME);
}

bool hasExtendedAttribute(const std::string& path, const std::string& name) {
    // Linux only accepts names with a namespace; attributes copied from a Mac land in "user.".
    static constexpr const char* kNamespaces[] = {"user.", "trusted.", "security.", "system."};
    bool qualified = false;
    for (const char* ns : kNamespaces) qualified = qualified || name.starts_with(ns);
    const std::string linuxName = qualified ? name : "user." + name;
    return Door::readItself<bool>(path,
                                  [path, linuxName]() -> std::optional<bool> {
                                      if (::lgetxattr(path.c_str(), linuxName.c_str(), nullptr, 0) < 0)
                                          return std::nullopt;
                                      return true;
                                  })
        .has_value();
}

}  // namespace brimvale::platform
