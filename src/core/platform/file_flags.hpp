#pragma once

// File flags beyond the mode bits. The Mac's system-restricted flag, which not even the
// administrator may override, stands here as the immutable attribute.

#include <string>

namespace brimvale::platform {

// True only when the item (its final symbolic link not followed) is a file or folder whose
// attributes could be read and carry the immutable flag.
bool isImmutable(const std::string& path);

}  // namespace brimvale::platform
