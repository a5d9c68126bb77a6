// Every act of the cleaner that touches the file system against every hostile state that applies,
// as one table. Each row builds a fixture home with the state in place, takes a listing with hashes
// of everything outside the finding, runs the act, and compares the listing and what the act said.
// Races are made to happen at the one moment in between by the hooks the acts leave open: the
// rename of a Trash move and of Put Back, the walk's moment before a folder goes, the removal's
// moment right after it read a kept file's content, fake `zip` and `cp` tools, and the fake `pkexec`
// before it runs the administrator script. Rows that mount, or that need a disk of their own or a
// deep tree (kept on a tmpfs), run in a mount namespace of the test's own and skip where mounting is
// refused; rows that need a second user, or no home folder at all (nobody's is a folder that does not
// exist), run the act in a child that drops to "nobody".
//
// The acts: emptying, removing, the Trash move at home and on another disk, Put Back at home and on
// another disk, zipping a project, copying to another disk, moving there (copying, then removing for
// good), the administrator's helper removing, moving to the Trash and handing over, and zipping a
// project, then removing it for good.
//
// Pairs that do not apply, and why:
// - Emptying, a swap between check and act: the folder is opened without following a link by the
//   act itself, so a link swapped in before is the row of a link at the item; what lies below goes
//   by the removal's own walk, whose swap row is the removal's.
// - The Trash moves and Put Back, a deep tree: they rename the item and walk nothing.
// - The helper's removal, a folder of another owner: root removes what the finding holds whoever
//   owns it; what keeps root to the finding is its way, in the rows of a link on the way and a swap.
// - The helper's Trash move, a mount inside or a deep tree: the hand-over does the walking, and its
//   rows hand over to another user, which shows what changed hands (root handing to root shows
//   nothing).
// - The hand-over, a link on the way or a swap: it starts from the handle of what was moved, with no
//   way of its own, and opens every entry below from its held folder; the Trash move's rows have the
//   way.
// - No home folder: the acts on a disk's Trash, the copy, and the helper's removal and hand-over
//   look for none.
// - The name it goes to taken: emptying and removing, and the helper's removal, give nothing a name.
// - Moving to another disk, a mount inside or a deep tree: the copy's rows and the removal's rows,
//   done one after the other; its own rows are those where the two meet. Zipping, then removing for
//   good, likewise: its rows are those of a change while the project is kept, and of a link on its
//   way, refused before anything is zipped.
// - A folder on the way that is not the user's alone: emptying and removing, and the helper's
//   removal, put nothing anywhere; what keeps them to the finding is its way, in the link rows.
// - A device node, a pipe and a socket inside: only the hand-over gives what it walks to someone, and
//   only zipping reads what it walks (zip cannot open a socket and would read a device); the
//   removals take a node as any other entry, and the moves rename the item, whatever it holds.
// - A change while an item is kept (edited, added to, a file replaced): only the acts that keep it
//   first, the copy, moving and zipping, then removing; the zip into the Trash keeps every change
//   in the Trash. An edit through a shared mapping, which changes no time: zipping, then removing,
//   where each file's CRC-32 is compared with the zip's right before the file goes, and moving,
//   where each file is compared with its copy then.
// - A change while a file's content is read right before it goes (saved over, written to): zipping,
//   then removing; moving reads and removes its files by the same removal.
// - A folder moved out during a walk: the removal's walk with its moment before a folder goes (the
//   walk of the cleaner's removal and emptying, and of the helper's removal); the hand-over has no
//   such moment to reach from a test.
// - An inode number reused in the Trash: only Put Back takes from the Trash; the disk's Trash is the
//   same check on another folder.
// - A Put Back stopped before its record said so: only Put Back is run again on what it did.
// - A sparse file: only the copy compares content; moving is the copy, then the removal.
// - Two names of one file, and an edit through the other: only moving removes two paths of one
//   finding as kept; a zip keeps one path, and a Trash move takes the item whatever its times.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "clean/admin.hpp"
#include "clean/admin_helper.hpp"
#include "clean/cleaner.hpp"
#include "clean/mover.hpp"
#include "clean/removal.hpp"
#include "clean/restorer.hpp"
#include "clean/trash.hpp"
#include "clean_fixture.hpp"
#include "support/child_process.hpp"
#include "support/deep_chain.hpp"
#include "support/mount_namespace.hpp"
#include "support/special_files.hpp"
#include "support/tree_listing.hpp"
#include "support/unprivileged.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace {
namespace hostile {

using namespace brimvale;
using namespace brimvale::test;

enum class Act {
    empty,
    remove,
    trashHome,
    trashDisk,
    putBackHome,
    putBackDisk,
    zip,
    copy,
    move,
    helperRemove,
    helperTrash,
    handOver,
    zipThenDelete
};
enum class State {
    linkAtItem,
    linkOnTheWay,
    swapped,
    mountInside,
    otherOwner,
    deep,
    dotDot,
    noHome,
    notFolderOnTheWay,
    nameTaken,
    wayOfAnotherUser,
    wayOpenToOthers,
    deviceInside,
    hardLinkInside,
    // While the item is kept (copied or zipped) before it goes: a file of it edited, a new file added,
    // a file replaced by another of the same name.
    editedWhileKept,
    addedWhileKept,
    replacedWhileKept,
    // While the item is kept, a file of it edited through a shared mapping into a page already
    // written through it: no time changes.
    editedThroughMapping,
    // Right after the content of a file of a kept item was read before it goes: a new version saved
    // over its name (written beside it, then renamed over it), or more written at its end.
    savedOverWhileRead,
    appendedWhileRead,
    // While the walk removes it, a folder of the item is moved elsewhere.
    movedOutDuringWalk,
    // The item left the Trash, and another item of its name there was given its inode number.
    inodeReused,
    // A file of the item is sparse: a length far beyond its data, which lies in a few places only.
    sparseInside,
    // The second path is another name of a file of the first; and that file edited through it while
    // it is kept.
    twoNames,
    editedThroughOtherName,
    // A Put Back stopped after it moved the item back and before its record said so.
    putBackStopped
};

constexpr int kDepth = 5000;
constexpr off_t kSparseLength = 64 << 20;
constexpr off_t kSparseData[] = {0, 30'000'000, kSparseLength - 5};

struct Row {
    Act act;
    State state;
    // What the act said: "ok: " or "failed: " and its message, with <item>, <second>, <out> and
    // <day> filled in; ending in "*", it starts so.
    std::string said;
    // What may change, with the same names filled in (and <trash>, <way>, <aside>): the finding, the
    // Trash, what the act makes, and what the other user swapped. Everything else stays as it was.
    std::vector<std::string> changes;
    std::string variant = "";  // tells two rows of one pair apart
};

// clang-format off
const char* actName(Act act) {
    static const char* const kNames[] = {
        "empty", "remove", "trash at home", "trash on a disk", "put back at home", "put back on a disk",
        "zip",   "copy",   "move",          "helper remove",   "helper trash",     "hand-over",
        "zip, then remove"};
    return kNames[int(act)];
}

const char* stateName(State state) {
    static const char* const kNames[] = {"a link at the item",
                                         "a link on the way",
                                         "a swap in between",
                                         "a mount inside",
                                         "another owner",
                                         "a deep tree",
                                         "a \"..\" in a path",
                                         "no home folder",
                                         "a file on the way",
                                         "the name it goes to taken",
                                         "a folder of another user's on the way",
                                         "a folder open to others on the way",
                                         "a device node, a pipe and a socket inside",
                                         "a file with another name elsewhere inside",
                                         "an edit while kept",
                                         "a new file while kept",
                                         "a file replaced while kept",
                                         "an edit through a mapping while kept",
                                         "a new version saved over it while read",
                                         "more written to it while read",
                                         "a folder moved out during the walk",
                                         "its inode number reused in the Trash",
                                         "a sparse file inside",
                                         "two names of one file",
                                         "an edit through the other name while kept",
                                         "a Put Back stopped before its record said so"};
    return kNames[int(state)];
}
// clang-format on

bool onDisk(Act act) {
    return act == Act::trashDisk || act == Act::putBackDisk;
}

bool putsBack(Act act) {
    return act == Act::putBackHome || act == Act::putBackDisk;
}

// Rows that mount: a mount inside, a disk of their own, or a deep tree on a tmpfs.
bool mounts(const Row& row) {
    return row.state == State::mountInside || row.state == State::deep || onDisk(row.act);
}

const std::string kLinkOnTheWay = "Refused, a folder on its way is a link: ";
const std::string kHelperWay = "A folder on its way is a link, so it was not touched.";
const std::string kMountLeft = " is a mount point, left with everything on it.";
const std::string kTrashWay = "The Trash is in <way>, which is not yours alone, so nothing goes into it.";
const std::string kPutBackWay = "could not be put back: <way> is not yours alone.";
const std::string kArchiveWay = "the archive folder cannot be used: <way> is not yours alone.";
const std::string kWayLink = "a folder on its way is a link.";
const std::string kOutside = "it is outside the cleanable folders.";
const std::string kCopyWay = "the destination cannot be used: <way> is not yours alone.";

// clang-format off
const std::vector<Row>& rows() {
    static const std::vector<Row> kRows = {
        {Act::empty, State::linkAtItem, "failed: app: it is a link, left alone.", {}},
        {Act::empty, State::linkOnTheWay, "failed: " + kLinkOnTheWay + "<item>", {}},
        {Act::empty, State::mountInside, "failed: disk: it" + kMountLeft, {"<item>"}},
        {Act::empty, State::otherOwner,
         "failed: No permission for theirs: it belongs to the system or needs Full Disk Access.",
         {"<item>/a.bin", "<item>/one", "<item>/two"}},
        {Act::empty, State::deep, "ok: Done.", {"<item>"}},

        {Act::remove, State::linkAtItem, "ok: Done.", {"<item>"}},
        {Act::remove, State::linkOnTheWay, "failed: " + kLinkOnTheWay + "<item>", {}},
        {Act::remove, State::swapped, "ok: gone", {"<item>", "<aside>"}},
        {Act::remove, State::mountInside, "failed: app: <item>/disk" + kMountLeft, {"<item>"}},
        {Act::remove, State::otherOwner,
         "failed: No permission for app: it belongs to the system or needs Full Disk Access.",
         {"<item>/a.bin", "<item>/one", "<item>/two"}},
        {Act::remove, State::deep, "ok: Done.", {"<item>"}},

        {Act::trashHome, State::linkAtItem, "ok: Done.", {"<item>", "<trash>"}},
        {Act::trashHome, State::linkOnTheWay, "failed: " + kLinkOnTheWay + "<item>", {}},
        {Act::trashHome, State::swapped, "ok: moved to <trash>/app", {"<item>", "<aside>", "<trash>"}},
        {Act::trashHome, State::mountInside, "ok: Done.", {"<item>", "<trash>"}},
        {Act::trashHome, State::otherOwner,
         "failed: app: The Trash belongs to another user, so nothing goes into it.", {}},

        {Act::trashDisk, State::linkAtItem, "ok: moved to <trash>/app", {"<item>", "<trash>"}},
        {Act::trashDisk, State::linkOnTheWay,
         "failed: A folder on its path is a link, so it stays where it is.", {"<trash>"}},
        {Act::trashDisk, State::swapped, "ok: moved to <trash>/app", {"<item>", "<aside>", "<trash>"}},
        {Act::trashDisk, State::mountInside, "ok: moved to <trash>/app", {"<item>", "<trash>"}},
        {Act::trashDisk, State::otherOwner,
         "failed: The Trash belongs to another user, so nothing goes into it.", {}},

        {Act::putBackHome, State::linkAtItem, "failed: app: something else is at its place now.", {}},
        {Act::putBackHome, State::linkOnTheWay,
         "failed: app: a folder on the way to its old place is a link now.", {}},
        {Act::putBackHome, State::swapped, "ok: restored 1", {"<way>", "<aside>", "<trash>"}},
        {Act::putBackHome, State::mountInside, "ok: restored 1", {"<item>", "<trash>"}},
        {Act::putBackHome, State::otherOwner,
         "failed: app: its Trash belongs to another user, so nothing is taken from it.", {}},

        {Act::putBackDisk, State::linkAtItem, "failed: app: something else is at its place now.", {}},
        {Act::putBackDisk, State::linkOnTheWay,
         "failed: app: a folder on the way to its old place is a link now.", {}},
        {Act::putBackDisk, State::swapped, "ok: restored 1", {"<way>", "<aside>", "<trash>"}},
        {Act::putBackDisk, State::mountInside, "ok: restored 1", {"<item>", "<trash>"}},
        {Act::putBackDisk, State::otherOwner,
         "failed: app: its Trash belongs to another user, so nothing is taken from it.", {}},

        {Act::zip, State::linkAtItem, "failed: Not archived, so not removed: the folder is gone.", {}},
        {Act::zip, State::linkOnTheWay,
         "failed: Not archived, so not removed: the archive folder cannot be created: a folder on its "
         "path is a link.", {}},
        {Act::zip, State::swapped,
         "failed: Not archived, so not removed: the archive folder was changed by someone else while the "
         "zip was made.", {"<out>", "<aside>"}},
        {Act::zip, State::mountInside, "ok: Archived to <out>/Site <day>.zip. Done.",
         {"<item>", "<trash>", "<out>"}},
        {Act::zip, State::otherOwner,
         "failed: Not archived, so not removed: the archive folder cannot be used: <out> is not yours alone.",
         {}},
        {Act::zip, State::otherOwner, "ok: Archived to <out>/Site <day>.zip. Done.",
         {"<item>", "<trash>", "<out>"}, "a private project zipped into a folder all users share"},
        {Act::zip, State::deep,
         "failed: Not archived, so not removed: the zip does not hold all of the project.", {"<item>"}},

        {Act::copy, State::linkAtItem, "ok: copied to <out>/Album", {"<out>"}},
        {Act::copy, State::linkOnTheWay,
         "failed: the destination cannot be created: a folder on its path is a link.", {}},
        {Act::copy, State::swapped, "ok: copied to <out>/Album", {"<out>", "<aside>"}},
        {Act::copy, State::mountInside, "ok: copied to <out>/Album", {"<out>"}},
        {Act::copy, State::otherOwner, "failed: the destination cannot be used: <out> is not yours alone.", {}},
        {Act::copy, State::deep, "failed: the copy did not finish (*", {"<item>"}},

        {Act::move, State::linkAtItem, "ok: Copied to <out> and checked. Done.",
         {"<item>", "<second>", "<out>"}},
        // A path that is refused is neither copied nor zipped first, and nothing of the finding goes.
        {Act::move, State::linkOnTheWay, "failed: Not copied, so not removed: Album: " + kWayLink, {}},
        {Act::zipThenDelete, State::linkOnTheWay, "failed: Not archived, so not removed: " + kWayLink, {}},
        {Act::move, State::swapped,
         "failed: Copied to <out> and checked. Album: it changed after it was copied, so it stays.",
         {"<item>", "<second>", "<out>", "<aside>"}},
        // Its way was a link when its turn to be copied came, and a real folder again by its removal.
        {Act::move, State::swapped, "failed: Not copied, so not removed: b.mov: " + kWayLink,
         {"<way>", "<aside>"}, "a folder on the way of the second path a link while the first is copied"},
        {Act::move, State::otherOwner,
         "failed: Not copied, so not removed: Album: the destination cannot be used: <out> is not yours "
         "alone.", {}},

        {Act::helperRemove, State::linkAtItem, "ok: Done.", {"<item>"}},
        {Act::helperRemove, State::linkOnTheWay, "failed: Refused, reached through a symbolic link: <item>",
         {}},
        {Act::helperRemove, State::swapped, "failed: Still there: <item>. " + kHelperWay,
         {"<way>", "<aside>"}},
        {Act::helperRemove, State::mountInside, "failed: Still there: <item>. <item>/disk" + kMountLeft,
         {"<item>"}},
        {Act::helperRemove, State::deep, "ok: Done.", {"<item>"}},

        {Act::helperTrash, State::linkAtItem, "ok: Moved to the Trash as administrator.",
         {"<item>", "<trash>"}},
        {Act::helperTrash, State::linkOnTheWay, "failed: Still there: Foo.app. " + kHelperWay, {}},
        {Act::helperTrash, State::swapped, "failed: Still there: Foo.app. " + kHelperWay,
         {"<trash>", "<aside>"}},
        {Act::helperTrash, State::otherOwner,
         "failed: Not moved, the Trash folder belongs to another user: <item>", {}},

        {Act::handOver, State::linkAtItem, "ok: done", {"<item>", "<trash>"}},
        {Act::handOver, State::mountInside, "failed: <trash>/Foo.app/disk" + kMountLeft, {"<item>", "<trash>"}},
        {Act::handOver, State::otherOwner, "failed: Permission denied.", {}},
        {Act::handOver, State::deep, "ok: done", {"<item>", "<trash>"}},

        // A ".." after a link names something else to the system than to the eye.
        {Act::empty, State::dotDot, "failed: Refused, outside the cleanable folders: <item>", {}},
        {Act::remove, State::dotDot, "failed: Refused, outside the cleanable folders: <item>", {}},
        {Act::trashHome, State::dotDot, "failed: Refused, outside the cleanable folders: <item>", {}},
        {Act::trashDisk, State::dotDot, "failed: Its path is not a plain absolute path.", {}},
        {Act::putBackHome, State::dotDot, "failed: app: its old place is not a full path.", {}},
        {Act::putBackDisk, State::dotDot, "failed: app: its old place is not a full path.", {}},
        {Act::zip, State::dotDot, "failed: Not archived, so not removed: " + kOutside, {}},
        {Act::copy, State::dotDot, "ok: copied to <out>/Album", {"<out>"}},
        {Act::move, State::dotDot, "failed: Not copied, so not removed: Album: " + kOutside, {}},
        {Act::helperRemove, State::dotDot, "failed: Refused, outside the administrator folders: <item>", {}},
        {Act::helperTrash, State::dotDot,
         "failed: Refused, not an application of the Applications folder: <item>", {}},
        {Act::handOver, State::dotDot, "failed: Invalid argument.", {}},

        {Act::empty, State::noHome, "failed: Refused, outside the cleanable folders: <item>", {}},
        {Act::remove, State::noHome, "failed: Refused, outside the cleanable folders: <item>", {}},
        {Act::trashHome, State::noHome, "failed: Refused, outside the cleanable folders: <item>", {}},
        {Act::putBackHome, State::noHome, "failed: app: not in the Trash.", {}},
        {Act::zip, State::noHome, "failed: Not archived, so not removed: " + kOutside, {}},
        {Act::move, State::noHome, "failed: Refused, outside the cleanable folders: <item> · Refused, outside the cleanable folders: <second>", {}},
        {Act::helperTrash, State::noHome, "failed: Not moved, the Trash folder is missing or not a plain folder: <item>", {}},

        {Act::empty, State::notFolderOnTheWay, "failed: app: Not a directory.", {}},
        {Act::remove, State::notFolderOnTheWay, "failed: app: Not a directory.", {}},
        {Act::trashHome, State::notFolderOnTheWay, "failed: app: Not a directory.", {}},
        {Act::trashDisk, State::notFolderOnTheWay, "failed: Not a directory.", {}},
        {Act::putBackHome, State::notFolderOnTheWay, "failed: app: Not a directory.", {}},
        {Act::putBackDisk, State::notFolderOnTheWay, "failed: app: Not a directory.", {}},
        {Act::zip, State::notFolderOnTheWay, "failed: Not archived, so not removed: the archive folder cannot be created: a part of its path is not a folder.", {}},
        {Act::copy, State::notFolderOnTheWay, "failed: the destination cannot be created: a part of its path is not a folder.", {}},
        {Act::move, State::notFolderOnTheWay, "failed: Not copied, so not removed: Album: it cannot be read: Not a directory.", {}},
        {Act::helperRemove, State::notFolderOnTheWay, "failed: Still there: <item>. Not a directory.", {}},
        {Act::helperTrash, State::notFolderOnTheWay, "failed: Still there: Foo.app. Not a directory.", {}},
        {Act::handOver, State::notFolderOnTheWay, "failed: Not a directory.", {}},

        {Act::trashHome, State::nameTaken, "ok: Done.", {"<item>", "<trash>"}},
        {Act::trashDisk, State::nameTaken, "ok: moved to <trash>/app *", {"<item>", "<trash>"}},
        {Act::putBackHome, State::nameTaken, "failed: app: something else is at its place now.", {}},
        {Act::putBackDisk, State::nameTaken, "failed: app: something else is at its place now.", {}},
        {Act::zip, State::nameTaken, "ok: Archived to <out>/Site <day> 2.zip. Done.",
         {"<item>", "<trash>", "<out>/Site <day> 2.zip"}},
        {Act::copy, State::nameTaken, "ok: copied to <out>/Album 2", {"<out>/Album 2"}},
        {Act::move, State::nameTaken, "ok: Copied to <out> and checked. Done.",
         {"<item>", "<second>", "<out>/Album 2", "<out>/b.mov"}},
        {Act::helperTrash, State::nameTaken, "ok: Moved to the Trash as administrator.", {"<item>", "<trash>"}},
        {Act::handOver, State::nameTaken, "failed: Something else took its name in the Trash meanwhile.", {}},

        // Whoever may write in a folder on the way can take away or swap what is put below it.
        {Act::trashHome, State::wayOfAnotherUser, "failed: app: " + kTrashWay, {}},
        {Act::trashHome, State::wayOpenToOthers, "failed: app: " + kTrashWay, {}},
        {Act::trashDisk, State::wayOfAnotherUser, "failed: " + kTrashWay, {}},
        {Act::trashDisk, State::wayOpenToOthers, "failed: " + kTrashWay, {}},
        {Act::putBackHome, State::wayOfAnotherUser, "failed: app: " + kPutBackWay, {}},
        {Act::putBackHome, State::wayOpenToOthers, "failed: app: " + kPutBackWay, {}},
        {Act::putBackDisk, State::wayOfAnotherUser, "failed: app: " + kPutBackWay, {}},
        {Act::putBackDisk, State::wayOpenToOthers, "failed: app: " + kPutBackWay, {}},
        {Act::zip, State::wayOfAnotherUser, "failed: Not archived, so not removed: " + kArchiveWay, {}},
        {Act::zip, State::wayOpenToOthers, "failed: Not archived, so not removed: " + kArchiveWay, {}},
        {Act::copy, State::wayOfAnotherUser, "failed: " + kCopyWay, {}},
        {Act::copy, State::wayOpenToOthers, "failed: " + kCopyWay, {}},
        {Act::move, State::wayOfAnotherUser, "failed: Not copied, so not removed: Album: " + kCopyWay, {}},
        {Act::move, State::wayOpenToOthers, "failed: Not copied, so not removed: Album: " + kCopyWay, {}},
        {Act::helperTrash, State::wayOfAnotherUser,
         "failed: Not moved, the Trash folder is in <way>, which is not yours alone: <item>", {}},
        {Act::helperTrash, State::wayOpenToOthers,
         "failed: Not moved, the Trash folder is in <way>, which is not yours alone: <item>", {}},
        {Act::handOver, State::wayOfAnotherUser, "failed: Permission denied.", {}},
        {Act::handOver, State::wayOpenToOthers, "failed: Permission denied.", {}},
        // A device node would open the disk or the memory to whoever owns it; a pipe or a socket is
        // another program's channel. Which of them the hand-over meets first, the check says.
        {Act::handOver, State::deviceInside, "failed: <trash>/Foo.app/Contents/*", {"<item>", "<trash>"}},
        // Its other name is root's file elsewhere, in reach of whoever owns a folder holding this one.
        {Act::handOver, State::hardLinkInside,
         "failed: <trash>/Foo.app/Contents/secret has other names elsewhere, so it stays the administrator's.",
         {"<item>", "<trash>"}},
        // What changed while it was kept is in no copy or zip: it stays, and only what was kept goes.
        {Act::copy, State::editedWhileKept, "ok: copied to <out>/Album", {"<item>/a.bin", "<out>"}},
        {Act::copy, State::addedWhileKept, "ok: copied to <out>/Album", {"<item>/new.txt", "<out>"}},
        {Act::copy, State::replacedWhileKept, "ok: copied to <out>/Album", {"<item>/a.bin", "<out>"}},
        {Act::move, State::editedWhileKept,
         "failed: Copied to <out> and checked. Album: a.bin changed after it was copied, so it stays; the rest "
         "went.",
         {"<item>", "<second>", "<out>"}},
        {Act::move, State::addedWhileKept,
         "failed: Copied to <out> and checked. Album: what was added to it after it was copied stays; the rest "
         "went.",
         {"<item>", "<second>", "<out>"}},
        {Act::move, State::replacedWhileKept,
         "failed: Copied to <out> and checked. Album: a.bin changed after it was copied, so it stays; the rest "
         "went.",
         {"<item>", "<second>", "<out>"}},
        {Act::zipThenDelete, State::editedWhileKept,
         "failed: Archived to <out>/Site <day>.zip. Site: it changed after it was zipped, so it stays.",
         {"<item>", "<out>"}},
        {Act::zipThenDelete, State::addedWhileKept,
         "failed: Archived to <out>/Site <day>.zip. Site: what was added to it after it was zipped stays; the "
         "rest went.",
         {"<item>", "<out>"}},
        {Act::zipThenDelete, State::replacedWhileKept,
         "failed: Archived to <out>/Site <day>.zip. Site: it changed after it was zipped, so it stays.",
         {"<item>", "<out>"}},
        {Act::zipThenDelete, State::editedThroughMapping,
         "failed: Archived to <out>/Site <day>.zip. Site: it changed after it was zipped, so it stays.",
         {"<item>", "<out>"}},
        {Act::move, State::editedThroughMapping,
         "failed: Copied to <out> and checked. Album: a.bin changed after it was copied, so it stays; the rest "
         "went.",
         {"<item>", "<second>", "<out>"}},
        // What was read is not what would go.
        {Act::zipThenDelete, State::savedOverWhileRead,
         "failed: Archived to <out>/Site <day>.zip. Site: it changed after it was zipped, so it stays.",
         {"<item>", "<out>"}},
        {Act::zipThenDelete, State::appendedWhileRead,
         "failed: Archived to <out>/Site <day>.zip. Site: it changed after it was zipped, so it stays.",
         {"<item>", "<out>"}},
        // What holds no data (Git's monitor keeps a socket in .git) is left out of the zip and goes
        // with the project.
        {Act::zip, State::deviceInside, "ok: Archived to <out>/Site <day>.zip. Done.",
         {"<item>", "<trash>", "<out>"}},
        {Act::zipThenDelete, State::deviceInside, "ok: Archived to <out>/Site <day>.zip. Done.",
         {"<item>", "<out>"}},
        {Act::remove, State::movedOutDuringWalk, "failed: moved at one", {"<item>", "<aside>"},
         "the folder above the one about to go"},
        {Act::remove, State::movedOutDuringWalk, "failed: moved at one", {"<item>", "<aside>"},
         "a folder two levels above the one about to go"},
        // Its path too long to be told by the system, the folder about to go is dozens of levels below
        // the one moved out, far above the folders the walk holds open.
        {Act::remove, State::movedOutDuringWalk, "failed: moved at one", {"<item>", "<aside>"},
         "a folder far above, in a tree too deep for its path"},
        // Same device, same inode number, same name: born later, it is another file.
        {Act::putBackHome, State::inodeReused, "failed: app: no longer in the Trash.", {}},
        // Back at its place as recorded: it is back, not gone from the Trash.
        {Act::putBackHome, State::putBackStopped, "ok: restored 1", {}},
        {Act::putBackDisk, State::putBackStopped, "ok: restored 1", {}},
        {Act::copy, State::sparseInside, "ok: copied to <out>/Album", {"<out>"}},
        // Removing one name gave the other a new change time: the clean's own doing, not the user's.
        {Act::move, State::twoNames, "ok: Copied to <out> and checked. Done.", {"<item>", "<second>", "<out>"}},
        {Act::move, State::editedThroughOtherName,
         "failed: Copied to <out> and checked. Album: a.bin changed after it was copied, so it stays; the rest "
         "went. · b.mov: it changed after it was copied, so it stays.",
         {"<item>", "<second>", "<out>"}},
    };
    return kRows;
}
// clang-format on

std::string said(bool ok, const std::string& message) {
    return (ok ? "ok: " : "failed: ") + message;
}

std::string said(const CleanOutcome& out) {
    return said(out.ok, out.message);
}

Finding findingOf(Section section, std::vector<std::string> paths, CleanAction::Kind kind,
                  const std::string& id = "known:app") {
    return Finding(id, section, "", "Item", "", std::move(paths), 0, Safety::safe, kind);
}

// How many entries lie below the folder `fd` holds, at any depth, looked at through handles.
std::size_t entriesBelowHeld(int fd) {
    std::size_t count = 0;
    for (const std::string& name : Files::listAt(fd).names) {
        ++count;
        const platform::UniqueFd inner(
            ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inner) count += entriesBelowHeld(inner.get());
    }
    return count;
}

std::size_t entriesBelow(const std::string& folder) {
    const platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd ? entriesBelowHeld(fd.get()) : 0;
}

uid_t ownerUid(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A file mapped shared, one byte of it written at once through the mapping (as it is, so the page is
// written before anything reads the file), and written again to `edit` on a thread of its own once
// `asked` appears, which `done` then tells.
class MappedEdit {
  public:
    MappedEdit(const std::string& path, std::size_t at, char edit, std::string asked, std::string done)
        : asked_(std::move(asked)), done_(std::move(done)) {
        const platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || std::size_t(st.st_size) <= at) return;
        void* map = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (map == MAP_FAILED) return;
        bytes_ = static_cast<volatile char*>(map);
        size_ = std::size_t(st.st_size);
        bytes_[at] = bytes_[at];
        waiter_ = std::thread([this, at, edit] {
            while (!stop_) {
                if (exists(asked_)) {
                    bytes_[at] = edit;
                    ::close(::open(done_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~MappedEdit() {
        stop_ = true;
        if (waiter_.joinable()) waiter_.join();
        if (bytes_) ::munmap(const_cast<char*>(bytes_), size_);
    }
    MappedEdit(const MappedEdit&) = delete;
    MappedEdit& operator=(const MappedEdit&) = delete;

    bool mapped() const { return bytes_ != nullptr; }

  private:
    std::string asked_, done_;
    volatile char* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::atomic<bool> stop_ = false;
    std::thread waiter_;
};

// One row's fixture: a home, the system folders and the fake pkexec (CleanFixture), the item of the
// act with the state in place, and a folder of someone else's elsewhere that the links point at.
class Scene {
  public:
    explicit Scene(const Row& row) : row_(row) {
        victim = fx.tree.dir("elsewhere/keep");
        fx.tree.file("elsewhere/keep/precious.txt", "keep");
        base();
        arrange();
    }
    ~Scene() {
        // Mounts first: the tree's removal would empty them.
        for (const std::string& at : {mountAfter, mountAt, disk})
            if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
        // What a deep tree left is too deep for the fixture to clear.
        if (row_.state != State::deep && keptAside == 0) return;
        for (const std::string& left :
             {item, to, aside, trash + "/" + std::string(Paths::lastComponent(item))}) {
            if (left.empty() || !exists(left)) continue;
            const platform::UniqueFd parent(
                ::open(std::string(Paths::parent(left)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            Removal::remove(parent.get(), std::string(Paths::lastComponent(left)));
        }
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    CleanFixture fx;
    std::string victim;         // someone else's folder that links point at
    std::string item;           // the finding's item, the bundle, or the place Put Back returns to
    std::string second;         // the second item of a move
    std::string third;          // and a third one, when it has one
    std::string trash;          // the Trash the act uses
    std::string to;             // the bundle's name in the Trash, for the hand-over
    std::string out;            // the archive folder or the destination
    std::string way;            // the folder on the way that the state replaces
    std::string aside;          // where the other user put what they swapped away
    std::string disk;           // a disk of the volumes folder, mounted
    std::string mountAt;        // a mount inside the item
    std::string mountAfter;     // where that mount is once the act is done
    std::string taken;          // what had the name the act goes to, which must stay as it was
    std::string changed;        // a file the user changed while the item was kept
    std::string changedTo;      // and what it holds then
    std::string sparse;         // a sparse file of the item
    std::string movedAway;      // where the folder the walk was about to remove is once moved out
    std::size_t keptAside = 0;  // how many entries were below `aside` right after it moved there
    CleanRecord::Item record;   // what a Trash move recorded, for Put Back
    std::function<int(int, const std::string&, int, const std::string&)> rename = platform::renameNoReplace;
    Removal::BeforeFolderGoes beforeFolderGoes;
    std::unique_ptr<MappedEdit> mapping;
    std::unique_ptr<Removal::ScopedAfterContentRead> afterRead;

    // Fills in the names of a row's text.
    std::string filled(std::string text) const {
        const std::pair<std::string, std::string> names[] = {
            {"<item>", item},
            {"<second>", second},
            {"<trash>", trash},
            {"<out>", out},
            {"<way>", way},
            {"<aside>", aside},
            {"<day>", Dates::local(Date::now(), "%Y-%m-%d")}};
        for (const auto& [name, value] : names)
            for (std::size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, name.size(), value);
        return text;
    }

    // What stays out of the listing: the row's changes and the fake tools' logs.
    std::vector<std::string> leftOut() const {
        std::vector<std::string> left = {fx.tree.path("bin")};
        for (const std::string& change : row_.changes) left.push_back(filled(change));
        return left;
    }

    Trash::Places places() const {
        Trash::Places p;
        p.home = row_.state == State::noHome ? fx.tree.path("gone") : fx.home;
        const std::vector<MountedVolume> disks =
            disk.empty() ? std::vector<MountedVolume>{}
                         : std::vector<MountedVolume>{MountedVolume{disk, "Disk", 0, 0, VolumeKind::external,
                                                                    "", true, false, std::nullopt}};
        p.volumes = [disks] { return disks; };
        p.rename = rename;
        return p;
    }

    // Runs the act and tells what it said.
    std::string perform() const {
        switch (row_.act) {
            case Act::empty:
                return said(Cleaner::run(findingOf(Section::caches, {item}, CleanAction::deleteContents),
                                         false, std::nullopt, std::nullopt));
            case Act::remove: {
                if (!beforeFolderGoes)
                    return said(Cleaner::run(findingOf(Section::caches, {item}, CleanAction::delete_), false,
                                             std::nullopt, std::nullopt));
                // The removal's walk with its moment before a folder goes: the walk of the cleaner's
                // removal and emptying, and of the helper's removal.
                const platform::UniqueFd parent(
                    ::open(std::string(Paths::parent(item)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                const Removal::Outcome gone = Removal::remove(
                    parent.get(), std::string(Paths::lastComponent(item)), std::nullopt, beforeFolderGoes);
                if (gone.moved) return said(false, "moved at " + gone.where);
                return said(gone.ok(),
                            gone.ok() ? "gone" : platform::errorText(gone.error) + " at " + gone.where);
            }
            case Act::trashHome:
                if (row_.state != State::swapped)
                    return said(Cleaner::run(findingOf(Section::caches, {item}, CleanAction::trash), false,
                                             std::nullopt, std::nullopt));
                [[fallthrough]];  // the Trash move itself, with its rename as the moment in between
            case Act::trashDisk: {
                const Trash::Result moved = Trash::move(item, places());
                return said(moved.ok(), moved.ok() ? "moved to " + moved.to : moved.problem);
            }
            case Act::putBackHome:
            case Act::putBackDisk: {
                const Restorer::Result back = Restorer::putBack(record, places());
                std::string problems;
                for (const std::string& problem : back.problems)
                    problems += (problems.empty() ? "" : " · ") + problem;
                return said(back.problems.empty(),
                            back.problems.empty() ? "restored " + std::to_string(back.restored) : problems);
            }
            case Act::zip:
            case Act::zipThenDelete:
                return said(Cleaner::run(findingOf(Section::git, {item}, CleanAction::trash, "git:" + item),
                                         row_.act == Act::zipThenDelete, out, std::nullopt));
            case Act::copy: {
                const Mover::Result copied = Mover::copy(item, out, 0);
                if (const auto* problem = std::get_if<Mover::Problem>(&copied))
                    return said(false, problem->message);
                return said(true, "copied to " + std::get<std::string>(copied));
            }
            case Act::move: {
                std::vector<std::string> paths = {item, second};
                if (!third.empty()) paths.push_back(third);
                return said(Cleaner::run(findingOf(Section::largeFiles, paths, CleanAction::trash), true,
                                         std::nullopt, out));
            }
            case Act::helperRemove: {
                const std::vector<CleanOutcome> outcomes =
                    Admin::clean({Finding("system:cache", Section::system, "", "Cache", "", {item}, 0,
                                          Safety::careful, CleanAction::adminDelete)},
                                 {}, false);
                return outcomes.size() == 1 ? said(outcomes[0])
                                            : "outcomes: " + std::to_string(outcomes.size());
            }
            case Act::helperTrash: {
                const std::vector<CleanOutcome> outcomes = Admin::clean(
                    {}, {findingOf(Section::applications, {item}, CleanAction::trash, "app")}, false);
                return outcomes.size() == 1 ? said(outcomes[0])
                                            : "outcomes: " + std::to_string(outcomes.size());
            }
            case Act::handOver: {
                const AdminHelper::Status status = AdminHelper::moveToTrash(item, to, kNobody, kNobody);
                return said(status.ok(), status.ok() ? "done" : AdminHelper::reason(status, to));
            }
        }
        return "no act";
    }

  private:
    const Row& row_;

    // The act's item and places before any state.
    void base() {
        switch (row_.act) {
            case Act::empty:
            case Act::remove:
            case Act::trashHome:
            case Act::putBackHome:
                item = cache("home/Library/Caches/app");
                trash = fx.tree.dir("home/.Trash");
                break;
            case Act::trashDisk:
            case Act::putBackDisk:
                disk = fx.tree.dir("Volumes/Disk");
                if (!MountNamespace::tmpfs(disk, 0, "16m")) MountNamespace::refuse();
                item = cache("Volumes/Disk/photos/app");
                // As the system keeps it: open to every user, each user's folder their own.
                ::mkdir((disk + "/.Trashes").c_str(), 0);
                ::chmod((disk + "/.Trashes").c_str(), 01333);
                trash = disk + "/.Trashes/" + std::to_string(::getuid());
                break;
            case Act::zip:
            case Act::zipThenDelete:
                item = fx.tree.dir("home/Projects/Site");
                fx.tree.file("home/Projects/Site/index.html", "<p>");
                out = fx.tree.dir("home/Archives/Brimvale");
                trash = fx.tree.dir("home/.Trash");
                break;
            case Act::copy:
            case Act::move:
                item = fx.tree.dir("home/Movies/Album");
                fx.tree.file("home/Movies/Album/a.bin", "a");
                fx.tree.file("home/Movies/Album/sub/b.bin", "b");
                second = fx.tree.file("home/Movies/b.mov", "frames");
                out = fx.tree.dir("disk/Backup");
                break;
            case Act::helperRemove:
                item = cache("Library/Caches/com.example");
                break;
            case Act::helperTrash:
            case Act::handOver:
                item = fx.tree.dir("Applications/Foo.app");
                fx.tree.file("Applications/Foo.app/Contents/Info.plist", "plist");
                trash = fx.tree.dir("home/.Trash");
                to = trash + "/Foo.app";
                if (row_.act == Act::handOver) ::chown(trash.c_str(), kNobody, kNobody);
                break;
        }
        for (const std::string& folder : {trash, out})
            if (!folder.empty()) ::chmod(folder.c_str(), 0700);
        if (row_.act == Act::helperRemove || row_.act == Act::helperTrash) fx.pkexec(Dialog::approved);
    }

    // A cache folder: files, and two folders of files.
    std::string cache(const std::string& relative) {
        fx.tree.file(relative + "/a.bin", "a");
        fx.tree.file(relative + "/one/x", "x");
        fx.tree.file(relative + "/two/y", "y");
        return fx.tree.path(relative);
    }

    // Moves `folder` to `real` and puts a link to it in its place.
    void linkInstead(const std::string& folder, const std::string& real) {
        ASSERT_EQ(::rename(folder.c_str(), real.c_str()), 0) << folder;
        ASSERT_EQ(::symlink(real.c_str(), folder.c_str()), 0) << folder;
    }

    // The other user's swap for a fake tool: `folder` moved to `aside`, a link to the victim instead.
    std::string swapScript(const std::string& folder) const {
        return "/bin/mv \"" + folder + "\" '" + aside + "' && /bin/ln -s '" + victim + "' \"" + folder + "\"";
    }

    void trashFirst() {
        Trash::Places p = places();
        p.home = fx.home;  // the item went to the Trash while there was a home folder
        const Trash::Result moved = Trash::move(item, p);
        ASSERT_TRUE(moved.ok()) << moved.problem;
        record.moved = {Moved{item, moved.to, moved.identity}};
    }

    void arrange() {
        if (putsBack(row_.act) && row_.state != State::mountInside) trashFirst();
        switch (row_.state) {
            case State::linkAtItem:
                std::filesystem::remove_all(item);
                ASSERT_EQ(::symlink(victim.c_str(), item.c_str()), 0);
                break;
            case State::linkOnTheWay:
                way = std::string(Paths::parent(row_.act == Act::zip || row_.act == Act::copy ? out : item));
                if (row_.act == Act::helperTrash) way = fx.applications;
                linkInstead(way, onDisk(row_.act) ? disk + "/real" : fx.tree.path("elsewhere/real"));
                break;
            case State::swapped:
                swap();
                break;
            case State::mountInside:
                mountAt = item + "/disk";
                ASSERT_EQ(::mkdir(mountAt.c_str(), 0755), 0);
                if (!MountNamespace::tmpfs(mountAt)) MountNamespace::refuse();
                fx.tree.file(mountAt.substr(fx.tree.root().size() + 1) + "/data.bin", "d");
                mountAfter = mountAt;
                if (row_.act == Act::trashHome || row_.act == Act::trashDisk)
                    mountAfter = trash + "/app/disk";
                if (row_.act == Act::zip) mountAfter = trash + "/Site/disk";
                if (row_.act == Act::handOver) mountAfter = to + "/disk";
                if (putsBack(row_.act)) {
                    trashFirst();
                    mountAt = record.moved.at(0).to + "/disk";
                }
                break;
            case State::otherOwner:
                otherOwner();
                break;
            case State::deep:
                ASSERT_TRUE(makeChain(item, kDepth, "d"));
                break;
            case State::dotDot:
                dotted();
                break;
            case State::noHome:
                // Nothing keeps "nobody" out but the act itself: the whole fixture is theirs.
                ::chmod(fx.tree.root().c_str(), 0755);
                ::lchown(fx.tree.root().c_str(), kNobody, kNobody);
                for (const auto& entry : std::filesystem::recursive_directory_iterator(fx.tree.root()))
                    ::lchown(entry.path().c_str(), kNobody, kNobody);
                break;
            case State::notFolderOnTheWay:
                way = wayOf();
                ASSERT_EQ(
                    ::rename(way.c_str(),
                             (onDisk(row_.act) ? disk + "/real" : fx.tree.path("elsewhere/real")).c_str()),
                    0)
                    << way;
                fx.tree.file(way.substr(fx.tree.root().size() + 1), "a file");
                break;
            case State::nameTaken:
                nameTaken();
                break;
            case State::wayOfAnotherUser:
            case State::wayOpenToOthers:
                notAloneOnTheWay();
                break;
            case State::deviceInside: {
                // In a bundle, or in a project's Git folder; device nodes only where they can be made.
                const bool project = row_.act == Act::zip || row_.act == Act::zipThenDelete;
                const std::string in = item + (project ? "/.git" : "/Contents");
                ::mkdir(in.c_str(), 0755);
                if (!project || ::geteuid() == 0) {
                    // /dev/mem's numbers, and a disk's.
                    ASSERT_EQ(::mknod((in + "/mem").c_str(), S_IFCHR | 0600, ::makedev(1, 1)), 0);
                    ASSERT_EQ(::mknod((in + "/disk").c_str(), S_IFBLK | 0600, ::makedev(8, 0)), 0);
                }
                ASSERT_TRUE(makeSpecial(Special::fifo, in + "/pipe"));
                ASSERT_TRUE(
                    makeSpecial(Special::socket, in + (project ? "/fsmonitor--daemon.ipc" : "/socket")));
                break;
            }
            case State::hardLinkInside:
                ASSERT_EQ(::link((victim + "/precious.txt").c_str(), (item + "/Contents/secret").c_str()), 0);
                ASSERT_EQ(::chmod((item + "/Contents").c_str(), 0700), 0);
                break;
            case State::editedWhileKept:
            case State::addedWhileKept:
            case State::replacedWhileKept:
                changeWhileKept();
                break;
            case State::editedThroughMapping:
                editThroughMapping();
                break;
            case State::savedOverWhileRead:
            case State::appendedWhileRead:
                changeWhileRead();
                break;
            case State::movedOutDuringWalk:
                moveOutDuringWalk();
                break;
            case State::inodeReused:
                reuseInode();
                break;
            case State::putBackStopped:
                ASSERT_EQ(::rename(record.moved.at(0).to.c_str(), item.c_str()), 0);
                break;
            case State::sparseInside:
                sparse = item + "/disk.img";
                ASSERT_TRUE(makeSparse(sparse));
                break;
            case State::twoNames:
            case State::editedThroughOtherName:
                ::unlink(second.c_str());
                ASSERT_EQ(::link((item + "/a.bin").c_str(), second.c_str()), 0);
                if (row_.state == State::editedThroughOtherName) {
                    // Through the second name, once it is copied.
                    changed = item + "/a.bin";
                    changedTo = "atoday\n";
                    fx.tree.script("bin/cp",
                                   "case \"$5\" in */b.mov) /bin/cp \"$@\" || exit $?; echo today >> '" +
                                       second + "';; *) exec /bin/cp \"$@\";; esac");
                }
                break;
        }
    }

    // The item in the Trash is emptied from it, and a new file there takes its name and, as a file
    // system gives a freed inode number to the next file made, its inode number: where this one did
    // not, the record is made to name the new one's, as if it had. Made until its birth (or what
    // stands for it) differs from the one recorded: a clock that had not moved on yet would make them
    // one file to anyone.
    void reuseInode() {
        const Moved moved = record.moved.at(0);
        ASSERT_TRUE(moved.identity);
        std::filesystem::remove_all(moved.to);
        std::optional<Trash::Seen> seen;
        for (int tries = 0; tries < 1000; ++tries) {
            fx.tree.file(moved.to.substr(fx.tree.root().size() + 1), "someone else's");
            seen = Trash::seenAt(AT_FDCWD, moved.to);
            ASSERT_TRUE(seen);
            const Moved::Identity made = Trash::identity(*seen);
            Moved::Identity recorded = *moved.identity;
            recorded.device = made.device;
            recorded.inode = made.inode;
            if (made != recorded) {
                record.moved.at(0).identity = recorded;
                return;
            }
            ::unlink(moved.to.c_str());
            ::usleep(1000);
        }
        FAIL() << "every file made had the birth recorded";
    }

    // A file of kSparseLength bytes with data at each of kSparseData, holes between.
    static bool makeSparse(const std::string& path) {
        const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd || ::ftruncate(fd.get(), kSparseLength) != 0) return false;
        for (const off_t at : kSparseData)
            if (::pwrite(fd.get(), "data!", 5, at) != 5) return false;
        return true;
    }

    // A folder on the way of what the act puts somewhere: another user's, or open to all (the
    // user's own here, the user being root). Put Back's old folder was removed and made again so.
    void notAloneOnTheWay() {
        switch (row_.act) {
            case Act::trashHome:
            case Act::helperTrash:
            case Act::handOver:
                way = fx.home;
                break;
            case Act::trashDisk:
                way = disk + "/.Trashes";
                break;
            case Act::putBackHome:
            case Act::putBackDisk:
                way = std::string(Paths::parent(item));
                std::filesystem::remove_all(way);
                ASSERT_EQ(::mkdir(way.c_str(), 0755), 0);
                break;
            case Act::zip:
            case Act::copy:
            case Act::move:
                way = std::string(Paths::parent(out));
                break;
            default:
                FAIL() << "no way for " << actName(row_.act);
        }
        if (row_.state == State::wayOpenToOthers) {
            ASSERT_EQ(::chmod(way.c_str(), 0777), 0);
        } else {
            // Not "nobody", who is the user the hand-over gives to.
            constexpr uid_t kSomeoneElse = 2001;
            ASSERT_EQ(::chown(way.c_str(), kSomeoneElse, kSomeoneElse), 0);
        }
    }

    // The user changes the item while it is kept: a fake tool first on the search path runs the
    // real one (cp for the one copy, or while the second item of a move is copied; zip for a new or
    // replaced file; unzip, testing the zip, for an edit), then changes a file of the item.
    void changeWhileKept() {
        const bool zipped = row_.act == Act::zipThenDelete;
        const std::string file = zipped ? "index.html" : "a.bin";
        changed = item + "/" + (row_.state == State::addedWhileKept ? "new.txt" : file);
        changedTo =
            row_.state == State::editedWhileKept ? (zipped ? "<p>" : "a") + std::string("today\n") : "new\n";
        std::string change = "echo new > '" + changed + "'";
        if (row_.state == State::editedWhileKept) change = "echo today >> '" + changed + "'";
        if (row_.state == State::replacedWhileKept)
            change = "echo new > '" + item + "/n.tmp' && /bin/mv '" + item + "/n.tmp' '" + changed + "'";
        if (zipped) {
            const std::string tool = row_.state == State::editedWhileKept ? "unzip" : "zip";
            fx.tree.script("bin/" + tool, "/usr/bin/" + tool + " \"$@\" || exit $?\n" + change);
        } else if (row_.act == Act::move) {
            fx.tree.script("bin/cp", "case \"$5\" in */b.mov) /bin/cp \"$@\" || exit $?; " + change +
                                         ";; *) exec /bin/cp \"$@\";; esac");
        } else {
            fx.tree.script("bin/cp", "/bin/cp \"$@\" || exit $?\n" + change);
        }
    }

    // The user writes into a file through a shared mapping of it: first before anything of the item
    // is read, then, into the same page, while it is kept, which changes no time: while the zip is
    // tested (the fake unzip runs the real one, then waits for the edit), or, for a move, once the
    // first item's copy was checked, while the second is copied.
    void editThroughMapping() {
        const bool zipped = row_.act == Act::zipThenDelete;
        changed = item + (zipped ? "/index.html" : "/a.bin");
        changedTo = zipped ? "<b>" : "z";
        const std::string asked = fx.tree.path("bin/asked");
        const std::string done = fx.tree.path("bin/done");
        const std::string wait = ": > '" + asked + "'\ni=0; while [ ! -e '" + done +
                                 "' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i + 1)); done";
        if (zipped)
            fx.tree.script("bin/unzip", "/usr/bin/unzip \"$@\" || exit $?\n" + wait);
        else
            fx.tree.script("bin/cp", "case \"$5\" in */b.mov) /bin/cp \"$@\" || exit $?\n" + wait +
                                         ";; *) exec /bin/cp \"$@\";; esac");
        mapping =
            std::make_unique<MappedEdit>(changed, zipped ? 1 : 0, changedTo[zipped ? 1 : 0], asked, done);
        ASSERT_TRUE(mapping->mapped()) << changed;
    }

    // Right after the removal read the project's file to compare it with the zip, the user saves a
    // new version over it, or writes more at its end.
    void changeWhileRead() {
        changed = item + "/index.html";
        const bool saved = row_.state == State::savedOverWhileRead;
        changedTo = saved ? "<p>new\n" : "<p>today\n";
        afterRead =
            std::make_unique<Removal::ScopedAfterContentRead>([this, saved](const std::string& where) {
                if (where != "index.html") return;
                const std::string to = saved ? changed + ".swp" : changed;
                const platform::UniqueFd file(
                    ::open(to.c_str(), O_WRONLY | O_CLOEXEC | (saved ? O_CREAT | O_EXCL : O_APPEND), 0644));
                const std::string bytes = saved ? changedTo : "today\n";
                ASSERT_EQ(::write(file.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
                if (saved) {
                    ASSERT_EQ(::rename(to.c_str(), changed.c_str()), 0);
                }
            });
    }

    // Just before a folder deep in the item goes, emptied, a folder above it is moved elsewhere:
    // the folder right above it, or the one above that.
    void moveOutDuringWalk() {
        aside = fx.tree.path("elsewhere/aside");
        if (row_.variant.ends_with("too deep for its path")) {
            ASSERT_TRUE(makeChain(item + "/one", 40, std::string(190, 'n')));
            movedAway = aside;
            beforeFolderGoes = [this, done = false](const std::string& where) mutable {
                if (done || where.size() < PATH_MAX) return;
                done = true;
                ::rename((item + "/one").c_str(), aside.c_str());
                keptAside = entriesBelow(aside);
            };
            return;
        }
        const bool twoUp = row_.variant.starts_with("a folder two");
        const std::string inner = twoUp ? "one/mid/inner" : "one/inner";
        fx.tree.file(item.substr(fx.tree.root().size() + 1) + "/" + inner + "/f", "f");
        movedAway = aside + inner.substr(3);
        beforeFolderGoes = [this, inner, done = false](const std::string& where) mutable {
            if (done || where != inner) return;
            done = true;
            ::rename((item + "/one").c_str(), aside.c_str());
        };
    }

    // The folder on the way that a state replaces.
    std::string wayOf() const {
        if (row_.act == Act::helperTrash) return fx.applications;
        return std::string(Paths::parent(row_.act == Act::zip || row_.act == Act::copy ? out : item));
    }

    // The path the act is given becomes "<folder>/hop/../<name>": the same item to the eye, but
    // "hop" is a link into the victim's folder, where something of that name lies.
    void dotted() {
        const std::string name(Paths::lastComponent(item));
        fx.tree.dir("elsewhere/keep/deeper");
        fx.tree.file("elsewhere/keep/" + name + "/decoy", "theirs");
        const std::string folder(Paths::parent(item));
        ASSERT_EQ(::symlink((victim + "/deeper").c_str(), (folder + "/hop").c_str()), 0);
        const std::string path = folder + "/hop/../" + name;
        if (putsBack(row_.act))
            record.moved.at(0).from = path;
        else
            item = path;
        if (row_.act == Act::move) second = std::string(Paths::parent(second)) + "/hop/../b.mov";
    }

    void nameTaken() {
        switch (row_.act) {
            case Act::trashHome:
            case Act::trashDisk:
                ::mkdir(trash.c_str(), 0700);
                taken = fx.tree.file(trash.substr(fx.tree.root().size() + 1) + "/app", "mine");
                break;
            case Act::putBackHome:
            case Act::putBackDisk:
                taken = fx.tree.file(item.substr(fx.tree.root().size() + 1), "mine");
                break;
            case Act::zip:
                taken =
                    fx.tree.file(filled("<out>/Site <day>.zip").substr(fx.tree.root().size() + 1), "mine");
                break;
            case Act::copy:
            case Act::move:
                taken = fx.tree.file("disk/Backup/Album/mine.txt", "mine");
                break;
            case Act::helperTrash:
                taken = fx.tree.file("home/.Trash/Foo.app", "mine");
                break;
            case Act::handOver:
                taken = fx.tree.file("home/.Trash/Foo.app", "mine");
                break;
            default:
                FAIL() << "no name to take for " << actName(row_.act);
        }
    }

    void swap() {
        aside = onDisk(row_.act) ? disk + "/aside" : fx.tree.path("elsewhere/aside");
        switch (row_.act) {
            case Act::remove:
                // Just before one of the two folders goes, the other, listed but not yet entered,
                // becomes a link.
                beforeFolderGoes = [this, done = false](const std::string& where) mutable {
                    if (done || (where != "one" && where != "two")) return;
                    done = true;
                    const std::string other = item + (where == "one" ? "/two" : "/one");
                    ::rename(other.c_str(), aside.c_str());
                    ::symlink(victim.c_str(), other.c_str());
                };
                break;
            case Act::trashHome:
            case Act::trashDisk:
            case Act::putBackHome:
            case Act::putBackDisk: {
                // Just before the rename: the item, or the folder Put Back returns into, becomes a link.
                const std::string swapped = putsBack(row_.act) ? std::string(Paths::parent(item)) : item;
                if (putsBack(row_.act)) way = swapped;
                rename = [this, swapped](int from, const std::string& fromName, int into,
                                         const std::string& toName) {
                    ::rename(swapped.c_str(), aside.c_str());
                    ::symlink(victim.c_str(), swapped.c_str());
                    return platform::renameNoReplace(from, fromName, into, toName);
                };
                break;
            }
            case Act::zip:
                // While zip runs, the private work folder becomes a link.
                fx.tree.script("bin/zip", "for w in '" + out + "'/.brimvale-zip-*; do " + swapScript("$w") +
                                              "; done\nexec /usr/bin/zip \"$@\"");
                break;
            case Act::copy:
                fx.tree.script("bin/cp", "for w in '" + out + "'/.brimvale-copy-*; do " + swapScript("$w") +
                                             "; done\nexec /bin/cp \"$@\"");
                break;
            case Act::move:
                if (!row_.variant.empty()) {
                    // While the first item is copied, the folder holding the second becomes a link to
                    // where it went; while the third is copied, the folder is back.
                    second = fx.tree.file("home/Movies/Clips/b.mov", "frames");
                    third = fx.tree.file("home/Movies/c.mov", "more");
                    way = std::string(Paths::parent(second));
                    fx.tree.script("bin/cp", "case \"$5\" in */Album) /bin/mv '" + way + "' '" + aside +
                                                 "' && /bin/ln -s '" + aside + "' '" + way +
                                                 "';; */c.mov) /bin/rm '" + way + "' && /bin/mv '" + aside +
                                                 "' '" + way + "';; esac\nexec /bin/cp \"$@\"");
                    break;
                }
                // The first item was copied and checked; while the second is copied, the first is
                // replaced by new work of the user's, which no copy holds.
                fx.tree.script("bin/cp", "case \"$5\" in */b.mov) /bin/mv '" + item + "' '" + aside +
                                             "' && /bin/mkdir '" + item + "' && echo new > '" + item +
                                             "/new.txt';; esac\nexec /bin/cp \"$@\"");
                break;
            case Act::helperRemove:
                way = std::string(Paths::parent(item));
                fx.pkexec(Dialog::approved, swapScript(way));
                break;
            case Act::helperTrash:
                fx.pkexec(Dialog::approved, swapScript(trash));
                break;
            default:
                FAIL() << "no swap for " << actName(row_.act);
        }
    }

    void otherOwner() {
        switch (row_.act) {
            case Act::empty:
            case Act::remove:
                // The user is "nobody"; a folder of root's inside the item refuses its removal.
                ::chmod(fx.tree.root().c_str(), 0755);
                for (const std::string& mine : {fx.home, fx.home + "/Library", fx.home + "/Library/Caches"})
                    ::chown(mine.c_str(), kNobody, kNobody);
                for (const auto& entry : std::filesystem::recursive_directory_iterator(item))
                    ::lchown(entry.path().c_str(), kNobody, kNobody);
                ::chown(item.c_str(), kNobody, kNobody);
                fx.tree.file(item.substr(fx.tree.root().size() + 1) + "/theirs/data", "root's");
                break;
            case Act::trashHome:
            case Act::helperTrash:
            case Act::putBackHome:
                ::chown(trash.c_str(), kNobody, kNobody);
                break;
            case Act::trashDisk:
                // Made beforehand by another user, open to all.
                ::mkdir(trash.c_str(), 0);
                ::chown(trash.c_str(), kNobody, kNobody);
                ::chmod(trash.c_str(), 0777);
                break;
            case Act::putBackDisk:
                ::chown(trash.c_str(), kNobody, kNobody);
                ::chmod(trash.c_str(), 0777);
                break;
            case Act::zip:
                if (!row_.variant.empty()) {
                    // A folder open to all, root's with the sticky bit as the system keeps them;
                    // what is made in it is this user's alone.
                    ::chmod(fx.tree.root().c_str(), 0755);
                    const std::string shared = fx.tree.dir("shared");
                    ::chmod(shared.c_str(), 01777);
                    out = shared + "/Archives";
                    fx.tree.file("home/Projects/Site/.env", "SECRET=1");
                    ::chmod((item + "/.env").c_str(), 0600);
                    ::chmod(item.c_str(), 0700);
                    break;
                }
                [[fallthrough]];
            case Act::copy:
            case Act::move:
                ::chown(out.c_str(), kNobody, kNobody);
                break;
            case Act::handOver:
                ::chown(trash.c_str(), 0, 0);  // not the Trash of the user it is handed to
                break;
            default:
                FAIL() << "no other owner for " << actName(row_.act);
        }
    }
};

// What the act said, run as the row needs it: in a child as "nobody", in a child allowed 64 open
// files, or here. Nothing when the child cannot be set up so.
std::optional<std::string> run(const Scene& s, const Row& row) {
    const auto act = [&s] { return s.perform(); };
    if (row.state == State::otherOwner && (row.act == Act::empty || row.act == Act::remove))
        return inChild(act, {.user = kNobody});
    if (row.state == State::deep) return inChild(act, {.openFiles = 64});
    if (row.state == State::noHome) {
        // "nobody" has no home folder to fall back on, so the one named that is gone is the only one.
        const std::string gone = s.fx.tree.path("gone");
        return inChild(
            [&] {
                ::setenv("HOME", gone.c_str(), 1);
                return s.perform();
            },
            {.user = kNobody});
    }
    return act();
}

void check(const Row& row) {
    SCOPED_TRACE(std::string(actName(row.act)) + ", " + stateName(row.state) + " " + row.variant);
    // Only root gives a folder to another user.
    if ((row.state == State::otherOwner || row.state == State::noHome || row.act == Act::handOver ||
         row.state == State::wayOfAnotherUser) &&
        ::geteuid() != 0)
        return;
    Scene s(row);
    if (::testing::Test::HasFatalFailure()) return;
    const Listing before = test::listing(s.fx.tree.root(), s.leftOut());
    const Listing mountBefore = s.mountAt.empty() ? Listing{} : test::listing(s.mountAt);

    const std::optional<std::string> said = run(s, row);
    if (!said) {
        ADD_FAILURE() << "the child for this row cannot be set up here";
        return;
    }
    const std::string expected = s.filled(row.said);
    if (expected.ends_with("*"))
        EXPECT_TRUE(said->starts_with(expected.substr(0, expected.size() - 1))) << *said;
    else
        EXPECT_EQ(*said, expected);
    EXPECT_EQ(test::listing(s.fx.tree.root(), s.leftOut()), before);
    EXPECT_EQ(Files::read(s.victim + "/precious.txt"), "keep");

    if (!s.mountAt.empty()) {
        EXPECT_EQ(test::listing(s.mountAfter), mountBefore) << "the other mount";
        EXPECT_FALSE(mountBefore.empty());
    }
    if ((row.act == Act::zip || row.act == Act::copy) && row.state == State::swapped) {
        // The work folder the other user moved away holds nothing of the act's any more.
        EXPECT_EQ(Files::list(s.aside), std::vector<std::string>{});
    }
    if ((row.act == Act::trashHome || row.act == Act::trashDisk) && row.state == State::swapped) {
        EXPECT_TRUE(isLink(s.trash + "/app"));  // what had the name went, as itself
    }
    if (row.act == Act::zip && !row.variant.empty()) {
        // Another user reads neither the zip nor the folder made for it.
        const std::string zip = s.filled("<out>/Site <day>.zip");
        EXPECT_TRUE(exists(zip));
        const std::optional<std::string> read = test::asNobody([&] {
            const platform::UniqueFd file(::open(zip.c_str(), O_RDONLY | O_CLOEXEC));
            const platform::UniqueFd folder(::open(s.out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            return std::string(file ? "the zip is readable " : "") + (folder ? "its folder is readable" : "");
        });
        ASSERT_TRUE(read) << "cannot switch to an unprivileged user here";
        EXPECT_EQ(*read, "");
    }
    if (row.act == Act::move && row.state == State::swapped) {
        // What no copy holds stays.
        if (row.variant.empty()) {
            EXPECT_EQ(Files::read(s.item + "/new.txt"), "new\n");
        } else {
            EXPECT_EQ(Files::read(s.way + "/b.mov"), "frames");
        }
    }
    if (row.state == State::deep && said->starts_with("failed")) {
        EXPECT_TRUE(exists(s.item + "/d/d/f"));  // the tree is where it was
    }
    if (row.act == Act::handOver && row.state == State::deep) {
        EXPECT_EQ(chainNotOwnedBy(s.to, kDepth, "d", kNobody), "");
    }
    if (!s.taken.empty()) {
        EXPECT_EQ(Files::read(s.taken), "mine") << "what had the name";
    }
    if (!s.changed.empty()) {
        EXPECT_EQ(Files::read(s.changed), s.changedTo) << "the user's change";
        // What was kept went, unless the act only keeps.
        const std::string kept = s.item + (row.act == Act::zipThenDelete ? "/index.html" : "/sub/b.bin");
        if (kept != s.changed) {
            EXPECT_EQ(exists(kept), row.act == Act::copy) << kept;
        }
    }
    if (!s.movedAway.empty()) {
        // Nothing more of it was removed once it had moved, not even the emptied folder.
        EXPECT_TRUE(exists(s.movedAway));
        if (s.keptAside != 0) {
            EXPECT_EQ(entriesBelow(s.aside), s.keptAside);
        }
    }
    if (row.state == State::inodeReused) {
        EXPECT_FALSE(Restorer::canPutBack(s.record, s.fx.home));  // nor is it offered
    }
    if (!s.sparse.empty()) {
        // The copy that passed its check holds the data where it was, at the same length.
        const platform::UniqueFd copy(::open(s.filled("<out>/Album/disk.img").c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        ASSERT_TRUE(copy && ::fstat(copy.get(), &st) == 0);
        EXPECT_EQ(st.st_size, kSparseLength);
        for (const off_t at : kSparseData) {
            char data[5] = {};
            EXPECT_EQ(::pread(copy.get(), data, 5, at), 5);
            EXPECT_EQ(std::string(data, 5), "data!") << at;
        }
    }
    if (row.act == Act::copy && row.state == State::dotDot) {
        EXPECT_EQ(Files::read(s.filled("<out>/Album/a.bin")), "a");  // the item named, not the decoy
    }
    if (row.act == Act::handOver && row.state == State::linkAtItem) {
        EXPECT_TRUE(isLink(s.to));
    }
    if (row.state == State::deviceInside && (row.act == Act::zip || row.act == Act::zipThenDelete)) {
        EXPECT_EQ(zipEntries(s.filled("<out>/Site <day>.zip")),
                  (std::vector<std::string>{"Site/", "Site/.git/", "Site/index.html"}));
        EXPECT_FALSE(exists(s.item));
    }
    if (row.act == Act::handOver && row.state == State::deviceInside) {
        EXPECT_TRUE(said->ends_with(" is a device, pipe or socket, so it stays the administrator's."))
            << *said;
        // The nodes stay root's; the rest is the user's.
        const auto owner = [&s](const char* name) {
            struct stat st {};
            return ::lstat((s.to + "/Contents/" + name).c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
        };
        for (const char* node : {"mem", "disk", "pipe", "socket"}) EXPECT_EQ(owner(node), 0u) << node;
        EXPECT_EQ(owner("Info.plist"), kNobody);
    }
    if (row.act == Act::handOver && (row.state == State::deviceInside || row.state == State::hardLinkInside ||
                                     row.state == State::mountInside)) {
        // Every folder that holds what stays root's stays root's: nothing of it is in the user's reach.
        EXPECT_EQ(ownerUid(s.to), 0u);
        if (row.state != State::mountInside) {
            EXPECT_EQ(ownerUid(s.to + "/Contents"), 0u);
        }
    }
    if (row.state == State::hardLinkInside) {
        const std::optional<std::string> read =
            test::asNobody([&] { return Files::read(s.to + "/Contents/secret").value_or(""); });
        ASSERT_TRUE(read) << "cannot switch to an unprivileged user here";
        EXPECT_EQ(*read, "");
        EXPECT_EQ(ownerUid(s.victim + "/precious.txt"), 0u);
    }
}

// The rows that need no mount, here.
TEST(HostileStates, EveryActAgainstEveryState) {
    for (const Row& row : rows())
        if (!mounts(row)) check(row);
}

// The rows that mount, in a mount namespace of the test's own.
TEST(HostileStates, RowsThatMount) {
    if (auto skip = MountNamespace::expectPassedInside("HostileStates.InsideTheNamespace"))
        GTEST_SKIP() << *skip;
}

// Run by the test above inside its mount namespace, with the fixtures on a tmpfs of their own, where
// deep trees go quickly; skips anywhere else.
TEST(HostileStates, InsideTheNamespace) {
    if (!MountNamespace::inside()) GTEST_SKIP() << "runs only inside its mount namespace";
    const MountNamespace::TmpfsTemporaries temporaries("256m");
    for (const Row& row : rows())
        if (mounts(row)) check(row);
}

}  // namespace hostile
}  // namespace
