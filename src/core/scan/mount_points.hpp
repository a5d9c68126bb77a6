#pragma once

// The mount points a scan never touches and the gate it asks before any read outside the walk:
// the rules by which a mount whose server went away is kept from hanging the scan.

#include <sys/types.h>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/door.hpp"
#include "platform/mount_gate.hpp"

namespace brimvale {

// The mounts of one scan. Mount points that no walk touches: a stat, an open or a listing of a
// mount whose server went away never returns. Each is known by its path alone and taken for another
// device: not counted, not recorded, not entered. And the scan's gate, which every read outside the
// walk asks first: a path on a mount that did not answer its bounded probe is not read. Cheap to
// copy; copies share the gate.
class MountPoints {
  public:
    MountPoints() = default;
    explicit MountPoints(const std::vector<std::string>& paths,
                         std::shared_ptr<platform::MountGate> gate = nullptr);
    // The mount points below `folder`, from the kernel's mount table.
    static MountPoints below(const std::string& folder, std::shared_ptr<platform::MountGate> gate = nullptr);

    bool empty() const { return !paths_ || paths_->empty(); }
    // `path` is one of them, or lies below one.
    bool covers(std::string_view path) const;
    // Some of them lie below `folder`.
    bool within(std::string_view folder) const;
    // The names of those that lie directly in `folder`.
    std::vector<std::string> namesIn(std::string_view folder) const;
    // The entries of `folder` as `Files::list` (or `Files::listSorted`) gives them, without these
    // mount points; none when the folder is, or lies on, one of them, or does not answer. The
    // listing asks the folder alone, never an entry, so a mount whose server went away is not
    // touched.
    std::vector<std::string> list(const std::string& folder, bool sorted = false) const;

    // Whether `path` may be read: every mount on its way answered the gate (always, without one).
    // The one question each reader asks before it opens, examines or lists a path of its own.
    bool answers(const std::string& path) const;
    // Whether the disk of `device`, met by a walk at `folder`, answers: a device the walk changes to
    // is asked by the gate first, a mount the table read at the start did not hold included.
    bool answersAt(const std::string& folder, dev_t device) const;
    // Something is at `path` (a final link followed), asked only once the path answers.
    bool exists(const std::string& path) const;
    // What lstat says of `path`, when it is not at or below one of these mount points and every
    // mount on the way to it answers: one look at the path.
    std::optional<struct stat> lstat(const std::string& path) const;
    // Something is at `path` as itself (a link, dangling or not, counts): `lstat` found it.
    bool reaches(const std::string& path) const { return lstat(path).has_value(); }
    // The entries of `folder` with what lstat says of each (see `Door::entries`), without these
    // mount points, which are not asked; none when the folder is, or lies on, one of them, or does
    // not answer.
    std::vector<platform::Door::Entry> entries(const std::string& folder, bool sorted = false) const;
    // The mounts that did not answer, sorted; none without a gate.
    std::vector<std::string> silent() const;
    // These, the gate, and the mount points below `root` elsewhere (a folder outside the home):
    // what a walk of `root` leaves alone.
    MountPoints forWalkOf(const std::string& root) const;

  private:
    std::shared_ptr<const std::vector<std::string>> paths_;  // standardised, sorted
    std::shared_ptr<platform::MountGate> gate_;
};

}  // namespace brimvale
