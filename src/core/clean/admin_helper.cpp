#include "clean/admin_helper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "clean/folder_stack.hpp"
#include "clean/removal.hpp"
#include "platform/file_ops.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace brimvale::AdminHelper {

namespace {

using platform::UniqueFd;
using State = Status::State;

constexpr std::string_view kLineStart = "brimvale-helper ";

Status helperFailed(int error, std::string where = "", bool mounted = false) {
    return Status{State::failed, error, std::move(where), mounted};
}

Status helperDone() {
    return Status{State::done, 0, "", false};
}

Status helperGone() {
    return Status{State::gone, 0, "", false};
}

Status helperPartly(int error, std::string where) {
    return Status{State::partlyHandedOver, error, std::move(where), false};
}

// Absolute, standardised, not the root, no NUL: each name on the way is a real one.
bool helperPlainPath(const std::string& path) {
    return path.size() > 1 && path.front() == '/' && path.find('\0') == std::string::npos &&
           Paths::standardize(path) == path && path.find("/../") == std::string::npos &&
           !path.ends_with("/..");
}

// The folder holding a path, opened from "/" one name at a time without following a link.
platform::HeldFolder holdFromRoot(const std::string& path) {
    const std::string parent(Paths::parent(path));
    return platform::openBelow("/", std::string_view(parent).substr(1));
}

// The first entry that did not change hands, relative to the item.
struct HandOver {
    int error = 0;
    std::string where;
};

// Gives the item a handle holds to the user, and what it holds on its own mount: a name with other
// names elsewhere (a hard link) keeps its owner, since those names would change hands too. Only
// files, folders and links change hands: a device node would give the user what it opens (a disk,
// the memory), and a pipe or socket another program's channel; they stay root's, and fail the
// hand-over (ENOTSUP) so that the outcome says not all of it is the user's. Every
// change goes through a handle, never a name, and a folder changes hands only after everything in
// it: until then its new owner cannot swap a name inside it for something else of root's. Any depth,
// on bounded descriptors; every entry that could not be handed over fails the hand-over.
HandOver handOverTree(int item, uid_t uid, gid_t gid, const platform::MountOf& mount) {
    HandOver out;
    FolderStack folders(mount);
    const auto note = [&](int error, std::string_view name) {
        if (error != 0 && out.error == 0) out = HandOver{error, folders.where(name)};
    };
    const auto giveAway = [&](int held, std::string_view name) {
        if (::fchownat(held, "", uid, gid, AT_EMPTY_PATH) != 0) note(errno, name);
    };
    // One entry held by `held`, named `name` in the innermost folder (held by `parent`, -1 for the
    // item): a folder is entered, anything else changes hands at once.
    const auto take = [&](int held, const std::string& name, int parent) {
        struct stat st {};
        if (::fstat(held, &st) != 0) return note(errno, name);
        if (!S_ISDIR(st.st_mode)) {
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return note(ENOTSUP, name);
            if (st.st_nlink <= 1) giveAway(held, name);
            return;
        }
        UniqueFd folder(::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return note(errno, name);
        Files::Listing listing = Files::listAt(folder.get());
        note(listing.error, name);
        std::reverse(listing.names.begin(), listing.names.end());
        if (const int error = folders.push(
                FolderStack::Level{
                    name, {st.st_dev, st.st_ino}, std::move(folder), std::move(listing.names), std::nullopt},
                parent))
            note(error, name);
    };
    // A folder that left its place is no longer what was moved: nothing more changes hands.
    const auto inPlace = [&] {
        const std::optional<std::size_t> moved = folders.moved();
        if (!moved) return true;
        if (out.error == 0) out = HandOver{EAGAIN, folders.whereOf(*moved)};
        folders.release();
        return false;
    };

    take(item, "", -1);
    while (!folders.empty()) {
        if (!inPlace()) break;
        FolderStack::Level& top = folders.top();
        if (top.left.empty()) {
            FolderStack::Popped popped = folders.pop();
            giveAway(popped.level.fd.get(), popped.level.name);
            if (popped.error != 0) {
                // The folder above is not the one the walk came down through: stop there.
                note(popped.error, "");
                folders.release();
            }
            continue;
        }
        const std::string name = std::move(top.left.back());
        top.left.pop_back();
        const UniqueFd entry(::openat(top.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry) {
            if (errno != ENOENT) note(errno, name);
            continue;
        }
        const std::optional<platform::MountOf> on = platform::mountOf(entry.get());
        if (!on) {
            note(errno, name);
            continue;
        }
        if (!platform::sameMount(*on, mount)) continue;  // another mount is left as it is
        take(entry.get(), name, top.fd.get());
    }
    return out;
}

std::string helperHex(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// A place relative to the item as one word of a status line.
std::string helperWhere(const std::string& where) {
    return where.empty() ? "-" : helperHex(where);
}

std::optional<std::string> helperUnhex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
        out += static_cast<char>(value);
    }
    return out;
}

bool helperPlainMark(std::string_view mark) {
    if (mark.empty() || mark.size() > 64) return false;
    for (char c : mark)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

template <typename Number>
std::optional<Number> helperNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> helperWords(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const std::size_t blank = line.find(' ');
        out.push_back(line.substr(0, blank));
        if (blank == std::string_view::npos) break;
        line.remove_prefix(blank + 1);
    }
    return out;
}

}  // namespace

Status remove(const std::string& path) {
    if (!helperPlainPath(path)) return helperFailed(EINVAL);
    const platform::HeldFolder parent = holdFromRoot(path);
    if (parent.error != 0) return parent.error == ENOENT ? helperGone() : helperFailed(parent.error);
    const std::string leaf(Paths::lastComponent(path));
    struct stat st {};
    if (::fstatat(parent.fd.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? helperGone() : helperFailed(errno);
    const Removal::Outcome out = Removal::remove(parent.fd.get(), leaf);
    if (out.ok()) return helperDone();
    return helperFailed(out.error, out.where, out.mounted);
}

Status moveToTrash(const std::string& from, const std::string& to, uid_t uid, gid_t gid) {
    if (!helperPlainPath(from) || !helperPlainPath(to)) return helperFailed(EINVAL);
    const platform::HeldFolder source = holdFromRoot(from);
    if (source.error != 0) return source.error == ENOENT ? helperGone() : helperFailed(source.error);
    // Only into the user's own Trash alone, on a way from the root that is the user's or root's and
    // that no one else may write in: another user who owns it, may enter it, or may rename a folder on
    // its way would get what root moved.
    const std::string trashPath(Paths::parent(to));
    const platform::HeldFolder trash =
        platform::openOwnWay(platform::ownerOf(uid), "/", std::string_view(trashPath).substr(1));
    if (trash.error != 0) return helperFailed(trash.error);
    if (platform::ownership(trash.fd.get(), uid) != platform::Ownership::alone) return helperFailed(EACCES);

    const std::string leaf(Paths::lastComponent(from));
    const UniqueFd item(::openat(source.fd.get(), leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item) return errno == ENOENT ? helperGone() : helperFailed(errno);
    const std::optional<platform::FileId> before = platform::idOf(item.get());
    if (!before) return helperFailed(errno);

    const std::string name(Paths::lastComponent(to));
    if (const int error = platform::renameNoReplace(source.fd.get(), leaf, trash.fd.get(), name); error != 0)
        return helperFailed(error);
    // What went is what was held, or nobody's files change hands.
    struct stat after {};
    if (::fstatat(trash.fd.get(), name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 ||
        platform::FileId{after.st_dev, after.st_ino} != *before)
        return helperFailed(EAGAIN);
    const std::optional<platform::MountOf> mount = platform::mountOf(item.get());
    if (!mount) return helperPartly(errno, "");
    const HandOver handed = handOverTree(item.get(), uid, gid, *mount);
    return handed.error == 0 ? helperDone() : helperPartly(handed.error, handed.where);
}

std::string statusLine(const std::string& mark, const Status& status) {
    std::string line = std::string(kLineStart) + mark + " ";
    switch (status.state) {
        case State::done:
            return line + "done";
        case State::gone:
            return line + "gone";
        case State::partlyHandedOver:
            return line + "partly " + std::to_string(status.error) + " " + helperWhere(status.where);
        case State::failed:
            break;
    }
    return line + "failed " + std::to_string(status.error) + " " + (status.mounted ? "1" : "0") + " " +
           helperWhere(status.where);
}

std::optional<std::pair<std::string, Status>> parseStatusLine(std::string_view line) {
    if (!line.starts_with(kLineStart)) return std::nullopt;
    const std::vector<std::string_view> w = helperWords(line.substr(kLineStart.size()));
    if (w.size() < 2 || !helperPlainMark(w[0])) return std::nullopt;
    const std::string mark(w[0]);
    if (w.size() == 2 && w[1] == "done") return std::pair{mark, helperDone()};
    if (w.size() == 2 && w[1] == "gone") return std::pair{mark, helperGone()};
    const bool partly = w.size() == 4 && w[1] == "partly";
    if (!partly && (w.size() != 5 || w[1] != "failed" || (w[3] != "0" && w[3] != "1"))) return std::nullopt;
    const std::optional<int> error = helperNumber<int>(w[2]);
    const std::string_view hex = w.back();
    const std::optional<std::string> where = hex == "-" ? std::optional<std::string>("") : helperUnhex(hex);
    if (!error || *error <= 0 || !where) return std::nullopt;
    if (partly) return std::pair{mark, helperPartly(*error, *where)};
    return std::pair{mark, helperFailed(*error, *where, w[3] == "1")};
}

std::string reason(const Status& status, const std::string& path) {
    if (status.state == State::partlyHandedOver) {
        const std::string what = status.where.empty() ? std::string("It") : path + "/" + status.where;
        if (status.error == ENOTSUP)
            return what + " is a device, pipe or socket, so it stays the administrator's.";
        return what + " could not be handed to you: " + platform::errorText(status.error) + ".";
    }
    if (status.mounted)
        return status.where.empty()
                   ? "It is a mount point, left with everything on it."
                   : path + "/" + status.where + " is a mount point, left with everything on it.";
    switch (status.error) {
        case ELOOP:
            return "A folder on its way is a link, so it was not touched.";
        case EEXIST:
        case ENOTEMPTY:
            return "Something else took its name in the Trash meanwhile.";
        case EAGAIN:
            if (!status.where.empty())
                return path + "/" + status.where + " was moved while it was being removed.";
            return "It changed while it was being handled.";
        default:
            return platform::errorText(status.error) + ".";
    }
}

int main(const std::vector<std::string>& arguments, std::ostream& out) {
    if (arguments.empty() || !helperPlainMark(arguments[0])) return 2;
    const std::string& mark = arguments[0];
    Status status = helperFailed(EINVAL);
    int exit = 2;
    if (arguments.size() == 2 && arguments[1] == "ready") {
        status = helperDone();
        exit = 0;
    } else if (arguments.size() == 3 && arguments[1] == "remove") {
        status = remove(arguments[2]);
        exit = status.ok() ? 0 : 1;
    } else if (arguments.size() == 6 && arguments[1] == "trash") {
        const auto uid = helperNumber<uid_t>(arguments[4]);
        const auto gid = helperNumber<gid_t>(arguments[5]);
        if (uid && gid) {
            status = moveToTrash(arguments[2], arguments[3], *uid, *gid);
            exit = status.ok() ? 0 : 1;
        }
    }
    out << statusLine(mark, status) << "\n";
    out.flush();
    return exit;
}

}  // namespace brimvale::AdminHelper
