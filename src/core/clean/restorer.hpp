#pragma once

// Putting items that a clean moved to the Trash back where they were, for as long as the Trash
// holds them. An item only ever leaves a Trash folder of this user, and only for a place that is
// free: nothing is replaced, and nothing is copied.

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "clean/trash.hpp"
#include "store/clean_log.hpp"

namespace brimvale::Restorer {

struct Result {
    int restored = 0;                   // items moved back
    std::vector<std::string> problems;  // one line per item that stayed, in the order of the moved pairs

    bool operator==(const Result&) const = default;
};

// Whether a path lies inside a Trash folder of this user: "<home>/.Trash/…", or
// "<volumes>/<disk>/.Trashes/<uid>/…" with the volumes folder of the system locations. The path
// must be absolute and standardised; without a usable home folder nothing is.
bool inTrash(std::string_view path, std::string_view home, uid_t uid = ::getuid());

// Whether the clean-log item can still be put back: not marked restored, and one of its Trash
// paths lies in a Trash and is still there. False without a usable home folder.
bool canPutBack(const CleanRecord::Item& item, std::string_view home);

// Moves back every recorded item it can; marking the item restored is the caller's. An item goes back
// only into a folder that is the user's alone from the home folder (or its disk) down, and the old
// folders made again are the user's alone (0700).
Result putBack(const CleanRecord::Item& item, std::string_view home);
// The same with the home folder, user id, disks and rename of `places`.
Result putBack(const CleanRecord::Item& item, const Trash::Places& places);

}  // namespace brimvale::Restorer
