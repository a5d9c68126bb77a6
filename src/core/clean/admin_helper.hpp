#pragma once

// The administrator's helper: the one program the administrator script runs for its removals and
// Trash moves, so that root never acts on a path it resolves again. It opens every folder from "/"
// without following a link (a link anywhere on the way refuses the operation), removes below the
// opened parent without leaving the item's own mount, moves between the opened parent and the
// opened Trash folder without replacing anything, hands what it moved to the user through
// descriptors, and prints one status line per operation, which the batch reads.

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimvale::AdminHelper {

struct Status {
    // partlyHandedOver: the item went to the Trash, but not all of it changed hands.
    enum class State { done, gone, failed, partlyHandedOver };
    State state = State::failed;
    int error = 0;         // errno-style code of what stopped a failed operation, or of the first
                           // entry that did not change hands
    std::string where;     // the part it concerns, relative to the item ("" for the item itself)
    bool mounted = false;  // `where` is another mount, left whole
    bool operator==(const Status&) const = default;

    bool ok() const { return state == State::done || state == State::gone; }
};

// Removes the item at a plain absolute path, with everything in it on its own mount.
Status remove(const std::string& path);

// Moves the item at `from` onto the free name `to` of a Trash folder that is the user's alone (owned
// by `uid`, no rights for group or others, and every folder from the root down to it the user's or
// root's and writable by no one else; else EACCES), then gives it, and every file, folder and link in
// it on its mount that has no other name elsewhere, to the user and group; partlyHandedOver when any
// of that did not change hands, or when it holds anything else (a device node, a pipe, a socket),
// which stays root's.
Status moveToTrash(const std::string& from, const std::string& to, uid_t uid, gid_t gid);

// The status line printed for the operation marked `mark`.
std::string statusLine(const std::string& mark, const Status& status);
// The mark and status of a status line; nothing for any other line.
std::optional<std::pair<std::string, Status>> parseStatusLine(std::string_view line);

// Why a failed operation on the item at `path` did not happen, or what of the item moved to `path`
// did not change hands: one English sentence.
std::string reason(const Status& status, const std::string& path);

// The program: `arguments` after its own name, "MARK remove PATH", "MARK trash FROM TO UID GID", or
// "MARK ready", which does nothing but shows that the program runs.
// Writes the status line to `out` and returns the exit status (0 done or gone, 1 failed, 2 misused).
int main(const std::vector<std::string>& arguments, std::ostream& out);

}  // namespace brimvale::AdminHelper
