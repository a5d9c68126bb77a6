/*
 * Lists a folder by name straight from the directory stream and lowers ASCII text, without keeping
 * any state.
 */
#include "scanners/listing.hpp"

#include <dirent.h>

#include <algorithm>

namespace brimvale::Listing {

std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") out.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    // Only the bytes A to Z change, whatever the locale, so multi-byte UTF-8 letters stay intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace brimvale::Listing
