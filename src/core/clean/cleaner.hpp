#pragma once

// Carrying out one confirmed finding: zipping and copying first when asked, then emptying, removing
// or moving its items to the Trash, running its tool command, or handing it to the administrator
// batch or the cloud eviction. Every item first passes the fixed safety rule; nothing is followed
// through a symbolic link (a link is removed or moved as itself), only "no such file" means an item
// is already gone, and only the command shapes the scanners build ever run.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "model/finding.hpp"
#include "model/records.hpp"

namespace brimvale::Cleaner {

// Told on the thread that runs the clean, right before each move into a Trash: the move (its
// identity as known before it: no change time, which the move renews) and what was made for the
// finding first. Its record then finds the item should the process stop right after the move.
// False: that item stays, and the finding fails. Told again right after the move, `made`, with the
// identity seen where the item went (which a move may change), and again for another name of the
// same file moved before, whose change time that move renewed: its record then tells the item
// in the Trash whatever its file system did as it moved it. False then: its record does not hold
// that, and nothing more moves.
struct Planned {
    Moved move;
    std::optional<std::string> archive;  // the project's zip
    std::optional<std::string> copy;     // where the items were copied and checked
    bool made = false;
};
using BeforeMove = std::function<bool(const Planned&)>;

// Exactly one outcome for the finding; never throws. `permanent` deletes for good what would go to
// the Trash; `archiveTo` is the folder for a project's zip, `copyTo` the folder on another disk that
// items are copied to and checked against first. Blocking: a command may run for 15 minutes, a copy
// for hours. `beforeMove` is told of every move into a Trash before it is made.
CleanOutcome run(const Finding& finding, bool permanent, const std::optional<std::string>& archiveTo,
                 const std::optional<std::string>& copyTo, const BeforeMove& beforeMove = {});

// The safety rule, with this process's home folder and user id.
bool allows(const std::string& path, const CleanAction& action);

// The safety rule as a function of its inputs (and of the applications, Library and volumes folders
// of the system locations). Below the home folder: two levels down (three in Library) for removal,
// any folder two levels down, or the Trash, for emptying; nothing without a usable home folder. In
// the volumes folder: only emptying this user's Trash of a disk. Elsewhere: items inside the
// applications folder and inside a few system Library folders (emptied only outside applications).
// A path with ".." as a component, a NUL, or not absolute is refused.
bool allows(const std::string& path, const CleanAction& action, const std::optional<std::string>& home,
            uid_t uid);

}  // namespace brimvale::Cleaner
