/*
 * Walks an item depth first with an explicit stack instead of recursion and turns it into a flat
 * list of entries, then answers whether files seen later still fit that list. The walk appends a
 * folder before anything inside it, so a parent's index is lower than its children's, and the path
 * building relies on that order. Entries refer to each other by index, and those indexes are also
 * what callers pass in to compare, confirm or name an entry. A failed walk yields no record, only
 * the first error and its place.
 */
#include "clean/kept_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "clean/folder_stack.hpp"
#include "util/files.hpp"

namespace brimvale {

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

KeptRecord::Taken KeptRecord::take(int parent, const std::string& name) {
    Taken out;
    const std::optional<platform::MountOf> mount = platform::mountOf(parent);
    if (!mount) {
        out.error = errno;
        return out;
    }
    KeptRecord record;
    FolderStack folders(*mount);
    struct Place {
        std::uint32_t index;
        std::uint32_t last = kNone;  // the entry recorded last in it
    };
    std::vector<Place> places;  // of each level
    // Only the first failure is kept. Setting the error also ends the loop below, so a partly
    // filled record is never handed out.
    const auto fail = [&](int error, const std::string& where) {
        if (out.error == 0) out = Taken{std::nullopt, error, where};
    };

    // Records the entry `entry` of the folder `held` (the innermost level, or the walk's start) and
    // enters it when it is a folder on the item's mount.
    const auto add = [&](int held, const std::string& entry) {
        // No level is open only for the very first entry, so this singles out the item itself: its
        // disappearance is an error, while that of an entry inside is skipped.
        const bool item = places.empty();
        struct stat st {};
        if (::fstatat(held, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone between the listing and now: nothing of it to keep, and nothing of it to remove.
            if (errno != ENOENT || item) fail(errno, folders.where(entry));
            return;
        }
        const auto index = std::uint32_t(record.entries_.size());
        record.entries_.push_back(Entry{item ? "" : entry, item ? kNone : places.back().index, kNone, kNone,
                                        st.st_mode & S_IFMT, st.st_size, st.st_mtim, st.st_ctim,
                                        platform::FileId{st.st_dev, st.st_ino},
                                        std::int64_t(st.st_blocks) * 512});
        // Children form a linked list in the order they are recorded: the first one goes into the
        // folder's `firstChild`, each later one into `nextSibling` of the one before.
        if (!item) {
            Place& in = places.back();
            (in.last == kNone ? record.entries_[in.index].firstChild : record.entries_[in.last].nextSibling) =
                index;
            in.last = index;
        }
        if (!S_ISDIR(st.st_mode)) return;
        platform::UniqueFd folder(
            ::openat(held, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The name may have been given to another folder between the look and the open, so the
        // opened handle must have the identity just recorded.
        struct stat opened {};
        if (!folder || ::fstat(folder.get(), &opened) != 0) return fail(errno, folders.where(entry));
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
            return fail(EAGAIN, folders.where(entry));
        const std::optional<platform::MountOf> on = platform::mountOf(folder.get());
        if (!on) return fail(errno, folders.where(entry));
        // Another mount inside is kept as itself: no removal goes into it.
        if (!platform::sameMount(*on, *mount)) return;
        Files::Listing listing = Files::listAt(folder.get());
        if (listing.error != 0) return fail(listing.error, folders.where(entry));
        // Names are taken from the back, so reversing keeps the listing's order.
        std::reverse(listing.names.begin(), listing.names.end());
        // With -1 as the parent, `push` makes no entry check and returns 0, so its result carries
        // nothing here.
        folders.push(FolderStack::Level{item ? "" : entry, platform::FileId{st.st_dev, st.st_ino},
                                        std::move(folder), std::move(listing.names), std::nullopt},
                     -1);
        // Must stay in step with `folders`: the last place is the parent given to the next entry.
        places.push_back(Place{index});
    };

    add(parent, name);
    while (!folders.empty() && out.error == 0) {
        FolderStack::Level& top = folders.top();
        if (top.left.empty()) {
            const FolderStack::Popped popped = folders.pop();
            places.pop_back();
            if (popped.error != 0) fail(popped.error, folders.where(""));
            continue;
        }
        // Moved out before `add`, which may push a level and so leave `top` dangling.
        const std::string entry = std::move(top.left.back());
        top.left.pop_back();
        add(top.fd.get(), entry);
    }
    if (out.error == 0) out.record = std::move(record);
    return out;
}

bool KeptRecord::matches(std::size_t index, const struct stat& st) const {
    const Entry& e = entries_[index];
    if (e.id != platform::FileId{st.st_dev, st.st_ino} || e.type != (st.st_mode & S_IFMT)) return false;
    if (e.type == S_IFDIR) return true;
    return e.size == st.st_size && sameTime(e.modified, st.st_mtim) && sameTime(e.changed, st.st_ctim);
}

KeptRecord::Now KeptRecord::now(int parent, const std::string& name, std::size_t index,
                                const std::string& relative) const {
    struct stat st {};
    const std::string path = relative.empty() ? name : name + "/" + relative;
    if (::fstatat(parent, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Now::changed : Now::unknown;
    return matches(index, st) ? Now::asRecorded : Now::changed;
}

void KeptRecord::confirm(const std::vector<char>& held) {
    if (confirmed_.empty()) {
        confirmed_.assign(entries_.size(), 1);
    }
    // Each call can only clear marks, so the result is what all calls agree on. An entry beyond
    // the end of `held` counts as not held.
    for (std::size_t i = 0; i < confirmed_.size(); ++i)
        if (i >= held.size() || !held[i]) confirmed_[i] = 0;
}

bool KeptRecord::contentHeld(std::size_t index, int fd) const {
    return std::all_of(contentChecks_.begin(), contentChecks_.end(),
                       [&](const ContentCheck& check) { return check(*this, index, fd); });
}

bool KeptRecord::matches(std::size_t index, const struct stat& st, const struct timespec& changed) const {
    if (matches(index, st)) return true;
    if (!sameTime(st.st_ctim, changed)) return false;
    // With the recorded change time put back, size and modification time must still match.
    // Recorded at 100 and unlinked elsewhere at 200, a file showing 200 can pass; one showing 300
    // was refused above.
    struct stat before = st;
    before.st_ctim = entries_[index].changed;
    return matches(index, before);
}

std::string KeptRecord::relative(std::size_t index) const {
    std::vector<std::uint32_t> chain;
    // Stops before the item, whose name is not part of the path, so the item itself gives "".
    for (auto i = std::uint32_t(index); i != kNone && entries_[i].parent != kNone; i = entries_[i].parent)
        chain.push_back(i);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty()) out += '/';
        out += entries_[*it].name;
    }
    return out;
}

void KeptRecord::visit(const std::function<void(std::size_t, const std::string&)>& each) const {
    std::string path;
    // For the item, `a`, `a/x`, `b`: at `b`, `a` is dropped because it is not the parent, and the
    // path is cut back to the item's length, 0, before `b` is added.
    std::vector<std::pair<std::uint32_t, std::size_t>> open;  // folders on the way and their path's length
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        while (!open.empty() && open.back().first != e.parent) open.pop_back();
        path.resize(open.empty() ? 0 : open.back().second);
        if (e.parent != kNone) {
            if (!path.empty()) path += '/';
            path += e.name;
        }
        each(i, path);
        if (e.type == S_IFDIR) open.emplace_back(std::uint32_t(i), path.size());
    }
}

}  // namespace brimvale
