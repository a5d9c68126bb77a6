/*
 * Tests whether a path below a root is reached through no symbolic link, and reduces a map of
 * sizes by label to a short breakdown.
 */
#include "scanners/personal_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/door.hpp"
#include "scan/mount_points.hpp"
#include "util/paths.hpp"

namespace brimvale::PersonalSupport {

bool reachedWithoutLinks(const std::string& root, const std::string& path, const struct stat* last) {
    // The separator test keeps "/Users/ab/x" from counting as below "/Users/a"; it also means
    // `root` must come without a trailing slash.
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
        return false;
    const std::string parent(Paths::parent(path));
    if (parent.size() > root.size()) {
        // Links within the root's own length are accepted. A direct child of the root has the root
        // as parent and skips this question.
        const std::optional<std::size_t> links = platform::Door::linksUpTo(parent);
        if (!links || *links > root.size()) return false;
    }
    // The last component only has to be no link; a missing item is for the caller to judge.
    if (last) return !S_ISLNK(last->st_mode);
    const std::optional<struct stat> st = platform::Door::lstat(path);
    return !st || !S_ISLNK(st->st_mode);
}

std::vector<Part> kindParts(const std::map<std::string, std::int64_t>& kinds) {
    std::vector<Part> parts;
    for (const auto& [label, bytes] : kinds) parts.push_back({label, bytes});
    return Part::top(std::move(parts), 6);
}

}  // namespace brimvale::PersonalSupport
