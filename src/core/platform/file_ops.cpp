/*
 * Holds folders open as descriptors and walks, makes, judges, moves and removes items relative to
 * them, so that a path swapped midway cannot redirect a later step. Both public ways of opening a
 * path run through one walk, which replaces its handle name by name and, when given an owner,
 * judges each folder before going below it. What the walk made is recorded by path and identity,
 * and the removal functions undo it from that record. Failures come back as errno values or empty
 * results, not as exceptions of their own. The only state shared between calls is the lock around
 * the account database's cursors.
 */
#include "platform/file_ops.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include <linux/capability.h>
#include <linux/fs.h>

#include "platform/window_thread.hpp"
#include "util/paths.hpp"

namespace brimvale::platform {

// The descriptor held so far is closed before the other one is taken over. Without the self check,
// assigning an object to itself would close its descriptor and lose it.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// Setting -1 afterwards makes a second call, or the destructor after it, close nothing; otherwise
// it could close a number that had meanwhile been given to another file.
void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// O_PATH needs no read right on the folder itself, but the handle cannot list it or be given to
// fchmod; it serves as the base of *at calls and for looking at the item.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The mount id the kernel shows for an open handle, where statx has none.
std::optional<std::uint64_t> fdinfoMountId(int fd) {
    // Each line of the record is a key and its value. A key other than "mnt_id:" has the rest of
    // its line skipped, so only first words are compared. A missing record or an unreadable number
    // ends the loop with nothing.
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    std::uint64_t value = 0;
    while (info >> key) {
        if (key == "mnt_id:" && info >> value) return value;
        info.ignore(1 << 20, '\n');
    }
    return std::nullopt;
}

}  // namespace

// With O_DIRECTORY and O_NOFOLLOW together, the open's own error does not tell a link from a plain
// file, so the entry is looked at again. The two can disagree when the entry changes in between,
// which is why a folder found here counts as a link.
int openRefusal(int folder, const std::string& name, int error) {
    if (error != ENOTDIR && error != ELOOP) return error;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return ELOOP;
    return ENOTDIR;
}

std::optional<FileId> idOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// The first test that fails decides: a folder of another user with mode 0777 is otherUser, not
// openToOthers. For the user's own folder, 0700 gives alone, while 0710 already gives
// openToOthers, since any single group or other bit is enough.
Ownership ownership(const struct stat& st, uid_t uid) {
    if (!S_ISDIR(st.st_mode)) return Ownership::notFolder;
    if (st.st_uid != uid) return Ownership::otherUser;
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return Ownership::openToOthers;
    return Ownership::alone;
}

Ownership ownership(int fd, uid_t uid) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Ownership::notFolder;
    return ownership(st, uid);
}

std::optional<MountOf> mountOf(int fd, const std::string& name) {
    platform::WindowThread::check("platform::mountOf");
    struct statx sx {};
    // AT_EMPTY_PATH makes an empty name mean the handle's own item. AT_NO_AUTOMOUNT keeps the mere
    // look from mounting something.
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
    if (::statx(fd, name.c_str(), flags, STATX_TYPE | STATX_MNT_ID, &sx) != 0) return std::nullopt;
    MountOf out;
    // The mask says whether the kernel reports this attribute at all; where it does not, `root`
    // stays false.
    out.root =
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    if (sx.stx_mask & STATX_MNT_ID) {
        out.id = sx.stx_mnt_id;
        return out;
    }
    // An older kernel: the handle's own record says it.
    const UniqueFd held(name.empty() ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0)
                                     : ::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!held) return std::nullopt;
    const std::optional<std::uint64_t> id = fdinfoMountId(held.get());
    if (!id) {
        errno = ENOTSUP;
        return std::nullopt;
    }
    out.id = *id;
    return out;
}

bool sameMount(const MountOf& item, const MountOf& folder) {
    return item.id == folder.id && !item.root;
}

