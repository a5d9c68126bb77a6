#pragma once

// The folders a walk that removes or hands over a tree is inside, so that it reaches any depth on
// bounded resources: the walk is a loop, not a recursion; each level keeps only its name, its
// identity and what is left of its listing (memory linear in depth, no path per level); and only the
// innermost levels hold a descriptor. A level whose descriptor was closed is opened again through
// ".." of the level below it, and taken only while it is still the folder recorded (device and inode,
// on the walk's mount): a folder moved meanwhile is never taken for it. Before each step a walk that
// removes or hands over asks whether the folders it is inside are still where they were: by the
// path of the innermost one, which any rename above it changes, while that path is shorter than a
// path may be. Beyond, by the outermost level (its handle kept throughout) still at its path (or
// still the entry of the folder the walk starts from), each held level by its parent's entry, and
// every level in between by a watch the system keeps on each level for its move; where a watch
// cannot be had or its news was lost, by the innermost level as many ".." below the outermost one
// as the walk went down (a folder anywhere between that moved out takes the levels below it out of
// that reach). That climb costs a lookup per level, so it is made once every so many steps, as many
// as keep its cost per step to `kClimbedPerStep` levels: at every step in a tree up to that deep,
// and deeper, within depth / `kClimbedPerStep` steps of a move (the levels held are looked at in
// every step all the same). Without it, a walk down a chain would cost the square of its depth.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.hpp"

namespace brimvale {

// Where the system says a folder held open lies now: the path of its handle, when that is shorter
// than a path may be (nothing otherwise). A folder renamed or moved anywhere, or one above it, has
// another path from then on, so one look tells whether it is still where it was, at any depth.
std::optional<std::string> pathNow(int fd);

// A folder held open and the place it was held at: the entry `name` of the folder `parent` holds.
class HeldPlace {
  public:
    // Nothing when the folder is not that entry (any more).
    static std::optional<HeldPlace> of(int fd, int parent, const std::string& name);
    // Whether it is still there: by its path when that can be told, else by its parent's entry.
    bool still() const;

  private:
    int fd_ = -1;
    int parent_ = -1;
    std::string name_;
    platform::FileId id_;
    std::optional<std::string> path_;
};

class FolderStack {
  public:
    // The most descriptors the levels hold at once.
    static constexpr std::size_t kHeld = 32;
    // The levels climbed per step, on average, where the levels are not all watched.
    static constexpr std::size_t kClimbedPerStep = 256;

    struct Level {
        std::string name;               // its name in the level above
        platform::FileId id;            // the folder it is
        platform::UniqueFd fd;          // a handle of it (for the *at calls), none while closed
        std::vector<std::string> left;  // the names still to handle, the next one last
        std::optional<mode_t> restore;  // a mode the walk changed, to put back if the folder stays
    };

    explicit FolderStack(const platform::MountOf& mount) : mount_(mount) {}
    ~FolderStack();
    FolderStack(FolderStack&&) = default;
    FolderStack& operator=(FolderStack&&) = delete;

    // While one lives, the walks this thread makes one after the other share one watch of the
    // system's, handed on with no level watched and no news left: closing a watch that held a level
    // waits for the system (milliseconds), which for each of many small walks (a folder of
    // thousands of folders emptied) would cost far more than the walks. A walk that starts while
    // another is going has a watch of its own.
    class SharedWatch {
      public:
        SharedWatch();
        ~SharedWatch();
        SharedWatch(const SharedWatch&) = delete;
        SharedWatch& operator=(const SharedWatch&) = delete;
    };

    bool empty() const { return levels_.empty(); }
    // The innermost level, which always holds its descriptor.
    Level& top() { return levels_.back(); }

    // Adds the innermost level (its handle open), closing the outermost handle held when all are
    // taken. `parent` holds the folder the level is the entry `name` of: the innermost level so far,
    // or for the first one the folder the walk starts from (-1: none to look at). 0, or EAGAIN when
    // that entry is no longer the folder, and the level is not added.
    int push(Level level, int parent);

    // Whether the levels are still where they were when they were added: nothing, or the level
    // (counted from the outermost, 0) that was renamed or moved since, as far as it can be told.
    std::optional<std::size_t> moved();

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
    // Where the level `index` lies, relative to the outermost level ("" for that one).
    std::string whereOf(std::size_t index) const;

  private:
    // 0 when the outermost level is no longer where it was: at its path when that was known, else
    // the entry of the folder the walk starts from (when there is one to look at).
    std::optional<std::size_t> outermostMoved() const;
    // Whether the innermost level is, climbing "..", exactly as many levels below the outermost one
    // as the walk went down: a lookup of many ".." per thousand levels or so, whatever the depth.
    bool belowOutermost() const;
    // Whether the climb is due at this step: once it costs no more than `kClimbedPerStep` levels
    // for each step since the last one.
    bool climbDue();
    // The innermost level that is no longer in the level above it, found by climbing ".." one level at
    // a time (only once a move was seen); nothing when every level up to the outermost still is.
    std::optional<std::size_t> whichLeft() const;
    // The outermost level that the system said was moved since it was added (read from the watch).
    std::optional<std::size_t> watchedMove();
    // Takes the thread's shared watch, or a new one.
    void takeWatch();
    // Removes what the watch still watches and hands it back for the next walk, news and all read.
    void returnWatch();
    // The outermost level whose folder above holds its handle and has another entry of its name.
    std::optional<std::size_t> outOfPlace() const;
    // Whether the innermost level is still what its names lead to from the outermost level held
    // that they reach from in one path, looked up by the system without a link or leaving it.
    bool stillBelowHeld() const;

    std::vector<Level> levels_;
    std::vector<std::size_t> pathLengths_;  // of each level's path in `path_`, 0 when too long
    std::string path_;                      // the path of the innermost level whose path is known
    int start_ = -1;                        // the folder the outermost level is in
    std::size_t held_ = 0;                  // the innermost `held_` levels hold their handles
    platform::UniqueFd outermostFd_;        // a handle of the outermost level while its own is closed
    platform::UniqueFd watch_;              // the system's watch for moves of the levels
    std::vector<int> watches_;              // of each level on `watch_`, -1 without one
    std::size_t unwatched_ = 0;             // levels without a watch
    bool watchLost_ = false;                // the watch missed news: it tells no longer
    std::optional<std::size_t> seenMoved_;  // the outermost level the watch saw moved
    std::size_t stepsSinceClimb_ = 0;       // the steps since the levels were last climbed
    platform::MountOf mount_;
};

}  // namespace brimvale
