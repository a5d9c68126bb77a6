#pragma once

// Which mounts answer, for one scan. A path outside the home walk may lie on a mount whose server
// went away (a network share, a FUSE file system whose daemon stopped), where the first stat, open
// or listing waits for ever. Before such a path is touched, every mount it passes through is asked
// once, on a thread of its own within the bounded probe, what the reads will ask: the attributes of
// its root and a listing of it. A path on one that did not answer is not read, and the mount is
// remembered for the scan's notes.

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/mounted_volumes.hpp"

namespace brimvale::platform {

class MountGate {
  public:
    // What is asked of a mount point; it may never return.
    using Question = std::function<void(const std::string& mountPoint)>;

    // The mounts of the calling thread's table, each asked for its root's attributes and listing,
    // within the door's probe time.
    MountGate();
    // Given mount points (absolute, as the table spells them) and question, for tests.
    MountGate(std::vector<std::string> mountPoints, Question question, double seconds = kProbeTimeout);
    // What every mount is asked: the attributes of its root, then the first entries of its listing.
    static void askAsReadsWill(const std::string& mountPoint);
    MountGate(const MountGate&) = delete;
    MountGate& operator=(const MountGate&) = delete;

    // The mount that did not answer on the way to `path`, or none when it may be read. The way is
    // the path's own, one component at a time, with each symbolic link on it followed (as opening
    // the path would) and each component looked at only once the mount holding it has answered. A
    // relative path, or one that ends early (a component missing), needs no mount beyond those.
    std::optional<std::string> silentMount(const std::string& path);
    bool answers(const std::string& path) { return !silentMount(path).has_value(); }

    // Asks each of `mountPoints` not asked yet, all at once: a mount left alone by every read (the
    // walk passes it by) is still named when it does not answer.
    void ask(const std::vector<std::string>& mountPoints);
    // The mount point holding `path` as it is spelled (no link followed): the longest one it lies
    // at or below, or "/" when none does.
    std::string mountHolding(const std::string& path) const;

    // The mount points that did not answer, sorted.
    std::vector<std::string> silent() const;
    // The mount points strictly below `folder`, spelled from `folder` (see `mountPointsBelow`).
    std::vector<std::string> mountPointsBelow(const std::string& folder) const;

  private:
    // Asks a mount point once; later and concurrent callers get the same answer.
    bool answered(const std::string& mountPoint);

    bool isMountPoint(const std::string& path) const;

    std::vector<std::string> mountPoints_;  // sorted
    Question question_;
    double seconds_;
    mutable std::mutex lock_;  // guards asked_ and silent_
    std::map<std::string, std::shared_future<bool>> asked_;
    std::set<std::string> silent_;
};

}  // namespace brimvale::platform
