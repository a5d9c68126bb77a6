#pragma once

// Removing an item below a held folder, the one way both the cleaner and the administrator's helper
// do it: every name is opened relative to its held folder without following a link, nothing is
// entered that lies on another mount than the folder holding the item (a disk image, a share or a
// bind mount inside it is left whole, with everything on it), and only "no such file" on the
// item's own name means that it is already gone. A folder of the item that leaves its place while
// it is being removed (renamed or moved, at any depth) is left alone from then on and fails the
// removal: what is in it is no longer what was to go.

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_ops.hpp"

namespace brimvale {
class KeptRecord;
}

namespace brimvale::Removal {

// What kept an item, or a part of it, from going.
struct Outcome {
    int error = 0;         // the first errno that was not "no such file"; 0 when the item is gone
    std::string where;     // the part it concerns, relative to the item ("" for the item itself)
    bool mounted = false;  // `where` is the root of another mount, left whole
    bool moved = false;    // `where` left its place while it was being removed, and stays
    bool changed = false;  // something of a kept item is not as recorded, or new, and stays
    // With `changed`, or where some of it went and some could not, what of the item stayed, by why:
    // entries not as recorded (an edit, a file saved over), folders that hold something not
    // recorded, and entries that could not go for another reason (an immutable file, a mount point),
    // with the errno of the first of those and whether it is a mount point; and whether some of the
    // item went. `where` is the first entry not as recorded, else the first folder with something
    // new, else the first that could not go.
    struct Places {
        std::size_t count = 0;
        std::string first;  // relative to the item
    };
    Places altered{};
    Places added{};
    Places failed{};
    int failedError = 0;
    bool failedMounted = false;
    bool someWent = false;
    bool ok() const { return error == 0; }
};

// Called between emptying a folder and removing it, with the folder's place relative to the item:
// where a test swaps a name at that moment.
using BeforeFolderGoes = std::function<void(const std::string& where)>;

// Asked before each step: whether what the caller holds the item in is still where it was. A "no"
// stops the removal as a move of the item itself.
using StillInPlace = std::function<bool()>;

// Removes the entry `name` of the held folder `parent`, with everything in it, at any depth on a
// bounded number of descriptors (see FolderStack). When modes refused some of it (EACCES, and only
// for a process that modes can refuse), it tries once more with every real folder on the way given
// its owner's full rights, through that folder's own handle; a folder that stays gets its mode back.
// With `expected`, the item goes only while it is still that item.
Outcome remove(int parent, const std::string& name,
               const std::optional<platform::FileId>& expected = std::nullopt,
               const BeforeFolderGoes& beforeFolderGoes = {}, const StillInPlace& stillInPlace = {});

// Files with other names that a removal unlinked a name of, by device and inode, and the change time
// that gave them: another name of such a file is not taken for changed by that. One clean shares it
// across the paths of its finding.
using Unlinked = std::map<std::pair<dev_t, ino_t>, struct timespec>;

// Removes only what of the item is still as `kept` recorded it: an entry that changed, was replaced
// or is not in the record stays, with the folders that hold it, and the outcome says `changed`.
// `unlinked`: what removals before this one changed, added to by this one.
Outcome removeKept(int parent, const std::string& name, const KeptRecord& kept,
                   const BeforeFolderGoes& beforeFolderGoes = {}, Unlinked* unlinked = nullptr);

// Called with the place of a file of a kept item (relative to the item) right after its content was
// read for the check before it goes, and before it is looked at again: where a test changes the file
// at that moment. For the scope, on every thread; not for production use.
class ScopedAfterContentRead {
  public:
    using Hook = std::function<void(const std::string& where)>;
    explicit ScopedAfterContentRead(Hook hook);
    ~ScopedAfterContentRead();
    ScopedAfterContentRead(const ScopedAfterContentRead&) = delete;
    ScopedAfterContentRead& operator=(const ScopedAfterContentRead&) = delete;

  private:
    Hook hook_;
    const Hook* saved_;
};

// The problem text of an item a part of which left its place while it was being removed (`where`
// relative to the item, "" for the item itself); `shown` is the item's path.
std::string movedProblem(const std::string& shown, const std::string& where);

// A folder held open for emptying, when it is a real folder on its parent's mount.
struct Entered {
    platform::UniqueFd fd;
    int error = 0;
    bool mounted = false;  // it is a mount point
};
Entered enter(int parent, const std::string& name);

// The problem text of an item left because another file system is mounted at `where` inside it
// (`where` relative to the item, "" for the item itself); `shown` is the item's path.
std::string mountProblem(const std::string& shown, const std::string& where);

}  // namespace brimvale::Removal
