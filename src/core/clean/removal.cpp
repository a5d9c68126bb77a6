#include "clean/removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "clean/folder_stack.hpp"
#include "clean/kept_record.hpp"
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
    const StillInPlace* stillInPlace = nullptr;
    const KeptRecord* kept = nullptr;  // only what it records goes
    FolderStack folders;
    // With `kept`: each level's place in the record, and the place of the next name of its `left`.
    struct KeptAt {
        std::uint32_t self;
        std::uint32_t next;
        std::size_t noted;  // what stayed before it was entered
    };
    std::vector<KeptAt> keptAt;
    // Files with other names that the removal unlinked a name of, in this pass or the one before,
    // and the change time that gave them: the other names of a kept file are not taken for changed
    // by that.
    Unlinked* unlinked = nullptr;
    Outcome first{};             // the first failure, or the move of a folder on the way
    bool refusedRights = false;  // somewhere, not necessarily first
    bool moved = false;
    // Of a kept item, what stays as not recorded, and how many entries stay for another reason.
    Outcome::Places altered{};
    Outcome::Places added{};
    std::size_t failures = 0;
    bool removedAny = false;

    // `where` says what the entry is, asked only for the first failure.
    template <typename Where>
    void note(int error, const Where& where, bool mounted = false) {
        // Only a refusal by modes may be lifted by a changed mode: EPERM (an immutable file, a
        // sticky folder) would meet the second pass just the same.
        if (error == EACCES) refusedRights = true;
        if (error == 0 || error == ENOENT) return;
        ++failures;
        if (first.error != 0) return;
        first = Outcome{error, where(), mounted};
    }

    // Something of a kept item that is not as recorded stays; `isAdded`: a folder that holds
    // something new.
    template <typename Where>
    void noteChanged(const Where& where, bool isAdded = false) {
        Outcome::Places& into = isAdded ? added : altered;
        if (into.count++ == 0) into.first = where();
    }

    std::size_t stayed() const { return altered.count + added.count + failures; }

    // A folder on the way left its place: this outranks whatever was noted before, since nothing
    // more of the item may go.
    void noteMoved(std::string where) {
        moved = true;
        if (first.moved) return;
        first = Outcome{EAGAIN, std::move(where), false};
        first.moved = true;
    }
};

void putBackMode(FolderStack::Level& level) {
    if (level.restore && level.fd) platform::setMode(level.fd.get(), *level.restore);
}

// Stops the pass, leaving every folder it is inside as it is.
void removalStop(RemovalPass& pass) {
    for (FolderStack::Level& level : pass.folders.release()) putBackMode(level);
    pass.keptAt.clear();
}

// Before each step: whether every folder the pass is inside is still where it was. One that left
// its place, and everything the pass is inside, is left alone from then on.
bool removalInPlace(RemovalPass& pass) {
    std::optional<std::size_t> moved = pass.folders.moved();
    if (!moved && pass.stillInPlace && *pass.stillInPlace && !(*pass.stillInPlace)()) moved = 0;
    if (!moved) return true;
    pass.noteMoved(pass.folders.whereOf(*moved));
    removalStop(pass);
    return false;
}

// Whether an entry of a kept item may go: every keeping step confirmed it, and it is still as
// recorded.
bool keptStill(const RemovalPass& pass, std::uint32_t index, const struct stat& st) {
    if (!pass.kept->confirmed(index)) return false;
    const auto own = pass.unlinked->find({st.st_dev, st.st_ino});
    return own == pass.unlinked->end() ? pass.kept->matches(index, st)
                                       : pass.kept->matches(index, st, own->second);
}

const ScopedAfterContentRead::Hook* removalAfterContentRead = nullptr;

bool removalSameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether two looks at an entry of a kept item show the same: the same file, kind, size and times.
bool removalSameLook(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) &&
           a.st_size == b.st_size && removalSameTime(a.st_mtim, b.st_mtim) &&
           removalSameTime(a.st_ctim, b.st_ctim);
}

// What the unlink of an entry of a kept item came to: `changed` when its name no longer gave the entry
// as it was looked at (`st`), which then stays; else the errno of the unlink, 0 when it went.
struct KeptUnlink {
    int error = 0;
    bool changed = false;
};

