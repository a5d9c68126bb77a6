#pragma once

// File operations for the code that moves people's files: folders are held open, every name below
// a trusted starting folder is opened without following a link, and moves never replace anything.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::platform {

// An owned file descriptor, closed when the object goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();
    // Gives the descriptor up to the caller, who closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// What names one item whatever its name: its device and inode.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// A folder held open (for the *at calls only), or the errno of the step that failed: ELOOP when
// a name on the way is a link, ENOTDIR when it is something else that is not a folder, EACCES with
// `notAlone` when a folder on the way does not leave what goes there to the user (`openOwnWay`).
struct HeldFolder {
    UniqueFd fd;
    int error = 0;
    std::vector<std::string> created;  // paths of the folders made on the way, outermost first
    std::vector<FileId> createdIds;    // what each of them is, in the same order
    std::string notAlone;              // the folder on the way that was refused, as reached
    bool notAloneOthers = false;       // and it is another user's (else others may write in it)
};

// Opens `start` as the caller names it (the user's own layout may use links up to there), then
// each name of the folder path `below` (relative, "/"-separated) without following links. With
// `createMode`, missing folders are made with that mode less the umask, or with exactly that mode
// (sticky bit included) when `exactMode` is set.
HeldFolder openBelow(const std::string& start, std::string_view below,
                     std::optional<mode_t> createMode = std::nullopt, bool exactMode = false);

// Why the entry `name` of a held folder could not be opened as a folder without following it, from
// the errno of that open: ELOOP for a link, and for a folder, which was not one a moment ago (a link
// swapped back and forth) and is never taken for "not there"; ENOTDIR for anything else that is not
// a folder; the errno of looking at it when that fails; any other error as it is.
int openRefusal(int folder, const std::string& name, int error);

// Moves a name of one held folder to a name of another and never replaces what is there: EEXIST
// when the new name is taken, EINVAL or ENOSYS when the file system cannot promise that, EXDEV
// across file systems; 0 on success.
int renameNoReplace(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName);

// The same for a file that is not a folder: where the file system cannot promise an exclusive
// rename, a hard link, which is just as exclusive, and then the removal of the old name.
int moveFileNoReplace(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName);

// The identity of the item a handle holds (O_PATH handles included); nothing when it cannot be read.
std::optional<FileId> idOf(int fd);

// Whose a folder is: `uid`'s alone (owned by that user, no rights for group or others), or why
// not. Only such a folder receives a user's files where others could otherwise read or swap them
// (a Trash, a work folder): no one else may even list it.
enum class Ownership { alone, notFolder, otherUser, openToOthers };
Ownership ownership(const struct stat& st, uid_t uid);
// The same for the folder a handle holds, looked at on the handle itself; notFolder when it cannot
// be looked at.
Ownership ownership(int fd, uid_t uid);

// Who a place for a user's files is to leave them to: the user, and the user's own private group
// when there is one.
struct Owner {
    uid_t uid = 0;
    std::optional<gid_t> privateGroup;
};
// The user with the private group the account database gives: the user's primary group when it
// bears the user's name, lists no other member, is no other account's primary group and no other
// group entry has its number (the system's convention for such groups).
Owner ownerOf(uid_t uid);

// That rule on what the database says: the user's name and primary group, every group entry (the
// same number can have several, each with its own members) and the primary group of every account
// (the user's own included); nothing for either list when it could not be read through.
struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t group = 0;
};
struct Group {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};
std::optional<gid_t> privateGroup(const Account& user, const std::optional<std::vector<Group>>& groups,
                                  const std::optional<std::vector<Account>>& accounts);

// Whether a folder on the way to where a user's files go leaves them to that user alone: it is a
// folder, owned by the user or by root, that no other user may write in. A write bit for others only
// on a folder of root's with the sticky bit (nobody takes away what is not theirs there), and a
// write bit for the group only on a folder of root's (the system's folders, writable by the
// administrators) or for the user's private group. A folder with an access list (`accessList`) has
// as group bits the most that any user or group named in it may do, so there a write bit for the
// group is someone else's whoever owns it. Someone who may write in a folder on the way can rename
// what lies below it away and put their own in its place.
Ownership wayOwnership(const struct stat& st, const Owner& owner, bool accessList = false);

// Whether the folder a handle holds (O_PATH handles included) has an access list beyond its mode
// bits; true also when that cannot be told.
bool hasAccessList(int fd);

// `openBelow` for a place that receives a user's files: `start` and every folder below it are held
// only while they pass `wayOwnership`, looked at on the handle as each is held and before anything
// is made in it; the first that does not stops the way (EACCES and `notAlone`).
HeldFolder openOwnWay(const Owner& owner, const std::string& start, std::string_view below,
                      std::optional<mode_t> createMode = std::nullopt, bool exactMode = false);

// The mount an item lies on. A bind mount of a folder of the same disk is a mount of its own, so the
// device number alone does not tell it; the mount id does.
struct MountOf {
    std::uint64_t id = 0;
    bool root = false;  // the item is the root of its mount (a mount point, as seen from above)
};
// The mount of the item a handle holds (`name` empty), or of the entry `name` of a held folder, not
// following a link; nothing (errno set) when it cannot be read.
std::optional<MountOf> mountOf(int fd, const std::string& name = "");
// Whether an item on `item` lies on the same mount as its folder on `folder`, and is not a mount
// point itself.
bool sameMount(const MountOf& item, const MountOf& folder);

// A folder of this user alone (mode 0700) made under a fresh random name in a held folder, in the
// way of mkdtemp: `prefix` followed by six random characters. Held open for reading.
struct PrivateFolder {
    std::string name;
    UniqueFd fd;
    int error = 0;
};
PrivateFolder makePrivateFolder(int parent, const std::string& prefix);

// Sets the exact mode (no umask) of the item a handle holds, O_PATH handles included.
bool setMode(int fd, mode_t mode);

// The path through which what a handle of this process holds is reached with no name looked up on
// the way: "/proc/self/fd/N".
std::string handlePath(int fd);

// A copy of a handle that a tool started from here inherits (this process's own handles close on
// exec), and the path through which the tool reaches what it holds: so the tool, too, looks up no
// name on the way. `fd` is empty (errno set) when no copy could be made.
struct Inherited {
    UniqueFd fd;
    std::string path;
};
Inherited inheritable(int fd);

// Whether modes never refuse this process (root with the capability to pass them): a refusal it
// meets is then never one that a changed mode would lift.
bool passesModes();

// Removes folders that `openBelow` made, innermost first, as far as they are still empty: what a
// failed step made, and nothing else.
void removeCreated(const std::vector<std::string>& created);
// The same, each only while the folder at its path is still the one made (by device and inode).
void removeCreated(const HeldFolder& held);

// The system's English text for an errno value ("Permission denied").
std::string errorText(int code);

}  // namespace brimvale::platform
