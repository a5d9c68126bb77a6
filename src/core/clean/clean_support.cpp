#include "clean/clean_support.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::CleanSupport {

namespace fs = std::filesystem;

bool gone(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string resolved(const std::string& path) {
    const std::string standard = Paths::standardize(path);
    std::string head = standard;
    std::string rest;
    while (!head.empty()) {
        char buffer[PATH_MAX];
        if (::realpath(head.c_str(), buffer)) return Paths::standardize(std::string(buffer) + rest);
        if (head == "/") break;
        const std::string_view name = Paths::lastComponent(head);
        rest = "/" + std::string(name) + rest;
        head = std::string(Paths::parent(head));
    }
    return standard;
}

bool inside(const std::string& folder, const std::string& item) {
    return Paths::isWithin(Paths::standardize(folder), Paths::standardize(item)) ||
           Paths::isWithin(resolved(folder), resolved(item));
}

std::string lastScalars(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    for (std::size_t taken = 0; start > 0 && taken < count; ++taken) {
        --start;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    }
    return std::string(text.substr(start));
}

std::string toolDetail(const Shell::Output& output) {
    const std::string said = Text::trim(output.stderr + output.stdout);
    if (said.empty()) return "status " + std::to_string(output.status);
    return lastScalars(said, 200);
}

std::pair<std::string, std::string> splitExtension(std::string_view name) {
    const std::string_view ext = Paths::extension(name);
    if (ext.empty()) return {std::string(name), ""};
    return {std::string(name.substr(0, name.size() - ext.size() - 1)), std::string(ext)};
}

bool removeCreated(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (gone(path)) return true;
    // A copy keeps its source's modes: let its read-only folders be emptied.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        for (auto it =
                 fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
        }
        fs::remove_all(path, ec);
    }
    return gone(path);
}

}  // namespace brimvale::CleanSupport