// Unlinks an entry of a kept item while its name still gives it as `st` shows it, the same file of
// the same size and times, looked at once more right before: its content may have been read since,
// while it was written to or a new file was saved over its name. One with other names keeps the
// change time this gave it.
KeptUnlink unlinkKept(RemovalPass& pass, int parent, const std::string& name, const struct stat& st) {
    const UniqueFd file(st.st_nlink > 1 ? ::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                                        : -1);
    struct stat now {};
    if (::fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? KeptUnlink{0, true} : KeptUnlink{errno, false};
    if (!removalSameLook(now, st)) return KeptUnlink{0, true};
    if (::unlinkat(parent, name.c_str(), 0) != 0) return KeptUnlink{errno, false};
    struct stat after {};
    if (file && ::fstat(file.get(), &after) == 0 && after.st_ino == st.st_ino && after.st_dev == st.st_dev)
        (*pass.unlinked)[{st.st_dev, st.st_ino}] = after.st_ctim;
    return KeptUnlink{};
}

// Whether a regular file of a kept item still holds what every keeping step holds of it, read through
// the file itself right before it goes; `unreadable` with errno set when it cannot be opened. The
// file read is the one looked at (`st`); the unlink's own last look tells that it is still so once
// read: what was written into it meanwhile, or saved over its name, no step read.
enum class KeptContent { held, changed, unreadable };
template <typename Where>
KeptContent keptContent(const RemovalPass& pass, int parent, const std::string& name, std::uint32_t index,
                        const struct stat& st, const Where& where) {
    const UniqueFd file(
        ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return errno == ENOENT || errno == ELOOP ? KeptContent::changed : KeptContent::unreadable;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return KeptContent::unreadable;
    if (!removalSameLook(opened, st)) return KeptContent::changed;
    if (!pass.kept->contentHeld(index, file.get())) return KeptContent::changed;
    if (removalAfterContentRead && *removalAfterContentRead) (*removalAfterContentRead)(where());
    return KeptContent::held;
}

// The names recorded in the kept folder at `index`, the first one last.
std::vector<std::string> keptNames(const KeptRecord& kept, std::uint32_t index) {
    std::vector<std::string> names;
    for (std::uint32_t i = kept.entries()[index].firstChild; i != KeptRecord::kNone;
         i = kept.entries()[i].nextSibling)
        names.push_back(kept.entries()[i].name);
    std::reverse(names.begin(), names.end());
    return names;
}

// Whether the folder held by `folder`, the kept folder at `index`, holds a name not recorded in it:
// something new. Not when it cannot be listed, which tells nothing.
bool holdsUnrecorded(const KeptRecord& kept, std::uint32_t index, int folder) {
    const Files::Listing listing = Files::listAt(folder);
    if (listing.error != 0) return false;
    std::vector<std::string> recorded = keptNames(kept, index);
    std::sort(recorded.begin(), recorded.end());
    return std::any_of(listing.names.begin(), listing.names.end(), [&](const std::string& name) {
        return !std::binary_search(recorded.begin(), recorded.end(), name);
    });
}

// Opens the folder `name` of `parent` and adds it to the walk with its listing; one that cannot be
// opened for listing is removed only when it is empty. `keptIndex`: its place in the record.
void removalEnter(RemovalPass& pass, int parent, const std::string& name, std::uint32_t keptIndex) {
    const bool item = pass.folders.empty();
    const auto where = [&] { return pass.folders.where(name); };
    UniqueFd held(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held) {
        const int error = errno;
        // No longer a folder (a link now, say): that goes as itself, unless it had to be one item.
        if ((error == ENOTDIR || error == ELOOP) && !(item && pass.expected) && !pass.kept) {
            if (::unlinkat(parent, name.c_str(), 0) != 0) pass.note(errno, where);
            return;
        }
        if (pass.kept && (error == ENOTDIR || error == ELOOP)) return pass.noteChanged(where);
        pass.note(error == ENOTDIR || error == ELOOP ? EAGAIN : error, where);
        return;
    }
    struct stat st {};
    if (::fstat(held.get(), &st) != 0) return pass.note(errno, where);
    const platform::FileId id{st.st_dev, st.st_ino};
    if (pass.kept && !keptStill(pass, keptIndex, st)) return pass.noteChanged(where);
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
            // Not empty, and not to be read: what it holds stays, as noted.
            if (!pass.kept || (errno != ENOTEMPTY && errno != EEXIST)) pass.note(errno, where);
            if (restore) platform::setMode(held.get(), *restore);
        } else {
            pass.removedAny = true;
        }
        return;
    }
    Files::Listing listing;
    if (pass.kept) {
        listing.names = keptNames(*pass.kept, keptIndex);
    } else {
        listing = Files::listAt(folder.get());
        pass.note(listing.error, where);
        std::reverse(listing.names.begin(), listing.names.end());
    }
    if (const int error = pass.folders.push(
            FolderStack::Level{name, id, std::move(folder), std::move(listing.names), restore}, parent);
        error != 0) {
        if (restore) platform::setMode(held.get(), *restore);
        if (error == EAGAIN) return pass.noteMoved(where());
        return pass.note(error, where);
    }
    if (pass.kept)
        pass.keptAt.push_back(
            RemovalPass::KeptAt{keptIndex, pass.kept->entries()[keptIndex].firstChild, pass.stayed()});
}

