#pragma once

// What a step that keeps an item before its removal (a copy, a zip) kept: every entry of the item,
// taken before the step began, with its place, kind, size, times and identity. The step is checked
// against it, and the removal afterwards takes only entries that are still exactly as recorded, so
// that an edit, a new file or a replaced one made meanwhile stays. Memory is linear in the number of
// entries (each keeps its own name and its folder's place in the record, never a whole path).

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_ops.hpp"

namespace brimvale {

class KeptRecord {
  public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    struct Entry {
        std::string name;                   // in its folder; "" for the item
        std::uint32_t parent = kNone;       // its folder's place in the record
        std::uint32_t firstChild = kNone;   // of a folder: the first entry recorded in it
        std::uint32_t nextSibling = kNone;  // the next entry recorded in the same folder
        mode_t type = 0;                    // the S_IFMT bits
        std::int64_t size = 0;
        struct timespec modified {};
        struct timespec changed {};
        platform::FileId id;
        std::int64_t allocated = 0;  // bytes of the disk it takes (less than its size: it has holes)
    };

    // The record of the entry `name` of the held folder `parent`, taken without following a link at
    // any depth on a bounded number of descriptors, on the item's own mount (a mount point inside is
    // recorded as itself); or why it could not be taken whole, and where (relative to the item).
    struct Taken;
    static Taken take(int parent, const std::string& name);

    const std::vector<Entry>& entries() const { return entries_; }
    const Entry& item() const { return entries_.front(); }

    // Whether what `st` describes is still entry `index` as recorded: the same identity and kind,
    // and for anything but a folder the same size and times (a folder's own times change as what is
    // in it goes; what is in it is recorded entry by entry).
    bool matches(std::size_t index, const struct stat& st) const;
    // The same, with `changed` also taken for its change time: the time a removal's own unlink of
    // another name of the same file gave it.
    bool matches(std::size_t index, const struct stat& st, const struct timespec& changed) const;

    // Whether entry `index`, at `relative`, of the item (the entry `name` of the held folder `parent`)
    // is as recorded now, looked up by its path: `changed` also for one replaced or gone, `unknown`
    // when it cannot be looked at (errno set).
    enum class Now { asRecorded, changed, unknown };
    Now now(int parent, const std::string& name, std::size_t index, const std::string& relative) const;

    // What the check of one keeping step confirmed it holds, entry by entry (a non-zero value for
    // each entry it holds as recorded). A removal takes only what every step confirmed, and nothing
    // before the first.
    void confirm(const std::vector<char>& held);
    bool confirmed(std::size_t index) const { return index < confirmed_.size() && confirmed_[index]; }

    // What a keeping step holds of a regular file's bytes, asked with the file open right before it
    // goes: whether it still holds that (a zip's CRC-32 of it, or the copy's bytes, say). Times and
    // size alone miss an edit written through a shared mapping into a page already dirty, which
    // changes no time. Every step's check must pass.
    using ContentCheck = std::function<bool(const KeptRecord& kept, std::size_t index, int fd)>;
    void checkContent(ContentCheck check) { contentChecks_.push_back(std::move(check)); }
    bool checksContent() const { return !contentChecks_.empty(); }
    bool contentHeld(std::size_t index, int fd) const;

    // The path of entry `index` relative to the item ("" for the item).
    std::string relative(std::size_t index) const;

    // Every entry, a folder before what it holds, with its path relative to the item; the paths are
    // built one from the other, so a visit costs what the names cost.
    void visit(const std::function<void(std::size_t index, const std::string& relative)>& each) const;

  private:
    std::vector<Entry> entries_;
    std::vector<char> confirmed_;  // empty until a step was checked
    std::vector<ContentCheck> contentChecks_;
};

struct KeptRecord::Taken {
    std::optional<KeptRecord> record;
    int error = 0;
    std::string where;
};

}  // namespace brimvale
