#pragma once

// File facts that the system keeps beyond stat: the creation date, the date an item was put into
// its folder and extended attributes.

#include <optional>
#include <string>

#include "model/date.hpp"

namespace brimvale::platform {

// When the item was created (its final symbolic link not followed); nothing when the file system
// does not record it or the item cannot be reached.
std::optional<Date> birthTime(const std::string& path);

// When the item was put into the folder that holds it (its final symbolic link not followed).
// Linux keeps no such date; its stand-in is the inode's change time, which a download, a copy or a
// move into the folder sets and which tools keeping an old modification time (wget, curl -R, tar,
// unzip, cp -p) cannot set back: it errs towards newer. Nothing when the item cannot be reached.
std::optional<Date> dateAdded(const std::string& path);

// Whether the item (its final symbolic link not followed) carries the extended attribute `name`,
// whatever its value. Attribute names of the Mac ("com.apple.…") live in the user namespace here.
bool hasExtendedAttribute(const std::string& path, const std::string& name);

}  // namespace brimvale::platform
