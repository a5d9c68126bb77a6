#include "scanners/personal_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "scan/mount_points.hpp"

namespace brimvale::PersonalSupport {

bool reachedWithoutLinks(const std::string& root, const std::string& path,
                         std::unordered_map<std::string, bool>* seen) {
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
        return false;
    for (std::size_t slash = path.find('/', root.size() + 1);; slash = path.find('/', slash + 1)) {
        const bool last = slash == std::string::npos;
        const std::string prefix = last ? path : path.substr(0, slash);
        if (!last && seen) {
            if (auto it = seen->find(prefix); it != seen->end()) {
                if (!it->second) return false;
                continue;
            }
        }
        struct stat st {};
        // The last component only has to be no link; a missing item is for the caller to judge.
        const bool ok =
            ::lstat(prefix.c_str(), &st) == 0 ? !S_ISLNK(st.st_mode) && (last || S_ISDIR(st.st_mode)) : last;
        if (!last && seen) seen->emplace(prefix, ok);
        if (!ok || last) return ok;
    }
}

void eachEntry(const std::string& folder,
               const std::function<bool(const std::string& path, const struct stat& st)>& visit) {
    struct Pending {
        std::string path;
        dev_t dev;
        ino_t ino;
    };
    struct stat top {};
    if (::lstat(folder.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return;
    const dev_t device = top.st_dev;
    // A mount whose server went away never answers the look at its entry.
    const MountPoints mounts = MountPoints::below(folder);
    std::vector<Pending> pending{{folder, top.st_dev, top.st_ino}};
    while (!pending.empty()) {
        const Pending here = std::move(pending.back());
        pending.pop_back();
        const int fd = ::open(here.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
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
