/*
 * Handles paths purely as text and never looks at the disk, so symbolic links are not followed.
 * standardize splits a path into components and rebuilds it, and isStandard compares a path with
 * that result. The other functions take their input as it stands: to isWithin, "/a/../b" lies
 * within "/a", so paths should be standardised before they are compared.
 */
#include "util/paths.hpp"

#include <vector>

namespace brimvale::Paths {

std::string standardize(std::string_view path, std::optional<std::string_view> home) {
    std::string input;
    // Only "~" alone or before a slash is expanded; "~bob/x" stays a relative name.
    if (home && !path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
        input = std::string(*home) + std::string(path.substr(1));
    } else {
        input = std::string(path);
    }
    const bool absolute = !input.empty() && input[0] == '/';
    std::vector<std::string_view> parts;
    // The parts are views into input, which must stay unchanged until out is built.
    std::string_view rest(input);
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A leading ".." of a relative path has nothing to cancel and is kept: "a/../../b"
            // becomes "../b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (absolute) continue;  // "/.." is "/"
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    // "a/.." cancels to nothing and gives "."; an empty input stays empty.
    if (out.empty() && !absolute && !input.empty()) out = ".";
    return out;
}

bool isStandard(std::string_view path) {
    return path.starts_with('/') && path.find('\0') == std::string_view::npos && standardize(path) == path;
}

bool isWithin(std::string_view path, std::string_view folder) {
    if (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (path == folder) return true;
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == '/';
}

std::string homeForm(std::string_view path, std::string_view home) {
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);  // "/Users/al/" is "/Users/al"
    // Without this, a home of "/" would turn "/x" into "~x", and an empty one would turn it into
    // "~/x".
    if (home.empty() || home == "/") return std::string(path);
    if (path == home) return "~";
    if (isWithin(path, home)) return "~" + std::string(path.substr(home.size()));
    return std::string(path);
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A trailing slash is not dropped first, unlike in lastComponent: "/a/b/" gives "/a/b".
std::string_view parent(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string_view extension(std::string_view path) {
    std::string_view name = lastComponent(path);
    size_t dot = name.rfind('.');
    // A leading dot marks no extension: ".profile" has none.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

}  // namespace brimvale::Paths
