/*
 * Splits a folder's allocated size into its child folders and what lies loose beside them. Several
 * threads share the names: a folder is walked as a tree, while another entry adds just its own
 * blocks. The walks share one hard-link set, which has its own lock; `lock` guards the listing and
 * the loose sum. Sorting and the total come after the parallel part.
 */
#include "scan/folder_sizes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/door.hpp"
#include "scan/home_walk.hpp"
#include "scan/inode_set.hpp"
#include "scan/mount_points.hpp"
#include "scan/walk.hpp"
#include "util/sizes.hpp"

namespace brimvale::FolderSizes {

namespace {
std::vector<std::string> entryNames(const std::string& folder) {
    return platform::Door::list(folder);
}
}  // namespace

Listing children(const std::string& folder) {
    const std::optional<struct stat> found = platform::Door::lstat(folder);
    if (!found) return {};
    const struct stat self = *found;
    // A child of the root starts with a single slash.
    const std::string prefix = folder == "/" ? std::string() : folder;
    const std::vector<std::string> names = entryNames(folder);

    // The folder's own blocks open the loose sum, so even an empty folder can have a total above
    // zero.
    std::int64_t loose = Sizes::ofBlocks(self.st_blocks);
    Listing out;
    InodeSet inodes;
    std::mutex lock;
    // Another volume is left out anyway; one whose server went away must not even be asked.
    WalkRules rules;
    rules.mounts = MountPoints::below(folder);
    parallelFor(names.size(), metadataThreads(), [&](std::size_t i) {
        const std::string child = prefix + "/" + names[i];
        if (rules.mounts.covers(child)) return;
        const std::optional<struct stat> entry = platform::Door::lstat(child);
        if (!entry) return;
        const struct stat& st = *entry;
        if (S_ISDIR(st.st_mode)) {
            // Another volume mounted here is not part of this folder.
            if (st.st_dev != self.st_dev) return;
            const UnitOutput walked = walkTree(child, 0, 0, rules, false, inodes, nullptr);
            // Taken only once the walk is done, so that long walks do not hold each other up.
            std::lock_guard g(lock);
            out.children.push_back({child, walked.total.bytes});
            return;
        }
        std::lock_guard g(lock);
        Sizes::addTo(loose, Sizes::ofBlocks(st.st_blocks));
    });

    std::sort(out.children.begin(), out.children.end(), [](const Child& a, const Child& b) {
        // Children arrive in the order the threads finish; the path breaks ties so that equal
        // sizes still come out the same way each time.
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
    });
    out.total = Sizes::add(loose, Sizes::sum(out.children, [](const Child& c) { return c.bytes; }));
    return out;
}

}  // namespace brimvale::FolderSizes
