#include "clean/restorer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/file_ops.hpp"
#include "platform/system_locations.hpp"
#include "scanners/volume_scanner.hpp"
#include "util/paths.hpp"

namespace brimvale::Restorer {

namespace {

bool usableHome(std::string_view home) {
    return home.size() >= 2 && home.front() == '/';
}

bool gone(int error) {
    return error == ENOENT || error == ENOTDIR;
}

bool standardAbsolute(std::string_view path) {
    return path.size() > 1 && path.front() == '/' && path.find('\0') == std::string_view::npos &&
           path.find("/../") == std::string_view::npos && Paths::standardize(path) == path;
}

std::string describe(int error) {
    return platform::errorText(error) + ".";
}

// The disk of a path in the volumes folder ("<volumes>/<disk>"), or nothing.
std::optional<std::string> diskOf(std::string_view path) {
    const std::string volumes = Paths::standardize(SystemLocations::current().volumes);
    if (volumes.size() < 2 || path.size() <= volumes.size() + 1 || !Paths::isWithin(path, volumes))
        return std::nullopt;
    return std::string(path.substr(0, path.find('/', volumes.size() + 1)));
}

// A disk's Trash counts only where the scan finds one: a disk that may hold a Trash, whose
// ".Trashes/<uid>" are real folders of its own.
bool diskTrashAccepted(const std::string& to, const Trash::Places& places,
                       std::optional<std::vector<MountedVolume>>& volumes) {
    const std::optional<std::string> disk = diskOf(to);
    if (!disk) return false;
    if (!volumes) volumes = places.volumes ? places.volumes() : std::vector<MountedVolume>{};
    for (const MountedVolume& volume : *volumes) {
        if (Paths::standardize(volume.path) != *disk) continue;
        const std::optional<std::string> trash = VolumeScanner::userTrash(volume, places.uid);
        if (trash && Paths::isWithin(to, *trash)) return true;
    }
    return false;
}

// Change times that this Put Back gave the files it moved back, by device and inode, with the one
// each had before: another name of such a file, put back after it, had that one.
struct OwnChange {
    std::int64_t before = 0;
    std::int64_t after = 0;
};
using OwnChanges = std::map<std::pair<std::uint64_t, std::uint64_t>, OwnChange>;

// Whether the entry `name` of a held folder (AT_FDCWD: a path) is still the item recorded; without
// a recorded identity (a record written before they were kept), whatever has the name. False with
// errno set when it cannot be looked at; else with `other` telling whether what has the name is
// surely another file, not one that merely cannot be told from it.
bool recordedItem(const Moved& moved, int folder, const std::string& name, const OwnChanges& own = {},
                  bool* other = nullptr) {
    const std::optional<Trash::Seen> seen = Trash::seenAt(folder, name);
    if (!seen) return false;
    errno = 0;
    if (!moved.identity || Trash::isRecorded(*moved.identity, *seen)) return true;
    if (other) *other = Trash::isOther(*moved.identity, *seen);
    const auto it = own.find({moved.identity->device, moved.identity->inode});
    if (it == own.end() || seen->changed != it->second.after) return false;
    Trash::Seen before = *seen;
    before.changed = it->second.before;
    return Trash::isRecorded(*moved.identity, before);
}

constexpr const char* kNoLonger = "no longer in the Trash.";

// A recorded item that is at its old place again, as recorded: put back by a Put Back that stopped
// before its record said so, or, moved as planned, never gone (its move recorded after it was made
// went under another name, or it never went). Without a birth or a generation it cannot be told:
// whatever has the inode now may be another file.
bool atItsPlace(const Moved& moved) {
    if (!moved.identity) return false;
    const std::optional<Trash::Seen> seen = Trash::seenAt(AT_FDCWD, moved.from);
    return seen && Trash::isRecorded(*moved.identity, *seen);
}

// The Trash folder that holds a path of a Trash, held open: "<home>/.Trash" or
// "<disk>/.Trashes/<uid>".
struct HeldTrash {
    platform::HeldFolder held;
    std::string path;
};
HeldTrash holdTrash(const std::string& to, const Trash::Places& places) {
    if (Paths::isWithin(to, places.home + "/.Trash"))
        return {platform::openBelow(places.home, ".Trash"), places.home + "/.Trash"};
    const std::string disk = diskOf(to).value_or("/");
    const std::string below = ".Trashes/" + std::to_string(places.uid);
    return {platform::openBelow(disk, below), disk + "/" + below};
}

std::optional<std::string> trashProblem(int error) {
    if (gone(error)) return kNoLonger;
    if (error == ELOOP) return "a folder of the Trash on its way is a link.";
    return describe(error);
}

// Moves one item back; the problem (without the item's name) when it stays.
std::optional<std::string> putBackOne(const Moved& moved, const Trash::Places& places,
                                      std::optional<std::vector<MountedVolume>>& volumes, OwnChanges& own) {
    if (!inTrash(moved.to, places.home, places.uid)) return "not in the Trash.";
    if (!standardAbsolute(moved.from)) return "its old place is not a full path.";
    struct stat st {};
    if (::lstat(moved.to.c_str(), &st) != 0) return gone(errno) ? kNoLonger : describe(errno);

    // The Trash as it is now, on its held folder: another user's, or one others may enter, could
    // have had anything put in place of the item.
    HeldTrash root = holdTrash(moved.to, places);
    if (root.held.error != 0) return trashProblem(root.held.error);
    if (auto why = Trash::notOwn(root.held.fd.get(), places.uid))
        return "its Trash " + *why + ", so nothing is taken from it.";
    if (!Paths::isWithin(moved.to, places.home + "/.Trash") && !diskTrashAccepted(moved.to, places, volumes))
        return "not in the Trash.";
    // The folder in it that holds the item, opened from the held Trash on.
    const std::string inner(Paths::parent(moved.to).substr(root.path.size()));
    const platform::HeldFolder trash =
        inner.empty() ? std::move(root.held)
                      : platform::openBelow(platform::handlePath(root.held.fd.get()), inner);
    if (trash.error != 0) return trashProblem(trash.error);

    // Only the item that was moved goes back: an entry emptied from the Trash and another of the
    // same name trashed since is not it.
    const std::string inTrashName(Paths::lastComponent(moved.to));
    const auto stillThere = [&]() -> std::optional<std::string> {
        bool other = false;
        if (recordedItem(moved, trash.fd.get(), inTrashName, own, &other)) return std::nullopt;
        if (errno == 0 && !other)
            return "it cannot be told from a file given its place since, so it stays in the Trash.";
        return errno == 0 || gone(errno) ? kNoLonger : describe(errno);
    };
    if (auto problem = stillThere()) return problem;

    // A dangling link at the old place is something there too.
    if (::lstat(moved.from.c_str(), &st) == 0) return "something else is at its place now.";
    if (errno != ENOENT) return describe(errno);
    // Only into a place that is the user's alone all the way: whoever else may write on the way could
    // have made the old folder again for themselves, or take the item from it once it is back.
    const platform::HeldFolder place = Trash::holdOwnParent(moved.from, places.home, places.uid);
    if (place.error != 0) {
        platform::removeCreated(place.created);
        if (!place.notAlone.empty())
            return "could not be put back: " + place.notAlone + " is not yours alone.";
        if (place.error == ELOOP) return "a folder on the way to its old place is a link now.";
        return describe(place.error);
    }
    if (auto problem = stillThere()) {
        platform::removeCreated(place.created);
        return problem;
    }
    const std::optional<Trash::Seen> before = Trash::seenAt(trash.fd.get(), inTrashName);
    const std::string leaf(Paths::lastComponent(moved.from));
    const int error = places.rename(trash.fd.get(), inTrashName, place.fd.get(), leaf);
    if (error == 0) {
        // The move gave the file a new change time: its other names recorded by that time are not
        // taken for other files.
        const std::optional<Trash::Seen> after = Trash::seenAt(place.fd.get(), leaf);
        if (before && after && after->id == before->id)
            own[{std::uint64_t(after->id.dev), std::uint64_t(after->id.ino)}] =
                OwnChange{before->changed, after->changed};
        return std::nullopt;
    }
    platform::removeCreated(place.created);
    if (error == EEXIST || error == ENOTEMPTY) return "something else is at its place now.";
    if (gone(error)) return kNoLonger;
    if (error == EXDEV) return "its old place is on another disk, and it is never copied.";
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
        return "its disk cannot move it back without the risk of replacing something.";
    return describe(error);
}

}  // namespace

bool inTrash(std::string_view path, std::string_view home, uid_t uid) {
    if (!usableHome(home) || !standardAbsolute(path)) return false;
    if (path.starts_with(std::string(home) + "/.Trash/")) return true;
    const std::optional<std::string> disk = diskOf(path);
    if (!disk) return false;
    const std::string trash = *disk + "/.Trashes/" + std::to_string(uid);
    return path.size() > trash.size() + 1 && Paths::isWithin(path, trash);
}

bool canPutBack(const CleanRecord::Item& item, std::string_view home) {
    if (item.restored || !usableHome(home)) return false;
    for (const Moved& moved : item.moved)
        if (inTrash(moved.to, home) && recordedItem(moved, AT_FDCWD, moved.to)) return true;
    return false;
}

Result putBack(const CleanRecord::Item& item, std::string_view home) {
    Trash::Places places;
    places.home = std::string(home);
    return putBack(item, places);
}

Result putBack(const CleanRecord::Item& item, const Trash::Places& places) {
    Result result;
    std::optional<std::vector<MountedVolume>> volumes;  // listed once, and only for a disk's Trash
    OwnChanges own;
    // An item no longer in the Trash that is at its place again counts as back, once. Moves recorded
    // before they were made are judged last: another move of the same item may bring it back first.
    std::vector<std::pair<std::size_t, std::string>> problems;
    std::vector<std::pair<std::size_t, std::string>> planned;
    std::set<std::string> back;
    for (std::size_t i = 0; i < item.moved.size(); ++i) {
        const Moved& moved = item.moved[i];
        if (std::optional<std::string> problem = putBackOne(moved, places, volumes, own)) {
            const bool isPlanned = moved.identity && moved.identity->planned;
            if (!isPlanned && *problem == kNoLonger && atItsPlace(moved)) {
                if (back.insert(moved.from).second) ++result.restored;
                continue;
            }
            auto& into = isPlanned ? planned : problems;
            into.emplace_back(i, std::string(Paths::lastComponent(moved.from)) + ": " + *problem);
        } else {
            ++result.restored;
            back.insert(moved.from);
        }
    }
    for (auto& [i, problem] : planned) {
        if (!atItsPlace(item.moved[i]))
            problems.emplace_back(i, std::move(problem));
        else if (back.insert(item.moved[i].from).second)
            ++result.restored;
    }
    std::sort(problems.begin(), problems.end());
    for (auto& [i, problem] : problems) result.problems.push_back(std::move(problem));
    return result;
}

}  // namespace brimvale::Restorer
