#include "clean/removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.hpp"
#include "util/paths.hpp"

namespace brimvale::Removal {

namespace {

using platform::UniqueFd;

// One pass over an item: the mount it must stay on and the first thing that did not go.
struct RemovalPass {
    platform::MountOf mount;  // of the folder that holds the item
    bool writable = false;
    std::optional<platform::FileId> expected;  // of the item itself
    const BeforeFolderGoes* beforeFolderGoes = nullptr;
    Outcome first;
    bool refusedRights = false;  // somewhere, not necessarily first

    void note(int error, const std::string& where, bool mounted = false) {
        if (error == EACCES || error == EPERM) refusedRights = true;
        if (error == 0 || error == ENOENT || first.error != 0) return;
        first = Outcome{error, where, mounted};
    }
};

std::string joinedBelow(const std::string& where, const std::string& name) {
    return where.empty() ? name : where + "/" + name;
}

void removeEntry(int folder, const std::string& name, const std::string& where, RemovalPass& pass);

void removeFolder(int parent, const std::string& name, const std::string& where, RemovalPass& pass) {
    UniqueFd held(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held) {
        const int error = errno;
        // No longer a folder (a link now, say): that goes as itself, unless it had to be one item.
        if ((error == ENOTDIR || error == ELOOP) && !(where.empty() && pass.expected)) {
            if (::unlinkat(parent, name.c_str(), 0) != 0) pass.note(errno, where);
            return;
        }
        pass.note(error == ENOTDIR || error == ELOOP ? EAGAIN : error, where);
        return;
    }
    if (where.empty() && pass.expected && platform::idOf(held.get()) != pass.expected) {
        pass.note(EAGAIN, where);
        return;
    }
    const std::optional<platform::MountOf> mount = platform::mountOf(held.get());
    if (!mount) {
        pass.note(errno, where);
        return;
    }
    if (!platform::sameMount(*mount, pass.mount)) {
        pass.note(EXDEV, where, true);
        return;
    }
    struct stat st {};
    if (pass.writable && ::fstat(held.get(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        platform::setMode(held.get(), (st.st_mode & 07777) | S_IRWXU);
    const UniqueFd folder(::openat(held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    held.reset();
    if (!folder) {
        pass.note(errno, where);
    } else {
        const Files::Listing listing = Files::listAt(folder.get());
        pass.note(listing.error, where);
        for (const std::string& entry : listing.names)
            removeEntry(folder.get(), entry, joinedBelow(where, entry), pass);
    }
    if (pass.beforeFolderGoes && *pass.beforeFolderGoes) (*pass.beforeFolderGoes)(where);
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) pass.note(errno, where);
}

void removeEntry(int folder, const std::string& name, const std::string& where, RemovalPass& pass) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return pass.note(errno, where);
    if (S_ISDIR(st.st_mode)) return removeFolder(folder, name, where, pass);
    if (where.empty() && pass.expected && platform::FileId{st.st_dev, st.st_ino} != *pass.expected)
        return pass.note(EAGAIN, where);
    // A file can be a mount point too (a bind mount of a file).
    const std::optional<platform::MountOf> mount = platform::mountOf(folder, name);
    if (!mount) return pass.note(errno, where);
    if (!platform::sameMount(*mount, pass.mount)) return pass.note(EXDEV, where, true);
    if (::unlinkat(folder, name.c_str(), 0) != 0) pass.note(errno, where);
}

RemovalPass removeOnce(int parent, const std::string& name, bool writable,
                       const std::optional<platform::FileId>& expected,
                       const BeforeFolderGoes& beforeFolderGoes) {
    RemovalPass pass{{}, writable, expected, &beforeFolderGoes, {}, false};
    const std::optional<platform::MountOf> mount = platform::mountOf(parent);
    if (!mount) {
        pass.note(errno, "");
        return pass;
    }
    pass.mount = *mount;
    removeEntry(parent, name, "", pass);
    return pass;
}

}  // namespace

Outcome remove(int parent, const std::string& name, const std::optional<platform::FileId>& expected,
               const BeforeFolderGoes& beforeFolderGoes) {
    RemovalPass pass = removeOnce(parent, name, false, expected, beforeFolderGoes);
    // Only a refusal of rights is worth a second pass: anything else (a name that changed meanwhile,
    // a mount) would meet the second pass just the same, or something new.
    if (pass.refusedRights) pass = removeOnce(parent, name, true, expected, beforeFolderGoes);
    Outcome out = std::move(pass.first);
    if (out.ok()) return out;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return Outcome{};
    return out;
}

Entered enter(int parent, const std::string& name) {
    Entered out;
    out.fd = UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!out.fd) {
        out.error = errno;
        return out;
    }
    const std::optional<platform::MountOf> folder = platform::mountOf(parent);
    const std::optional<platform::MountOf> mount = platform::mountOf(out.fd.get());
    if (!folder || !mount) {
        out.error = errno;
        out.fd.reset();
    } else if (!platform::sameMount(*mount, *folder)) {
        out.error = EXDEV;
        out.mounted = true;
        out.fd.reset();
    }
    return out;
}

std::string mountProblem(const std::string& shown, const std::string& where) {
    const std::string name(Paths::lastComponent(Paths::standardize(shown)));
    if (where.empty()) return name + ": it is a mount point, left with everything on it.";
    return name + ": " + Paths::standardize(shown) + "/" + where +
           " is a mount point, left with everything on it.";
}

}  // namespace brimvale::Removal