PrivateFolder makePrivateFolder(int parent, const std::string& prefix) {
    platform::WindowThread::check("platform::makePrivateFolder");
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    PrivateFolder out;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Six bytes give the six characters of the suffix. A short read counts as a failure, so no
        // name is built from unfilled bytes.
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
            out.error = errno == 0 ? EIO : errno;
            return out;
        }
        std::string name = prefix;
        // The subtraction leaves out the string's closing zero, so the index runs from 0 to 61: a
        // byte of 65 gives 65 % 62 = 3, the letter D.
        for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
        if (::mkdirat(parent, name.c_str(), 0700) != 0) {
            // A taken name is no failure: another is drawn, up to 100 times, and only then does
            // EEXIST reach the caller.
            if (errno == EEXIST) continue;
            out.error = errno;
            return out;
        }
        out.fd = UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!out.fd) {
            out.error = errno;
            return out;
        }
        // Only the folder made here: one that someone who may write in `parent` put in its place
        // between the two calls is theirs, and would get what goes into it.
        if (ownership(out.fd.get(), ::geteuid()) != Ownership::alone) {
            out.fd.reset();
            out.error = EACCES;
            return out;
        }
        out.name = std::move(name);
        return out;
    }
    out.error = EEXIST;
    return out;
}

bool setMode(int fd, mode_t mode) {
    // The handle is the item itself, so no name is looked up again; an O_PATH handle has no fchmod.
    return ::chmod(handlePath(fd).c_str(), mode) == 0;
}

// The path holds only while `fd` stays open, and "self" is whichever process looks it up. A child
// reaches the same item through it only if it inherited that descriptor under the same number.
std::string handlePath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

Inherited inheritable(int fd) {
    // F_DUPFD gives a copy without the close-on-exec flag, which is what lets a started tool keep
    // it. The lower bound of 3 keeps the copy off standard input, output and error, which a child
    // usually has redirected. The copy must stay open until the tool has been started, as the path
    // names its number.
    Inherited out{UniqueFd(::fcntl(fd, F_DUPFD, 3)), ""};
    if (out.fd) out.path = handlePath(out.fd.get());
    return out;
}

bool passesModes() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // When the capabilities cannot be read the answer is false, so a refusal still counts as one
    // that a changed mode might lift.
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective & CAP_TO_MASK(CAP_DAC_OVERRIDE)) != 0;
}

