#pragma once

#include <string>

namespace brimvale::Desktop {

// Opens the file manager with the item selected (the freedesktop file-manager service), or on
// the folder that holds it where no file manager answers. A path that no longer exists is
// passed on unchanged.
void reveal(const std::string& path);

// Clears the clipboard, then puts `text` on it as plain text.
void copy(const std::string& text);

}  // namespace brimvale::Desktop
