#pragma once

// The folders a walk that removes or hands over a tree is inside, so that it reaches any depth on
// bounded resources: the walk is a loop, not a recursion; each level keeps only its name, its
// identity and what is left of its listing (memory linear in depth, no path per level); and only the
// innermost levels hold a descriptor. A level whose descriptor was closed is opened again through
// ".." of the level below it, and taken only while it is still the folder recorded (device and inode,
// on the walk's mount): a folder moved meanwhile is never taken for it.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.hpp"

namespace brimvale {

class FolderStack {
  public:
    // The most descriptors the levels hold at once.
    static constexpr std::size_t kHeld = 32;

    struct Level {
        std::string name;               // its name in the level above
        platform::FileId id;            // the folder it is
        platform::UniqueFd fd;          // a handle of it (for the *at calls), none while closed
        std::vector<std::string> left;  // the names still to handle, the next one last
        std::optional<mode_t> restore;  // a mode the walk changed, to put back if the folder stays
    };

    explicit FolderStack(const platform::MountOf& mount) : mount_(mount) {}

    bool empty() const { return levels_.empty(); }
    // The innermost level, which always holds its descriptor.
    Level& top() { return levels_.back(); }

    // Adds the innermost level (its handle open), closing the outermost handle held when all are taken.
    void push(Level level);

    // Takes the innermost level off, its handle still open, and holds the level now innermost again:
    // when its handle was closed, it opens it through ".." of the level taken off. `error` is 0, or
    // EAGAIN when what is there is not the folder recorded, or why it could not be opened.
    struct Popped {
        Level level;
        int error = 0;
    };
    Popped pop();

    // Every level left, outermost first, with the handles still held, and the stack emptied.
    std::vector<Level> release();

    // Where the entry `name` of the innermost level lies, relative to the outermost level; with an
    // empty `name`, the innermost level itself; "" with no level. Built only for a message.
    std::string where(std::string_view name) const;

  private:
    std::vector<Level> levels_;
    std::size_t held_ = 0;  // the innermost `held_` levels hold their handles
    platform::MountOf mount_;
};

}  // namespace brimvale