namespace {

// Whether the folder `out` holds, reached as `here`, passes the way rule; refuses the way when not.
bool ownWay(HeldFolder& out, const std::string& here, const Owner* owner) {
    if (!owner) return true;
    struct stat st {};
    const bool seen = ::fstat(out.fd.get(), &st) == 0;
    const Ownership ownership =
        seen ? wayOwnership(st, *owner, (st.st_mode & S_IWGRP) && hasAccessList(out.fd.get()))
             : Ownership::notFolder;
    if (ownership == Ownership::alone) return true;
    out.fd.reset();
    out.error = EACCES;
    out.notAlone = here.empty() ? "/" : here;
    out.notAloneOthers = ownership == Ownership::otherUser;
    return false;
}

// Each turn opens one name relative to the folder held so far, then lets that folder go. On
// failure `fd` is empty and `error` set, while `created` still lists what was made before, for
// `removeCreated`.
HeldFolder openWay(const std::string& start, std::string_view below, std::optional<mode_t> createMode,
                   bool exactMode, const Owner* owner) {
    HeldFolder out;
    const int first = ::open(start.c_str(), kFolderFlags);
    if (first < 0) {
        out.error = errno;
        return out;
    }
    out.fd = UniqueFd(first);
    // The root is kept as an empty string, so that adding "/" and a name gives "/a" and not "//a".
    std::string here = start == "/" ? "" : start;
    if (!ownWay(out, here, owner)) return out;
    std::size_t at = 0;
    // Empty names are skipped, so doubled and trailing slashes do no harm: "a//b/" yields "a", "",
    // "b" and "", and opens just a and b. An empty `below` leaves `start` itself held.
    while (at <= below.size()) {
        std::size_t slash = below.find('/', at);
        if (slash == std::string_view::npos) slash = below.size();
        const std::string name(below.substr(at, slash - at));
        at = slash + 1;
        if (name.empty()) continue;
        // ".." would climb out of the folder held, and a zero byte would cut the name short in the
        // system call, so that another name than the one checked would be opened.
        if (name == "." || name == ".." || name.find('\0') != std::string::npos) {
            out.fd.reset();
            out.error = EINVAL;
            return out;
        }
        bool made = false;
        int next = ::openat(out.fd.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
        if (next < 0 && errno == ENOENT && createMode) {
            // EEXIST means someone else made the folder since the open failed. It is then opened
            // like any folder found there, but `made` stays false, so its mode is left alone and
            // it is never listed for removal.
            if (::mkdirat(out.fd.get(), name.c_str(), *createMode & 0777) == 0)
                made = true;
            else if (errno != EEXIST) {
                out.error = errno;
                out.fd.reset();
                return out;
            }
            next = ::openat(out.fd.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
        }
        if (next < 0) {
            // The entry is looked at through the parent's handle, so this must come before the
            // reset.
            out.error = openRefusal(out.fd.get(), name, errno);
            out.fd.reset();
            return out;
        }
        out.fd = UniqueFd(next);
        here += "/" + name;
        if (made) {
            out.created.push_back(here);
            // An identity that cannot be read is stored as zeros, which keeps both lists in step;
            // `removeCreated` then finds no match and leaves that folder.
            out.createdIds.push_back(idOf(next).value_or(FileId{}));
            if (exactMode && !setMode(next, *createMode)) {
                out.error = errno;
                out.fd.reset();
                return out;
            }
        }
        // Judged before the next turn, so nothing is made or opened below a folder that was
        // refused.
        if (!ownWay(out, here, owner)) return out;
    }
    return out;
}

}  // namespace

HeldFolder openBelow(const std::string& start, std::string_view below, std::optional<mode_t> createMode,
                     bool exactMode) {
    platform::WindowThread::check("platform::openBelow");
    return openWay(start, below, createMode, exactMode, nullptr);
}

HeldFolder openOwnWay(const Owner& owner, const std::string& start, std::string_view below,
                      std::optional<mode_t> createMode, bool exactMode) {
    platform::WindowThread::check("platform::openOwnWay");
    return openWay(start, below, createMode, exactMode, &owner);
}

// Anything unknown or doubtful gives nothing, which makes `wayOwnership` stricter. For a user with
// primary group 1000, the group must be the only entry numbered 1000, bear the user's name and
// list nobody else, and no account with another uid may have 1000 as its primary group.
std::optional<gid_t> privateGroup(const Account& user, const std::optional<std::vector<Group>>& groups,
                                  const std::optional<std::vector<Account>>& accounts) {
    if (!groups || !accounts) return std::nullopt;
    // One entry of that number, the user's own: a second one, whatever its name, makes it
    // another group of whoever it lists as well.
    const Group* own = nullptr;
    for (const Group& group : *groups) {
        if (group.gid != user.group) continue;
        if (own) return std::nullopt;
        own = &group;
    }
    if (!own || own->name != user.name) return std::nullopt;
    for (const std::string& member : own->members)
        if (member != user.name) return std::nullopt;
    // A member by its primary group is listed nowhere in the group itself.
    for (const Account& other : *accounts)
        if (other.group == user.group && other.uid != user.uid) return std::nullopt;
    return user.group;
}

namespace {

// Every entry of a database read through its process-wide cursor (`open`, `next` into the buffer,
// `close`), each made into a `T` by `make`; nothing when it could not be read through.
template <typename T, typename Entry, typename Next, typename Make>
std::optional<std::vector<T>> everyEntry(void (*open)(), Next next, void (*close)(), Make make) {
    std::vector<T> out;
    std::vector<char> buffer(1 << 14);
    open();
    std::optional<std::vector<T>> result;
    for (;;) {
        Entry raw{};
        Entry* entry = nullptr;
        const int error = next(&raw, buffer.data(), buffer.size(), &entry);
        // The entry did not fit, so it is asked for again with twice the room, from 16 KiB up to
        // 16 MiB; beyond that the reading fails as a whole.
        if (error == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // ENOENT without an entry is the regular end of the database, and the only way to a
        // result. Any other stop leaves `result` empty, because a partial list could hide a second
        // member or account from `privateGroup`.
        if (error == ENOENT && !entry) {
            result = std::move(out);
            break;
        }
        if (error != 0 || !entry) break;
        std::optional<T> made = make(*entry);
        if (!made) break;
        out.push_back(std::move(*made));
    }
    close();
    return result;
}

// The databases are read through cursors of the process's.
std::mutex databaseCursor;

// The cursor belongs to the whole process, so two threads reading at once would each miss entries;
// the lock is held from opening to closing.
std::optional<std::vector<Account>> everyAccount() {
    const std::lock_guard<std::mutex> lock(databaseCursor);
    return everyEntry<Account, struct passwd>(::setpwent, ::getpwent_r, ::endpwent,
                                              [](const struct passwd& pw) -> std::optional<Account> {
                                                  if (!pw.pw_name) return std::nullopt;
                                                  return Account{pw.pw_name, pw.pw_uid, pw.pw_gid};
                                              });
}

std::optional<std::vector<Group>> everyGroup() {
    const std::lock_guard<std::mutex> lock(databaseCursor);
    return everyEntry<Group, struct group>(::setgrent, ::getgrent_r, ::endgrent,
                                           [](const struct group& gr) -> std::optional<Group> {
                                               if (!gr.gr_name) return std::nullopt;
                                               Group group{gr.gr_name, gr.gr_gid, {}};
                                               for (char** member = gr.gr_mem; member && *member; ++member)
                                                   group.members.emplace_back(*member);
                                               return group;
                                           });
}

}  // namespace

// A user that cannot be looked up still gives an Owner, only without a private group, so folders
// of that user's that the group may write in are then refused.
Owner ownerOf(uid_t uid) {
    Owner owner{uid, std::nullopt};
    const long sized = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(sized > 0 ? std::size_t(sized) : 16384);
    struct passwd pw {};
    struct passwd* user = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &user) != 0 || !user || !user->pw_name)
        return owner;
    owner.privateGroup =
        privateGroup(Account{user->pw_name, uid, user->pw_gid}, everyGroup(), everyAccount());
    return owner;
}

// Root's folder with mode 1777 passes, while the same mode on the user's own folder is
// openToOthers. The user's folder with mode 0775 passes only if its group is the private one; an
// empty `privateGroup` equals no group number, so without one it is refused.
Ownership wayOwnership(const struct stat& st, const Owner& owner, bool accessList) {
    if (!S_ISDIR(st.st_mode)) return Ownership::notFolder;
    const bool roots = st.st_uid == 0;
    if (st.st_uid != owner.uid && !roots) return Ownership::otherUser;
    if ((st.st_mode & S_IWOTH) && !(roots && (st.st_mode & S_ISVTX))) return Ownership::openToOthers;
    if ((st.st_mode & S_IWGRP) && (accessList || (!roots && st.st_gid != owner.privateGroup)))
        return Ownership::openToOthers;
    return Ownership::alone;
}

bool hasAccessList(int fd) {
    // The list lives in an attribute of its own; a folder without one answers "no such attribute".
    if (::getxattr(handlePath(fd).c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
    return errno != ENODATA && errno != ENOTSUP;
}

int renameNoReplace(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName) {
    platform::WindowThread::check("platform::renameNoReplace");
    if (::syscall(SYS_renameat2, fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_NOREPLACE) ==
        0)
        return 0;
    return errno;
}

int moveFileNoReplace(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName) {
    platform::WindowThread::check("platform::moveFileNoReplace");
    const int error = renameNoReplace(fromFolder, fromName, toFolder, toName);
    // Only errors saying that the exclusive rename is not available lead to the link. EEXIST and
    // EXDEV go back to the caller at once.
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
    // The link fails with EEXIST when the new name is taken, so nothing is replaced. Linking
    // before unlinking means the file has at least one name throughout.
    if (::linkat(fromFolder, fromName.c_str(), toFolder, toName.c_str(), 0) != 0) return errno;
    ::unlinkat(fromFolder, fromName.c_str(), 0);
    return 0;
}

void removeCreated(const std::vector<std::string>& created) {
    // The list runs from the outside in, so it is walked backwards: "/a/b" must go before "/a" can
    // be empty. rmdir refuses a folder with something in it, which leaves that folder and those
    // around it in place.
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
}

void removeCreated(const HeldFolder& held) {
    // The test comes before the decrement, so an unsigned index runs from the last entry to 0 and
    // an empty list does nothing.
    for (std::size_t i = held.created.size(); i-- > 0;) {
        const std::string& path = held.created[i];
        const UniqueFd parent(::open(std::string(Paths::parent(path)).c_str(), kFolderFlags));
        const std::string name(Paths::lastComponent(path));
        struct stat st {};
        // A folder whose parent cannot be opened, that has no recorded identity or that is no
        // longer the one made is passed over, and the loop goes on with the outer ones. Looking
        // and removing use the same parent handle, so both act in the same folder.
        if (!parent || i >= held.createdIds.size() ||
            ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            FileId{st.st_dev, st.st_ino} != held.createdIds[i])
            continue;
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
    }
}

std::string errorText(int code) {
    char buffer[256];
    // This form of strerror_r returns the text, which need not lie in `buffer`, so the returned
    // pointer is what gets copied into the string.
    return ::strerror_r(code, buffer, sizeof buffer);
}

}  // namespace brimvale::platform