// Removes the entry `name` of `parent`: a folder is entered, anything else goes at once.
void removalEntry(RemovalPass& pass, int parent, const std::string& name) {
    const bool item = pass.folders.empty();
    const auto where = [&] { return pass.folders.where(name); };
    std::uint32_t keptIndex = 0;
    if (pass.kept && !item) {
        RemovalPass::KeptAt& at = pass.keptAt.back();
        keptIndex = at.next;
        at.next = pass.kept->entries()[keptIndex].nextSibling;
    }
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return pass.note(errno, where);
    if (pass.kept && !keptStill(pass, keptIndex, st)) return pass.noteChanged(where);
    if (S_ISDIR(st.st_mode)) return removalEnter(pass, parent, name, keptIndex);
    if (item && pass.expected && platform::FileId{st.st_dev, st.st_ino} != *pass.expected)
        return pass.note(EAGAIN, where);
    // A file can be a mount point too (a bind mount of a file).
    const std::optional<platform::MountOf> mount = platform::mountOf(parent, name);
    if (!mount) return pass.note(errno, where);
    if (!platform::sameMount(*mount, pass.mount)) return pass.note(EXDEV, where, true);
    if (pass.kept) {
        const KeptContent content = S_ISREG(st.st_mode) && pass.kept->checksContent()
                                        ? keptContent(pass, parent, name, keptIndex, st, where)
                                        : KeptContent::held;
        if (content == KeptContent::changed) return pass.noteChanged(where);
        if (content == KeptContent::unreadable) return pass.note(errno, where);
        const KeptUnlink gone = unlinkKept(pass, parent, name, st);
        if (gone.changed) return pass.noteChanged(where);
        pass.note(gone.error, where);
        if (gone.error == 0) pass.removedAny = true;
        return;
    }
    if (::unlinkat(parent, name.c_str(), 0) != 0) pass.note(errno, where);
}

// The innermost folder is empty, as far as it goes: it is removed from the folder above, and keeps
// its mode when it stays. When the folder above is no longer the one the walk came down through,
// the walk stops there.
void removalLeave(RemovalPass& pass, int parent) {
    if (pass.beforeFolderGoes && *pass.beforeFolderGoes) (*pass.beforeFolderGoes)(pass.folders.where(""));
    if (!removalInPlace(pass)) return;
    FolderStack::Popped popped = pass.folders.pop();
    // What stays in it, noted already, keeps it; something new in it may too.
    bool notedInside = false;
    std::uint32_t keptIndex = 0;
    if (pass.kept) {
        notedInside = pass.stayed() != pass.keptAt.back().noted;
        keptIndex = pass.keptAt.back().self;
        pass.keptAt.pop_back();
    }
    FolderStack::Level& done = popped.level;
    const auto shown = [&] { return pass.folders.where(done.name); };
    if (popped.error != 0) {
        // The folder above is not the one the walk came down through: this one left its place.
        putBackMode(done);
        if (popped.error == EAGAIN)
            pass.noteMoved(shown());
        else
            pass.note(popped.error, shown);
        removalStop(pass);
        return;
    }
    const int above = pass.folders.empty() ? parent : pass.folders.top().fd.get();
    if (::unlinkat(above, done.name.c_str(), AT_REMOVEDIR) != 0) {
        const int error = errno;
        putBackMode(done);
        // A folder the walk held and emptied is not "already gone" from where it was: it went
        // elsewhere, with whatever was put in it meanwhile.
        if (error == ENOENT) return pass.noteMoved(shown());
        if (pass.kept && (error == ENOTEMPTY || error == EEXIST)) {
            if (!notedInside || holdsUnrecorded(*pass.kept, keptIndex, done.fd.get()))
                pass.noteChanged(shown, true);
            return;
        }
        pass.note(error, shown);
        return;
    }
    pass.removedAny = true;
}

struct RemovalResult {
    Outcome first;
    bool refusedRights = false;
    bool removedAny = false;
};

