/*
 * Goes down a folder chain with one handle, opening each level by name relative to the level
 * above, so the depth never meets a path length limit. makeChain lays the chain out and
 * chainNotOwnedBy walks it again, so both need the same depth and name.
 */
#include "support/deep_chain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_ops.hpp"

namespace brimvale::test {

using platform::UniqueFd;

bool makeChain(const std::string& top, int depth, const std::string& name) {
    UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Level 0 is `top` itself. With depth 2, "f" is put in `top` and in the first folder made, and
    // the deepest folder stays empty.
    for (int level = 0; level < depth && folder; ++level) {
        const UniqueFd file(::openat(folder.get(), "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        if (!file || ::mkdirat(folder.get(), name.c_str(), 0755) != 0) return false;
        folder = UniqueFd(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return bool(folder);
}

std::string chainNotOwnedBy(const std::string& top, int depth, const std::string& name, uid_t uid) {
    UniqueFd folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (int level = 0; level <= depth; ++level) {
        struct stat own {
        }, file{};
        if (!folder || ::fstat(folder.get(), &own) != 0)
            return "level " + std::to_string(level) + " is missing";
        if (own.st_uid != uid) return "level " + std::to_string(level) + " is not handed over";
        // The deepest folder has no "f" to look at and no folder below it.
        if (level == depth) break;
        if (::fstatat(folder.get(), "f", &file, AT_SYMLINK_NOFOLLOW) != 0 || file.st_uid != uid)
            return "the file of level " + std::to_string(level) + " is not handed over";
        folder =
            UniqueFd(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return "";
}

}  // namespace brimvale::test
