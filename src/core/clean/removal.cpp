#include "clean/removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clean/folder_stack.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace brimvale::Removal {

namespace {

using platform::UniqueFd;

// One pass over an item: the mount it must stay on, the folders it is inside and the first thing
// that did not go.
struct RemovalPass {
    platform::MountOf mount;  // of the folder that holds the item
    bool writable = false;
    std::optional<platform::FileId> expected;  // of the item itself
    const BeforeFolderGoes* beforeFolderGoes = nullptr;
    FolderStack folders;
    Outcome first;
    bool refusedRights = false;  // somewhere, not necessarily first

    // `where` says what the entry is, asked only for the first failure.
    template <typename Where>
    void note(int error, const Where& where, bool mounted = false) {
        // Only a refusal by modes may be lifted by a changed mode: EPERM (an immutable file, a
        // sticky folder) would meet the second pass just the same.
        if (error == EACCES) refusedRights = true;
        if (error == 0 || error == ENOENT || first.error != 0) return;
        first = Outcome{error, where(), mounted};
    }
};

// Opens the folder `name` of `parent` and adds it to the walk with its listing; one that cannot be
// opened for listing is removed only when it is empty.
void removalEnter(RemovalPass& pass, int parent, const std::string& name) {
    const bool item = pass.folders.empty();
    const auto where = [&] { return pass.folders.where(name); };
    UniqueFd held(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held) {
        const int error = errno;
        // No longer a folder (a link now, say): that goes as itself, unless it had to be one item.
        if ((error == ENOTDIR || error == ELOOP) && !(item && pass.expected)) {
            if (::unlinkat(parent, name.c_str(), 0) != 0) pass.note(errno, where);
            return;
        }
        pass.note(error == ENOTDIR || error == ELOOP ? EAGAIN : error, where);
        return;
    }
    struct stat st {};
    if (::fstat(held.get(), &st) != 0) return pass.note(errno, where);
    const platform::FileId id{st.st_dev, st.st_ino};
    if (item && pass.expected && id != *pass.expected) return pass.note(EAGAIN, where);
    const std::optional<platform::MountOf> mount = platform::mountOf(held.get());
    if (!mount) return pass.note(errno, where);
    if (!platform::sameMount(*mount, pass.mount)) return pass.note(EXDEV, where, true);
    std::optional<mode_t> restore;
    if (pass.writable && (st.st_mode & S_IRWXU) != S_IRWXU &&
        platform::setMode(held.get(), (st.st_mode & 07777) | S_IRWXU))
        restore = st.st_mode & 07777;
    UniqueFd folder(::openat(held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        pass.note(errno, where);
        if (pass.beforeFolderGoes && *pass.beforeFolderGoes) (*pass.beforeFolderGoes)(where());
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
            pass.note(errno, where);
            if (restore) platform::setMode(held.get(), *restore);
        }
        return;
    }
    Files::Listing listing = Files::listAt(folder.get());
    pass.note(listing.error, where);
    std::reverse(listing.names.begin(), listing.names.end());
    pass.folders.push(FolderStack::Level{name, id, std::move(folder), std::move(listing.names), restore});
}

// Removes the entry `name` of `parent`: a folder is entered, anything else goes at once.
void removalEntry(RemovalPass& pass, int parent, const std::string& name) {
    const bool item = pass.folders.empty();
    const auto where = [&] { return pass.folders.where(name); };
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return pass.note(errno, where);
    if (S_ISDIR(st.st_mode)) return removalEnter(pass, parent, name);
    if (item && pass.expected && platform::FileId{st.st_dev, st.st_ino} != *pass.expected)
        return pass.note(EAGAIN, where);
    // A file can be a mount point too (a bind mount of a file).
    const std::optional<platform::MountOf> mount = platform::mountOf(parent, name);
    if (!mount) return pass.note(errno, where);
    if (!platform::sameMount(*mount, pass.mount)) return pass.note(EXDEV, where, true);
    if (::unlinkat(parent, name.c_str(), 0) != 0) pass.note(errno, where);
}

// The innermost folder is empty, as far as it goes: it is removed from the folder above, and keeps
// its mode when it stays. When the folder above is no longer the one the walk came down through,
// the walk stops there.
void removalLeave(RemovalPass& pass, int parent) {
    if (pass.beforeFolderGoes && *pass.beforeFolderGoes) (*pass.beforeFolderGoes)(pass.folders.where(""));
    FolderStack::Popped popped = pass.folders.pop();
    FolderStack::Level& done = popped.level;
    const auto where = [&] { return pass.folders.where(done.name); };
    const auto putBack = [](FolderStack::Level& level) {
        if (level.restore && level.fd) platform::setMode(level.fd.get(), *level.restore);
    };
    if (popped.error != 0) {
        pass.note(popped.error, [&] { return pass.folders.where(""); });
        putBack(done);
        for (FolderStack::Level& level : pass.folders.release()) putBack(level);
        return;
    }
    const int above = pass.folders.empty() ? parent : pass.folders.top().fd.get();
    if (::unlinkat(above, done.name.c_str(), AT_REMOVEDIR) != 0) {
        pass.note(errno, where);
        putBack(done);
    }
}

struct RemovalResult {
    Outcome first;
    bool refusedRights = false;
};

RemovalResult removeOnce(int parent, const std::string& name, bool writable,
                         const std::optional<platform::FileId>& expected,
                         const BeforeFolderGoes& beforeFolderGoes) {
    const std::optional<platform::MountOf> mount = platform::mountOf(parent);
    if (!mount) return RemovalResult{Outcome{errno, "", false}, false};
    RemovalPass pass{*mount, writable, expected, &beforeFolderGoes, FolderStack(*mount), {}, false};
    removalEntry(pass, parent, name);
    while (!pass.folders.empty()) {
        FolderStack::Level& top = pass.folders.top();
        if (top.left.empty()) {
            removalLeave(pass, parent);
            continue;
        }
        const std::string entry = std::move(top.left.back());
        top.left.pop_back();
        removalEntry(pass, top.fd.get(), entry);
    }
    return RemovalResult{std::move(pass.first), pass.refusedRights};
}

}  // namespace

Outcome remove(int parent, const std::string& name, const std::optional<platform::FileId>& expected,
               const BeforeFolderGoes& beforeFolderGoes) {
    RemovalResult pass = removeOnce(parent, name, false, expected, beforeFolderGoes);
    // Only a refusal by modes is worth a second pass, and only where modes can refuse at all:
    // anything else (a name that changed meanwhile, a mount, an immutable file) would meet the
    // second pass just the same, or something new.
    if (pass.refusedRights && !platform::passesModes())
        pass = removeOnce(parent, name, true, expected, beforeFolderGoes);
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
