#include "clean/restorer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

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

// Whether what a lookup found is still the item recorded; without a recorded identity (a record
// written before they were kept), whatever has the name.
bool recordedItem(const Moved& moved, const struct stat& st) {
    return !moved.identity || *moved.identity == Trash::identity(platform::FileId{st.st_dev, st.st_ino});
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
    if (gone(error)) return "no longer in the Trash.";
    if (error == ELOOP) return "a folder of the Trash on its way is a link.";
    return describe(error);
}

// Moves one item back; the problem (without the item's name) when it stays.
std::optional<std::string> putBackOne(const Moved& moved, const Trash::Places& places,
                                      std::optional<std::vector<MountedVolume>>& volumes) {
    if (!inTrash(moved.to, places.home, places.uid)) return "not in the Trash.";
    if (!standardAbsolute(moved.from)) return "its old place is not a full path.";
    struct stat st {};
    if (::lstat(moved.to.c_str(), &st) != 0) return gone(errno) ? "no longer in the Trash." : describe(errno);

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
        if (::fstatat(trash.fd.get(), inTrashName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return gone(errno) ? "no longer in the Trash." : describe(errno);
        if (!recordedItem(moved, st)) return "no longer in the Trash.";
        return std::nullopt;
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
    const int error = places.rename(trash.fd.get(), inTrashName, place.fd.get(),
                                    std::string(Paths::lastComponent(moved.from)));
    if (error == 0) return std::nullopt;
    platform::removeCreated(place.created);
    if (error == EEXIST || error == ENOTEMPTY) return "something else is at its place now.";
    if (gone(error)) return "no longer in the Trash.";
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
    for (const Moved& moved : item.moved) {
        struct stat st {};
        if (inTrash(moved.to, home) && ::lstat(moved.to.c_str(), &st) == 0 && recordedItem(moved, st))
            return true;
    }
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
    for (const Moved& moved : item.moved) {
        if (std::optional<std::string> problem = putBackOne(moved, places, volumes))
            result.problems.push_back(std::string(Paths::lastComponent(moved.from)) + ": " + *problem);
        else
            ++result.restored;
    }
    return result;
}

}  // namespace brimvale::Restorer
