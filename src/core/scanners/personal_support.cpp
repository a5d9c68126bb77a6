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
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
        return false;
    const std::string parent(Paths::parent(path));
    if (parent.size() > root.size()) {
        const std::optional<std::size_t> links = platform::Door::linksUpTo(parent);
        if (!links || *links > root.size()) return false;
    }
    // The last component only has to be no link; a missing item is for the caller to judge.
    if (last) return !S_ISLNK(last->st_mode);
    const std::optional<struct stat> st = platform::Door::lstat(path);
    return !st || !S_ISLNK(st->st_mode);
}

void eachEntry(const std::string& folder,
               const std::function<bool(const std::string& path, const struct stat& st)>& visit) {
    struct Pending {
        std::string path;
        dev_t dev;
        ino_t ino;
    };
    const std::optional<struct stat> looked = platform::Door::lstat(folder);
    if (!looked || !S_ISDIR(looked->st_mode)) return;
    const struct stat top = *looked;
    const dev_t device = top.st_dev;
    // A mount whose server went away never answers the look at its entry.
    const MountPoints mounts = MountPoints::below(folder);
    std::vector<Pending> pending{{folder, top.st_dev, top.st_ino}};
    while (!pending.empty()) {
        const Pending here = std::move(pending.back());
        pending.pop_back();
        platform::UniqueFd held = platform::Door::open(here.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!held) continue;
        const int fd = held.release();
        struct stat opened {};
        // The folder listed must be the one examined: no link or other folder put in its place.
        if (::fstat(fd, &opened) != 0 || opened.st_dev != here.dev || opened.st_ino != here.ino) {
            ::close(fd);
            continue;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        const std::vector<std::string> mounted =
            mounts.within(here.path) ? mounts.namesIn(here.path) : std::vector<std::string>{};
        while (const dirent* d = ::readdir(dir)) {
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
            if (std::find(mounted.begin(), mounted.end(), d->d_name) != mounted.end()) continue;
            platform::Door::progress();
            struct stat st {};
            if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            std::string path = here.path + "/" + d->d_name;
            if (!visit(path, st)) continue;
            if (S_ISDIR(st.st_mode) && st.st_dev == device)
                pending.push_back({std::move(path), st.st_dev, st.st_ino});
        }
        ::closedir(dir);
    }
}

std::vector<Part> kindParts(const std::map<std::string, std::int64_t>& kinds) {
    std::vector<Part> parts;
    for (const auto& [label, bytes] : kinds) parts.push_back({label, bytes});
    return Part::top(std::move(parts), 6);
}

}  // namespace brimvale::PersonalSupport