RemovalResult removeOnce(int parent, const std::string& name, bool writable,
                         const std::optional<platform::FileId>& expected,
                         const BeforeFolderGoes& beforeFolderGoes, const StillInPlace& stillInPlace,
                         const KeptRecord* kept, Unlinked& unlinked) {
    const std::optional<platform::MountOf> mount = platform::mountOf(parent);
    if (!mount) return RemovalResult{Outcome{errno, "", false}, false, false};
    RemovalPass pass{*mount, writable, expected, &beforeFolderGoes, &stillInPlace, kept, FolderStack(*mount),
                     {},     &unlinked};
    if (stillInPlace && !stillInPlace()) {
        pass.noteMoved("");
        return RemovalResult{std::move(pass.first), false, false};
    }
    removalEntry(pass, parent, name);
    while (!pass.folders.empty()) {
        FolderStack::Level& top = pass.folders.top();
        if (top.left.empty()) {
            removalLeave(pass, parent);
            continue;
        }
        if (!removalInPlace(pass)) break;
        const std::string entry = std::move(top.left.back());
        top.left.pop_back();
        removalEntry(pass, top.fd.get(), entry);
    }
    // What of a kept item is not as recorded is said whatever was met first, each reason with it;
    // a folder that left its place outranks it all.
    // So is what could not go of one that partly went.
    const bool changed = pass.altered.count > 0 || pass.added.count > 0;
    if (kept && !pass.first.moved &&
        (changed || (pass.failures > 0 && pass.removedAny && !pass.first.mounted))) {
        Outcome out{changed ? EAGAIN : pass.first.error,
                    pass.altered.count > 0 ? pass.altered.first
                    : changed              ? pass.added.first
                                           : pass.first.where,
                    false};
        out.changed = changed;
        out.altered = std::move(pass.altered);
        out.added = std::move(pass.added);
        out.failed = Outcome::Places{pass.failures, pass.first.where};
        out.failedError = pass.first.error;
        out.failedMounted = pass.first.mounted;
        out.someWent = pass.removedAny;
        pass.first = std::move(out);
    }
    return RemovalResult{std::move(pass.first), pass.refusedRights && !pass.moved, pass.removedAny};
}

Outcome removeWith(int parent, const std::string& name, const std::optional<platform::FileId>& expected,
                   const BeforeFolderGoes& beforeFolderGoes, const StillInPlace& stillInPlace,
                   const KeptRecord* kept, Unlinked& unlinked) {
    RemovalResult pass =
        removeOnce(parent, name, false, expected, beforeFolderGoes, stillInPlace, kept, unlinked);
    // Only a refusal by modes is worth a second pass, and only where modes can refuse at all:
    // anything else (a name that changed meanwhile, a mount, an immutable file) would meet the
    // second pass just the same, or something new.
    if (pass.refusedRights && !platform::passesModes()) {
        const bool removedBefore = pass.removedAny;
        pass = removeOnce(parent, name, true, expected, beforeFolderGoes, stillInPlace, kept, unlinked);
        pass.first.someWent =
            (pass.first.changed || pass.first.failed.count > 0) && (pass.first.someWent || removedBefore);
    }
    Outcome out = std::move(pass.first);
    if (out.ok() || out.moved || out.changed) return out;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return Outcome{};
    return out;
}

}  // namespace

Outcome remove(int parent, const std::string& name, const std::optional<platform::FileId>& expected,
               const BeforeFolderGoes& beforeFolderGoes, const StillInPlace& stillInPlace) {
    Unlinked unlinked;
    return removeWith(parent, name, expected, beforeFolderGoes, stillInPlace, nullptr, unlinked);
}

Outcome removeKept(int parent, const std::string& name, const KeptRecord& kept,
                   const BeforeFolderGoes& beforeFolderGoes, Unlinked* unlinked) {
    Unlinked own;
    return removeWith(parent, name, kept.item().id, beforeFolderGoes, {}, &kept, unlinked ? *unlinked : own);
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

ScopedAfterContentRead::ScopedAfterContentRead(Hook hook)
    : hook_(std::move(hook)), saved_(removalAfterContentRead) {
    removalAfterContentRead = &hook_;
}

ScopedAfterContentRead::~ScopedAfterContentRead() {
    removalAfterContentRead = saved_;
}

std::string movedProblem(const std::string& shown, const std::string& where) {
    const std::string name(Paths::lastComponent(Paths::standardize(shown)));
    if (where.empty()) return name + ": it was moved while it was being removed.";
    return name + ": " + Paths::standardize(shown) + "/" + where + " was moved while it was being removed.";
}

std::string mountProblem(const std::string& shown, const std::string& where) {
    const std::string name(Paths::lastComponent(Paths::standardize(shown)));
    if (where.empty()) return name + ": it is a mount point, left with everything on it.";
    return name + ": " + Paths::standardize(shown) + "/" + where +
           " is a mount point, left with everything on it.";
}

}  // namespace brimvale::Removal
