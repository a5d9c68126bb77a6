#include "scan/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fts.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/door.hpp"
#include "scan/artifact_kinds.hpp"
#include "scan/inode_set.hpp"
#include "scan/progress.hpp"
#include "util/first_failure.hpp"
#include "util/paths.hpp"
#include "util/shortage.hpp"
#include "util/sizes.hpp"

namespace brimvale {

namespace {

// Files between two additions to the progress counter (and two looks at the cancel flag).
constexpr std::int64_t kReportEvery = 8192;

// No folder descriptor at hand: a traversal that knows entries by their paths only.
constexpr int kByPath = -1;

inline std::int64_t allocated(const struct stat& st) {
    return Sizes::ofBlocks(st.st_blocks);
}

struct Piece;

// A contribution to a piece's folders that is not known while the piece is walked: a sub-folder
// handed to another thread (its total, once walked), or a hard-linked file whose bytes count only
// at its first sighting in walk order (decided once every piece is done).
struct Slot {
    Piece* child = nullptr;  // none: a hard-linked file
    InodeSet::Key key;
    std::int64_t bytes = 0;
    std::int64_t hit = -1;  // the file's entry in `large`, when it was reported there
    // Where a child's lists go in the piece's own.
    std::size_t largeAt = 0, artifactsAt = 0, reposAt = 0, projectsAt = 0;
};

// A folder's output that still lacks the slots [from, to): the ones made while it was open.
struct Patch {
    enum Target : std::uint8_t { record, artifact, repo, project, total } target;
    std::uint32_t index;
    std::uint32_t from, to;
};

// What one walk gathered, in the walk's order; a walk on one thread leaves no slots.
struct Piece {
    std::vector<std::pair<std::string, DirStat>> records;
    std::vector<FileHit> large;
    std::vector<Artifact> artifacts, repos, projects;
    DirStat total;
    std::vector<Slot> slots;
    std::vector<Patch> patches;
    bool walked = false;     // started: a piece the pool skipped after a cancel was not
    bool cancelled = false;  // stopped early, or holds a folder that did
};

void addTo(DirStat& to, DirStat from) {
    Sizes::addTo(to.bytes, from.bytes);
    to.files += from.files;
}

// Where a walk starts: a root of its own, or a folder handed off by the walk of its parent tree,
// which then starts with the state the walk of the whole tree would have had there.
struct Origin {
    int baseDepth = 0;           // depth of the walk's root
    std::uint8_t childMode = 0;  // a root's own initial child mode; a handed-off folder's parent's
    bool handedOff = false;
    bool inArtifact = false;  // handed off from inside a build folder: nothing below is examined
    bool detect = false;
};

// One open folder of a walk.
struct Frame {
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    bool record = false;
    std::uint8_t childMode = 0;  // levels below this folder that are recorded whatever their depth
    int artifact = -1;           // index into ArtifactKinds::kinds()
    bool git = false;
    bool project = false;
    std::uint32_t firstSlot = 0;      // slots made from here on belong to this folder
    std::optional<std::string> path;  // made only when needed
};

// What a walk makes of the entries it is shown, in the order a physical pre- and post-order walk
// shows them: sizes, records, large files and the folders it recognises. Both traversals below feed
// it the same events, so they differ only in how they read the disk. `path` arguments are callables
// that make the entry's path text; it is asked for only when needed. Without an inode set, hard
// links are left as slots for the caller to settle in walk order.
class Collector {
  public:
    Collector(const Origin& origin, const WalkRules& rules, InodeSet* inodes, ScanProgress* progress,
              Piece& out)
        : origin_(origin),
          rules_(rules),
          inodes_(inodes),
          progress_(progress),
          out_(out),
          rootFrames_(origin.handedOff ? 1 : 2),
          nesting_(origin.inArtifact ? 1 : 0) {
        stack_.reserve(64);
    }

    // Shows `visit` each entry below the root from now on.
    void showTo(const EntryVisitor* visit) { visit_ = visit; }

    // A folder in pre-order, `level` below the walk root; `at` is the open folder that holds it, or
    // kByPath. False when its contents are to be skipped; it is still counted with its own blocks
    // and left through leave().
    template <class PathFn>
    bool enter(int level, const char* name, const struct stat& st, PathFn&& path, int at = kByPath) {
        if (visit_ && (level > 0 || origin_.handedOff)) (*visit_)(path(), st);
        const int depth = origin_.baseDepth + level;
        Frame f;
        f.bytes = allocated(st);
        f.firstSlot = static_cast<std::uint32_t>(out_.slots.size());
        if (level == 0 && !origin_.handedOff) {
            f.record = true;
            f.childMode = origin_.childMode;
        } else {
            f.record = rules_.recordDepth >= depth;
            const std::uint8_t above = stack_.empty() ? origin_.childMode : stack_.back().childMode;
            if (above > 0) {
                f.record = true;
                f.childMode = above - 1;
            }
        }
        bool descend = true;
        if (depth <= rules_.lookupDepth) {
            f.path = path();
            if (rules_.skip.count(*f.path)) descend = false;
            if (rules_.watch.count(*f.path)) f.record = true;
            if (rules_.grandchildrenWatch.count(*f.path)) {
                f.childMode = 2;
            } else if (rules_.childrenWatch.count(*f.path)) {
                f.childMode = std::max<std::uint8_t>(f.childMode, 1);
            }
        }
        if (origin_.detect && nesting_ == 0 && (level >= 1 || origin_.handedOff)) {
            if (std::strcmp(name, ".git") == 0) {
                f.git = true;
                if (!f.path) f.path = path();
                // The working folder of a repository is always recorded.
                if (!stack_.empty()) stack_.back().record = true;
            } else if (auto kind = ArtifactKinds::match(name)) {
                std::string here = f.path ? std::move(*f.path) : path();
                const ArtifactKinds::Kind& k = ArtifactKinds::kinds()[*kind];
                // Through the descriptor where there is one: a path may be too long to look up. Beside
                // a mount point the names are looked up by path, each checked against the mounts.
                const bool nearMount = !rules_.mounts.empty() && rules_.mounts.within(Paths::parent(here));
                if (nearMount       ? ArtifactKinds::confirm(k, here, rules_.mounts)
                    : at == kByPath ? ArtifactKinds::confirm(k, here)
                                    : ArtifactKinds::confirm(k, at, name)) {
                    f.artifact = *kind;
                    nesting_ = 1;  // nothing inside a build folder is examined
                }
                f.path = std::move(here);
            }
        }
        stack_.push_back(std::move(f));
        return descend;
    }

    // The folder on top of the stack in post-order, or after it could not be read.
    template <class PathFn>
    void leave(PathFn&& path) {
        if (stack_.empty()) return;
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (!f.path && (f.record || f.artifact >= 0 || f.project)) f.path = path();
        const auto slots = static_cast<std::uint32_t>(out_.slots.size());
        auto pending = [&](Patch::Target target, std::size_t index) {
            if (slots > f.firstSlot)
                out_.patches.push_back({target, static_cast<std::uint32_t>(index), f.firstSlot, slots});
        };
        if (f.project) {
            out_.projects.push_back({*f.path, "project", f.bytes});
            pending(Patch::project, out_.projects.size() - 1);
        }
        if (f.artifact >= 0) {
            --nesting_;
            out_.artifacts.push_back({*f.path, ArtifactKinds::kinds()[f.artifact].name, f.bytes});
            pending(Patch::artifact, out_.artifacts.size() - 1);
        }
        if (f.git) {
            out_.repos.push_back({*f.path, ".git", f.bytes});
            pending(Patch::repo, out_.repos.size() - 1);
        }
        if (f.record) {
            out_.records.emplace_back(std::move(*f.path), DirStat{f.bytes, f.files});
            pending(Patch::record, out_.records.size() - 1);
        }
        if (stack_.empty()) pending(Patch::total, 0);
        add(f.bytes, f.files);
    }

    // Any entry that is not a folder: regular file, symbolic link (measured as itself) or other.
    // False when the walk has been cancelled and must stop at once.
    template <class PathFn>
    bool file(const char* name, const struct stat& st, PathFn&& path) {
        if (visit_ && !stack_.empty()) (*visit_)(path(), st);
        std::int64_t bytes = allocated(st);
        std::int64_t counted = bytes;
        const bool regular = S_ISREG(st.st_mode);
        std::int64_t link = -1;
        if (regular && st.st_nlink >= 2) {
            const InodeSet::Key key{static_cast<std::uint64_t>(st.st_dev),
                                    static_cast<std::uint64_t>(st.st_ino)};
            if (!inodes_) {
                // Settled later, in walk order; counted as a file here and now.
                link = static_cast<std::int64_t>(out_.slots.size());
                out_.slots.push_back({nullptr, key, bytes});
                counted = 0;
                if (stack_.empty())
                    out_.patches.push_back({Patch::total, 0, static_cast<std::uint32_t>(link),
                                            static_cast<std::uint32_t>(link + 1)});
            } else if (!inodes_->insert(key)) {
                bytes = counted = 0;  // counted where it was first seen; still a file here
            }
        }
        add(counted, 1);
        if (origin_.detect && nesting_ == 0 && regular && stack_.size() >= rootFrames_ &&
            !stack_.back().project && ProjectMarkers::match(name))
            stack_.back().project = true;
        if (rules_.largeFile > 0 && bytes >= rules_.largeFile) {
            if (link >= 0)
                out_.slots[static_cast<std::size_t>(link)].hit = static_cast<std::int64_t>(out_.large.size());
            out_.large.push_back({path(), bytes, static_cast<std::int64_t>(st.st_size),
                                  static_cast<std::uint64_t>(st.st_ino), Date::fromTimespec(st.st_mtim),
                                  Date::fromTimespec(st.st_atim)});
        }
        if (++sinceReport_ == kReportEvery) {
            if (progress_) {
                progress_->add(sinceReport_);
                if (progress_->isCancelled()) return false;
            }
            sinceReport_ = 0;
        }
        return true;
    }

    // A sub-folder of the open folder that another walk measures: its output goes here.
    void handedOff(Piece* child) {
        out_.slots.push_back({child,
                              {},
                              0,
                              -1,
                              out_.large.size(),
                              out_.artifacts.size(),
                              out_.repos.size(),
                              out_.projects.size()});
    }

    // The state the walk of a folder handed off below the open folder `level` needs.
    std::uint8_t childModeAt(std::size_t level) const { return stack_[level].childMode; }
    bool inArtifactAt(std::size_t level) const {
        if (origin_.inArtifact) return true;
        for (std::size_t i = 0; i <= level; ++i)
            if (stack_[i].artifact >= 0) return true;
        return false;
    }
    const Origin& origin() const { return origin_; }
    const WalkRules& rules() const { return rules_; }

    // The walk reached its end.
    void finish() {
        if (progress_ && sinceReport_ > 0) progress_->add(sinceReport_);
    }

  private:
    void add(std::int64_t bytes, std::int64_t files) {
        if (stack_.empty()) {
            Sizes::addTo(out_.total.bytes, bytes);
            out_.total.files += files;
        } else {
            Sizes::addTo(stack_.back().bytes, bytes);
            stack_.back().files += files;
        }
    }

    const Origin origin_;
    const WalkRules& rules_;
    InodeSet* const inodes_;
    ScanProgress* const progress_;
    Piece& out_;
    const std::size_t rootFrames_;  // frames on the stack while a file lies directly in the root
    std::vector<Frame> stack_;
    std::int64_t sinceReport_ = 0;
    int nesting_ = 0;
    const EntryVisitor* visit_ = nullptr;
};

// Marks an entry of a piece's output as left out: a folder that was still open when its walk
// was cancelled, or a later sighting of a hard-linked file.
constexpr std::int64_t kLeftOut = -1;

// Settles a walked piece in walk order: each hard-linked file counts at its first sighting (the
// set is shared with every walk before it), each handed-off folder adds its settled total, and
// every folder still lacking them gets them. A folder that holds a cancelled piece counts nowhere,
// as a folder still open when a walk is cancelled. Returns the piece's total.
DirStat settle(Piece& piece, InodeSet& inodes) {
    std::vector<DirStat> sums(piece.slots.size() + 1);
    std::vector<std::uint32_t> cancelled(piece.slots.size() + 1);
    for (std::size_t k = 0; k < piece.slots.size(); ++k) {
        Slot& slot = piece.slots[k];
        DirStat value;
        bool stopped = false;
        if (slot.child) {
            value = settle(*slot.child, inodes);
            stopped = slot.child->cancelled;
        } else if (inodes.insert(slot.key)) {
            value.bytes = slot.bytes;
        } else if (slot.hit >= 0) {
            piece.large[static_cast<std::size_t>(slot.hit)].bytes = kLeftOut;  // a later sighting
        }
        sums[k + 1] = {Sizes::add(sums[k].bytes, value.bytes), sums[k].files + value.files};
        cancelled[k + 1] = cancelled[k] + (stopped ? 1 : 0);
    }
    for (const Patch& patch : piece.patches) {
        const bool open = cancelled[patch.to] > cancelled[patch.from];
        const DirStat missing{Sizes::subtract(sums[patch.to].bytes, sums[patch.from].bytes),
                              sums[patch.to].files - sums[patch.from].files};
        auto fix = [&](std::int64_t& bytes) { bytes = open ? kLeftOut : Sizes::add(bytes, missing.bytes); };
        switch (patch.target) {
            case Patch::record:
                fix(piece.records[patch.index].second.bytes);
                piece.records[patch.index].second.files += missing.files;
                break;
            case Patch::artifact:
                fix(piece.artifacts[patch.index].bytes);
                break;
            case Patch::repo:
                fix(piece.repos[patch.index].bytes);
                break;
            case Patch::project:
                fix(piece.projects[patch.index].bytes);
                break;
            case Patch::total:
                if (open) {
                    piece.cancelled = true;
                    piece.total = {};
                } else {
                    addTo(piece.total, missing);
                }
                break;
        }
    }
    if (piece.cancelled) piece.total = {};
    return piece.total;
}

template <class T>
void moveRange(std::vector<T>& into, std::vector<T>& from, std::size_t& at, std::size_t to) {
    for (; at < to; ++at)
        if (from[at].bytes != kLeftOut) into.push_back(std::move(from[at]));
}

// Appends a settled piece's output to `out`, each handed-off folder's where the walk met it.
void stitch(Piece& piece, UnitOutput& out) {
    std::size_t large = 0, artifacts = 0, repos = 0, projects = 0;
    for (Slot& slot : piece.slots) {
        if (!slot.child) continue;
        moveRange(out.large, piece.large, large, slot.largeAt);
        moveRange(out.artifacts, piece.artifacts, artifacts, slot.artifactsAt);
        moveRange(out.repos, piece.repos, repos, slot.reposAt);
        moveRange(out.projects, piece.projects, projects, slot.projectsAt);
        stitch(*slot.child, out);
    }
    moveRange(out.large, piece.large, large, piece.large.size());
    moveRange(out.artifacts, piece.artifacts, artifacts, piece.artifacts.size());
    moveRange(out.repos, piece.repos, repos, piece.repos.size());
    moveRange(out.projects, piece.projects, projects, piece.projects.size());
    for (auto& [path, stat] : piece.records)
        if (stat.bytes != kLeftOut) out.records.insert_or_assign(std::move(path), stat);
}

UnitOutput output(Piece& piece, InodeSet& inodes) {
    UnitOutput out;
    out.total = settle(piece, inodes);
    stitch(piece, out);
    return out;
}

class Pool;

// Folders for some thread of the pool to walk, one after another: sibling folders handed off
// together, or one root.
struct Job {
    struct Folder {
        std::string root;
        Piece* piece = nullptr;
    };
    std::vector<Folder> folders;
    std::size_t next = 0;  // folders before this one have been started
    Origin origin;
    // How to reach the folders' parent (handed-off folders): the unit's root, then the names below
    // it; `above` holds the identity of each of these folders, the unit's root first.
    std::string unitRoot;
    std::vector<std::string> trail;
    std::vector<std::pair<dev_t, ino_t>> above;
    int parentFd = -1;   // the parent, opened by the thread that runs the job; closed when it ends
    dev_t rootDev = 0;   // the unit's device (handed-off folders)
    int generation = 0;  // hand-offs between the unit's root and these
    bool skipWhenCancelled = true;
};

// Threads that walk the jobs given to them, and take sub-folders off each other's walks when
// they have nothing else to do.
class Pool {
  public:
    Pool(const WalkRules& rules, ScanProgress* progress, unsigned threads, bool splitAll)
        : rules(rules), progress(progress), splitAll(splitAll), threads_(std::max(1u, threads)) {}

    const WalkRules& rules;
    ScanProgress* const progress;
    const bool splitAll;  // hand off every sub-folder that can be: for checking the stitching
    std::function<void(const std::string& folder)> beforeFolder;

    std::vector<Piece*> newPieces(std::size_t count) {
        std::vector<Piece*> made;
        made.reserve(count);
        std::lock_guard g(lock_);
        for (std::size_t i = 0; i < count; ++i) made.push_back(&pieces_.emplace_back());
        return made;
    }

    void submit(Job job) {
        std::lock_guard g(lock_);
        queue_.push_back(std::move(job));
        updateHunger();
        wake_.notify_one();
    }

    // True when some thread is waiting for work that is not there.
    bool hungry() const { return splitAll || hungry_.load(std::memory_order_relaxed); }

    // Runs every job, and the ones they hand off, to the end. The first exception of any thread
    // drops the jobs not started yet and is thrown here once every thread has stopped.
    void run();

  private:
    void updateHunger() { hungry_.store(idle_ > queue_.size(), std::memory_order_relaxed); }
    void work();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::deque<Piece> pieces_;
    const unsigned threads_;
    unsigned idle_ = 0;
    unsigned running_ = 0;
    std::atomic<bool> hungry_{false};
    FirstFailure failure_;
};

// The physical, same-device, no-chdir walk on descriptors: each folder is opened relative to its
// parent and read whole with getdents64, each entry stat'ed relative to its folder with statx.
// Compared with fts, which lstats every entry by its full path and allocates a record per entry,
// this saves the path lookups and the allocations; entries, order, sizes and paths are the ones fts
// gives (directory order, pre- and post-order folders, cycles and other devices not entered).
// Within a pool, it hands the shallowest folders it has not reached yet to hungry threads.
class DescriptorWalk {
  public:
    DescriptorWalk(const std::string& root, Collector& collector, Pool* pool = nullptr, Job* job = nullptr)
        : root_(root), c_(collector), pool_(pool), job_(job) {}

    ~DescriptorWalk() {
        for (auto& level : levels_)
            if (level.fd >= 0) ::close(level.fd);
    }

    DescriptorWalk(const DescriptorWalk&) = delete;
    DescriptorWalk& operator=(const DescriptorWalk&) = delete;

    // False when the walk was cancelled.
    bool run() {
        if (root_.empty()) return true;  // no such path, as fts_open says
        // A mount point is not asked even whether it is there; nor is anything below one.
        if (c_.rules().mounts.covers(root_)) return finished();
        const bool handedOff = job_ && job_->origin.handedOff;
        // A handed-off folder is opened through its parent, whatever the length of its path.
        const char* name = root_.c_str();
        int at = AT_FDCWD;
        if (handedOff) {
            name += root_.rfind('/') + 1;
            name_ = name;
            at = jobParent();
            if (at < 0) return finished();
        }
        struct stat st {};
        // A handed-off folder may have become the root of a disk mounted since its parent was
        // listed: taken as the system holds it, and that disk asked apart before anything else.
        if (!statEntry(at, name, st, handedOff)) return finished();
        path_ = root_;
        auto here = [this] { return path_; };
        if (!S_ISDIR(st.st_mode)) return c_.file(name, st, here) && finished();
        if (handedOff) {
            if (isAncestor(st)) return finished();
            rootDev_ = job_->rootDev;
            if (st.st_dev != rootDev_ && !c_.rules().mounts.answersAt(path_, st.st_dev)) return finished();
        } else {
            rootDev_ = st.st_dev;
        }
        if (!c_.enter(0, name, st, here, handedOff ? at : kByPath) || st.st_dev != rootDev_ ||
            !push(at, name, st, 0))
            c_.leave(here);

        while (depth_ > 0) {
            // A cancelled scan's walks stop at the next entry, not at the next count of files.
            if (platform::Door::cancelled()) return false;
            if (pool_ && pool_->hungry()) handOff();
            Level& current = levels_[depth_ - 1];
            dirent64* d = next(current);
            if (!d) {
                pop();
                continue;
            }
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            if (current.isMountPoint(name)) continue;
            if (d->d_type == kHandedOff) {
                if (Piece* piece = current.takeHandedOff(reinterpret_cast<char*>(d) - current.buffer.get()))
                    c_.handedOff(piece);
                continue;
            }
            const int dirFd = fdOf(depth_ - 1);
            if (dirFd < 0) {
                levels_[depth_ - 1].next = levels_[depth_ - 1].used;  // the folder is gone
                continue;
            }
            // A folder may be the root of a disk mounted since the table was read: its attributes
            // are taken as the system holds them, without asking that disk.
            const bool maybeFolder = d->d_type == DT_DIR || d->d_type == DT_UNKNOWN;
            if (!statEntry(dirFd, name, st, maybeFolder)) continue;
            // A child's path is its parent's, less one trailing slash (a root given as "/" or
            // "a/"), a slash and its name.
            const std::size_t parentLen = path_.size();
            const std::size_t prefix = parentLen - (path_.back() == '/' ? 1 : 0);
            if (S_ISDIR(st.st_mode)) {
                if (isAncestor(st)) continue;  // a folder that contains itself (a bind mount)
                path_.resize(prefix);
                path_ += '/';
                path_ += name;
                // Another device: the gate asks it first, apart; one that does not answer is left
                // out as a mount point of the table is.
                if (st.st_dev != current.dev && !c_.rules().mounts.answersAt(path_, st.st_dev)) {
                    path_.resize(parentLen);
                    continue;
                }
                const int level = static_cast<int>(depth_);
                // Another device is seen as a folder with its own blocks only.
                if (c_.enter(level, name, st, here, dirFd) && st.st_dev == rootDev_ &&
                    push(dirFd, name, st, prefix + 1))
                    continue;
                c_.leave(here);
                path_.resize(parentLen);
                continue;
            }
            auto entryPath = [&] {
                std::string p;
                p.reserve(prefix + 1 + std::strlen(name));
                p.append(path_, 0, prefix);
                p += '/';
                p += name;
                return p;
            };
            if (!c_.file(name, st, entryPath)) return false;
        }
        return finished();
    }

  private:
    // A directory record whose folder another thread walks.
    static constexpr unsigned char kHandedOff = 0xff;
    // Hand-offs from hand-offs a unit may have: each settles recursively.
    static constexpr int kMaxGenerations = 200;

    // One folder being listed. Levels past the current depth keep their buffers for reuse.
    struct Level {
        int fd = -1;  // closed when too many are open; reopened through the parent on demand
        dev_t dev = 0;
        ino_t ino = 0;
        std::unique_ptr<char[]> buffer;  // the folder's getdents64 records, read whole
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::size_t next = 0;
        std::size_t looked = 0;     // records before this one were looked at for handing off
        std::size_t pathLen = 0;    // path_[0, pathLen) is this folder's path
        std::size_t nameStart = 0;  // and its name starts here (0 for the root: the whole path)
        std::vector<std::pair<std::size_t, Piece*>> handedOff;  // by record offset
        bool holdsMounts = false;             // some of the rules' mount points lie below it
        std::vector<std::string> mountNames;  // those directly in it, never touched

        Piece* takeHandedOff(std::ptrdiff_t offset) {
            for (auto& [at, piece] : handedOff)
                if (at == static_cast<std::size_t>(offset)) return piece;
            return nullptr;
        }

        bool isMountPoint(const char* name) const {
            return holdsMounts && std::find(mountNames.begin(), mountNames.end(), std::string_view(name)) !=
                                      mountNames.end();
        }
    };

    // Open descriptors a walk keeps at most, so that many walks at once leave the process enough;
    // a folder whose descriptor was closed is reopened through its parent when it is needed again.
    static constexpr int kMaxOpen = 16;
    static constexpr std::size_t kFirstBuffer = 32 * 1024;
    static constexpr std::size_t kRecordRoom = 2 * 1024;  // more than the largest record

    bool finished() {
        c_.finish();
        return true;
    }

    // lstat of an entry of a folder, through statx asking only for what the walk reads; fstatat
    // where the kernel (or a sandbox) has no statx.
    // `cached`: as the system holds the attributes, without asking the disk for fresh ones (a
    // network or FUSE disk is then not asked at all).
    static bool statEntry(int at, const char* name, struct stat& st, bool cached = false) {
        platform::Door::progress();  // each entry answered is progress, on a slow disk too
        static std::atomic<bool> noStatx{false};
        if (!noStatx.load(std::memory_order_relaxed)) {
            constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE |
                                       STATX_BLOCKS | STATX_MTIME | STATX_ATIME;
            struct statx sx;
            const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (cached ? AT_STATX_DONT_SYNC : 0);
            if (::statx(at, name, flags, kMask, &sx) == 0) {
                st.st_mode = sx.stx_mode;
                st.st_nlink = sx.stx_nlink;
                st.st_ino = sx.stx_ino;
                st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
                st.st_size = static_cast<off_t>(sx.stx_size);
                st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
                st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
                st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
                return true;
            }
            if (errno != ENOSYS) {
                Shortage::note(errno);
                return false;
            }
            noStatx.store(true, std::memory_order_relaxed);
        }
        if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
        Shortage::note(errno);
        return false;
    }

    static int openFolder(int at, const char* name) {
        // A walk behind the door's watchdog (a measurement outside the home walk) moves on.
        platform::Door::progress();
        return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }

    static bool canHandOff(const dirent64* d) {
        const char* name = d->d_name;
        return d->d_type == DT_DIR &&
               !(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) &&
               std::strcmp(name, ".git") != 0;
    }

    // Gives the later half of the sub-folders that the walk has not reached yet in its shallowest
    // open folder that has any to the pool, as one job; the walk takes their output in their place
    // when it gets there. A ".git" folder stays: the walk that meets it marks its parent.
    void handOff() {
        if (job_ && job_->next < job_->folders.size()) {
            // Folders of this job not started yet lie shallower than anything open here.
            Job later;
            later.origin = job_->origin;
            later.unitRoot = job_->unitRoot;
            later.trail = job_->trail;
            later.above = job_->above;
            later.rootDev = job_->rootDev;
            later.generation = job_->generation;
            later.skipWhenCancelled = job_->skipWhenCancelled;
            const auto cut =
                job_->folders.begin() +
                static_cast<std::ptrdiff_t>(job_->next + (job_->folders.size() - job_->next) / 2);
            later.folders.assign(std::make_move_iterator(cut), std::make_move_iterator(job_->folders.end()));
            job_->folders.erase(cut, job_->folders.end());
            pool_->submit(std::move(later));
            return;
        }
        if (job_ && job_->generation >= kMaxGenerations) return;
        for (std::size_t i = 0; i < depth_; ++i) {
            Level& level = levels_[i];
            std::vector<std::size_t> found;
            for (std::size_t at = std::max(level.looked, level.next); at < level.used;) {
                const auto* d = reinterpret_cast<const dirent64*>(level.buffer.get() + at);
                if (canHandOff(d) && !level.isMountPoint(d->d_name)) found.push_back(at);
                at += d->d_reclen;
            }
            if (found.empty()) {
                level.looked = level.used;
                continue;
            }
            Job job;
            job.origin = c_.origin();
            job.origin.baseDepth += static_cast<int>(i) + 1;
            job.origin.childMode = c_.childModeAt(i);
            job.origin.handedOff = true;
            job.origin.inArtifact = c_.inArtifactAt(i);
            if (job_ && job_->origin.handedOff) {
                job.unitRoot = job_->unitRoot;
                job.trail = job_->trail;
                job.trail.push_back(name_);
                job.above = job_->above;
            } else {
                job.unitRoot = root_;
            }
            for (std::size_t k = 1; k <= i; ++k)
                job.trail.push_back(
                    path_.substr(levels_[k].nameStart, levels_[k].pathLen - levels_[k].nameStart));
            for (std::size_t k = 0; k <= i; ++k) job.above.emplace_back(levels_[k].dev, levels_[k].ino);
            job.rootDev = rootDev_;
            job.generation = job_ ? job_->generation + 1 : 1;
            const std::size_t prefix = level.pathLen - (path_[level.pathLen - 1] == '/' ? 1 : 0);
            const std::size_t first = found.size() / 2;
            const std::vector<Piece*> pieces = pool_->newPieces(found.size() - first);
            for (std::size_t k = first; k < found.size(); ++k) {
                auto* d = reinterpret_cast<dirent64*>(level.buffer.get() + found[k]);
                d->d_type = kHandedOff;
                Job::Folder folder{{}, pieces[k - first]};
                folder.root.reserve(prefix + 1 + std::strlen(d->d_name));
                folder.root.append(path_, 0, prefix);
                folder.root += '/';
                folder.root += d->d_name;
                level.handedOff.emplace_back(found[k], folder.piece);
                job.folders.push_back(std::move(folder));
            }
            level.looked = found.front();
            pool_->submit(std::move(job));
            return;
        }
    }

    // A folder of this walk. Out of descriptors, it closes its own open levels first; walks of
    // one pool wait a little for the others to close some, as they cannot close those.
    int open(int at, const char* name) {
        int fd = openFolder(at, name);
        auto exhausted = [&] { return fd < 0 && (errno == EMFILE || errno == ENFILE); };
        if (exhausted() && shed(at)) fd = openFolder(at, name);
        for (int tries = 0; pool_ && exhausted() && tries < 1000; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            fd = openFolder(at, name);
        }
        // A folder left unread for want of descriptors (or memory) is no unreadable folder.
        if (fd < 0) Shortage::note(errno);
        return fd;
    }

    // Opens and reads a folder that has just been entered; false when it cannot be read (fts's
    // FTS_DNR: the caller leaves it at once).
    bool push(int at, const char* name, const struct stat& st, std::size_t nameStart) {
        const int fd = open(at, name);
        if (fd < 0) return false;
        if (levels_.size() == depth_) levels_.emplace_back();
        Level& level = levels_[depth_];
        level.fd = fd;
        level.dev = st.st_dev;
        level.ino = st.st_ino;
        level.pathLen = path_.size();
        level.nameStart = nameStart;
        level.handedOff.clear();
        // Only the folders on the way to a mount point look for one among their entries.
        const MountPoints& mounts = c_.rules().mounts;
        level.holdsMounts =
            !mounts.empty() && (depth_ == 0 || levels_[depth_ - 1].holdsMounts) && mounts.within(path_);
        level.mountNames = level.holdsMounts ? mounts.namesIn(path_) : std::vector<std::string>{};
        readAll(level);
        ++open_;
        ++depth_;
        trim(depth_ - 1);
        return true;
    }

    void pop() {
        Level& level = levels_[depth_ - 1];
        if (level.fd >= 0) {
            ::close(level.fd);
            level.fd = -1;
            --open_;
        }
        c_.leave([this] { return path_; });
        --depth_;
        if (depth_ > 0) path_.resize(levels_[depth_ - 1].pathLen);
    }

    // The whole listing, so that the descriptor may be closed and reopened without a position.
    // A read error ends the listing where it happened, as a failing readdir does.
    static void readAll(Level& level) {
        level.used = level.next = level.looked = 0;
        if (!level.buffer) {
            level.buffer = std::make_unique_for_overwrite<char[]>(kFirstBuffer);
            level.capacity = kFirstBuffer;
        }
        for (;;) {
            if (level.capacity - level.used < kRecordRoom) {
                auto bigger = std::make_unique_for_overwrite<char[]>(level.capacity * 2);
                std::memcpy(bigger.get(), level.buffer.get(), level.used);
                level.buffer = std::move(bigger);
                level.capacity *= 2;
            }
            const ssize_t n =
                ::getdents64(level.fd, level.buffer.get() + level.used, level.capacity - level.used);
            if (n > 0) {
                level.used += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Shortage::note(errno);
            return;
        }
    }

    static dirent64* next(Level& level) {
        if (level.next >= level.used) return nullptr;
        auto* d = reinterpret_cast<dirent64*>(level.buffer.get() + level.next);
        level.next += d->d_reclen;
        return d;
    }

    bool isAncestor(const struct stat& st) const {
        for (std::size_t i = 0; i < depth_; ++i)
            if (levels_[i].ino == st.st_ino && levels_[i].dev == st.st_dev) return true;
        if (job_)
            for (const auto& [dev, ino] : job_->above)
                if (ino == st.st_ino && dev == st.st_dev) return true;
        return false;
    }

    // The descriptor of levels_[i], reopened through its parent (or the root path) when it was
    // closed; -1 when the folder is no longer the one that was listed.
    int fdOf(std::size_t i) {
        Level& level = levels_[i];
        if (level.fd >= 0) return level.fd;
        int at = AT_FDCWD;
        std::string name = root_;
        if (i > 0) {
            at = fdOf(i - 1);
            if (at < 0) return -1;
            name = path_.substr(level.nameStart, level.pathLen - level.nameStart);
        } else if (job_ && job_->origin.handedOff) {
            at = jobParent();
            if (at < 0) return -1;
            name = name_;
        }
        const int fd = sameFolder(open(at, name.c_str()), level.dev, level.ino);
        if (fd < 0) return -1;
        level.fd = fd;
        ++open_;
        trim(i);
        return fd;
    }

    // The descriptor of the folder that holds the job's folders, opened from the unit's root one
    // name at a time, each folder checked to be the one the handing-off walk listed: no lookup
    // is longer than a name, so any depth works, and a folder swapped for a link since is not
    // followed. No descriptor passes between threads, so a queued job holds none.
    int jobParent() {
        if (job_->parentFd >= 0) return job_->parentFd;
        int at =
            sameFolder(open(AT_FDCWD, job_->unitRoot.c_str()), job_->above[0].first, job_->above[0].second);
        for (std::size_t k = 0; k < job_->trail.size() && at >= 0; ++k) {
            const int below = open(at, job_->trail[k].c_str());
            ::close(at);
            at = sameFolder(below, job_->above[k + 1].first, job_->above[k + 1].second);
        }
        job_->parentFd = at;
        return at;
    }

    // `fd` when it is open on the folder (dev, ino); else closed, and -1.
    static int sameFolder(int fd, dev_t dev, ino_t ino) {
        if (fd < 0) return -1;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino) return fd;
        ::close(fd);
        return -1;
    }

    // Keeps the open descriptors within kMaxOpen, closing the shallowest first (they are needed
    // again only when their next sub-folder is opened).
    void trim(std::size_t keep) {
        for (std::size_t i = 0; i < depth_ && open_ > kMaxOpen; ++i) {
            if (i == keep || levels_[i].fd < 0) continue;
            ::close(levels_[i].fd);
            levels_[i].fd = -1;
            --open_;
        }
    }

    // Out of descriptors: closes every open level but the one given, and the job's parent; true
    // when any was closed.
    bool shed(int keepFd) {
        bool closed = false;
        if (job_ && job_->parentFd >= 0 && job_->parentFd != keepFd) {
            ::close(job_->parentFd);
            job_->parentFd = -1;
            closed = true;
        }
        for (std::size_t i = 0; i < depth_; ++i) {
            if (levels_[i].fd < 0 || levels_[i].fd == keepFd) continue;
            ::close(levels_[i].fd);
            levels_[i].fd = -1;
            --open_;
            closed = true;
        }
        return closed;
    }

    const std::string& root_;
    std::string name_;  // a handed-off root's name in its parent
    Collector& c_;
    Pool* const pool_;
    Job* const job_;
    std::string path_;  // the current folder's path, as fts would give it
    std::vector<Level> levels_;
    std::size_t depth_ = 0;  // levels_[0, depth_) are the open folders, root first
    int open_ = 0;
    dev_t rootDev_ = 0;
};

void Pool::run() {
    std::vector<std::thread> threads;
    threads.reserve(threads_ - 1);
    try {
        // The callbacks run on the walk's threads read through the scan's door.
        for (unsigned t = 1; t < threads_; ++t)
            threads.emplace_back(platform::Door::carry([this] { work(); }));
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there (at least this one) do all the work.
    } catch (const std::bad_alloc&) {
        // No memory for another thread: the same.
    }
    work();
    for (auto& t : threads) t.join();
    failure_.rethrow();
}

void Pool::work() {
    std::unique_lock g(lock_);
    for (;;) {
        if (!queue_.empty()) {
            Job job = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
            updateHunger();
            g.unlock();
            try {
                // The walks may hand the folders not started yet to other threads.
                for (std::size_t i = 0; i < job.folders.size(); ++i) {
                    job.next = i + 1;
                    Piece& piece = *job.folders[i].piece;
                    if ((job.origin.handedOff || job.skipWhenCancelled) &&
                        ((progress && progress->isCancelled()) || platform::Door::cancelled())) {
                        piece.cancelled = true;
                        continue;
                    }
                    piece.walked = true;
                    if (beforeFolder) beforeFolder(job.folders[i].root);
                    Collector collector(job.origin, rules, nullptr, progress, piece);
                    if (!DescriptorWalk(job.folders[i].root, collector, this, &job).run())
                        piece.cancelled = true;
                }
            } catch (...) {
                failure_.keep();
            }
            if (job.parentFd >= 0) ::close(job.parentFd);
            g.lock();
            // A failed walk is thrown away whole: what is queued is not started.
            if (failure_.failed()) queue_.clear();
            --running_;
            if (running_ == 0 && queue_.empty()) wake_.notify_all();
            continue;
        }
        if (running_ == 0) return;
        ++idle_;
        updateHunger();
        wake_.wait(g);
        --idle_;
        updateHunger();
    }
}

}  // namespace

UnitOutput walkTree(const std::string& root, int baseDepth, std::uint8_t initialChildMode,
                    const WalkRules& rules, bool detectArtifacts, InodeSet& inodes, ScanProgress* progress) {
    return walkTreeShowing(root, baseDepth, initialChildMode, rules, detectArtifacts, inodes, progress,
                           nullptr);
}

UnitOutput walkTreeShowing(const std::string& root, int baseDepth, std::uint8_t initialChildMode,
                           const WalkRules& rules, bool detectArtifacts, InodeSet& inodes,
                           ScanProgress* progress, const EntryVisitor& visit) {
    Piece piece;
    Collector collector({baseDepth, initialChildMode, false, false, detectArtifacts}, rules, &inodes,
                        progress, piece);
    if (visit) collector.showTo(&visit);
    DescriptorWalk(root, collector).run();
    return output(piece, inodes);
}

std::vector<std::optional<UnitOutput>> walkTrees(const std::vector<WalkRoot>& roots, const WalkRules& rules,
                                                 InodeSet& inodes, ScanProgress* progress,
                                                 const ParallelWalk& how) {
    Pool pool(rules, progress, how.threads, how.splitAll);
    pool.beforeFolder = how.beforeFolder;
    std::vector<Piece*> pieces;
    pieces.reserve(roots.size());
    for (const WalkRoot& root : roots) {
        Job job;
        job.folders.push_back({root.path, pool.newPieces(1)[0]});
        job.origin = {root.baseDepth, root.childMode, false, false, root.detectArtifacts};
        job.skipWhenCancelled = how.skipWhenCancelled;
        pieces.push_back(job.folders[0].piece);
        pool.submit(std::move(job));
    }
    pool.run();
    std::vector<std::optional<UnitOutput>> outputs(roots.size());
    for (std::size_t i = 0; i < roots.size(); ++i)
        if (pieces[i]->walked) outputs[i] = output(*pieces[i], inodes);
    return outputs;
}

UnitOutput walkTreeParallel(const std::string& root, int baseDepth, std::uint8_t initialChildMode,
                            const WalkRules& rules, bool detectArtifacts, InodeSet& inodes,
                            ScanProgress* progress, unsigned threads, bool splitAll) {
    auto outputs = walkTrees({{root, baseDepth, initialChildMode, detectArtifacts}}, rules, inodes, progress,
                             {threads, splitAll, false});
    return outputs[0] ? std::move(*outputs[0]) : UnitOutput{};
}

UnitOutput walkTreeFts(const std::string& root, int baseDepth, std::uint8_t initialChildMode,
                       const WalkRules& rules, bool detectArtifacts, InodeSet& inodes,
                       ScanProgress* progress) {
    std::string rootCopy = root;
    char* roots[] = {rootCopy.data(), nullptr};
    FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
    if (!fts) return {};
    Piece piece;
    Collector collector({baseDepth, initialChildMode, false, false, detectArtifacts}, rules, &inodes,
                        progress, piece);
    bool cancelled = false;
    constexpr long kMountPoint = 1;  // in fts_number: the entry is left out as the own walk does
    while (FTSENT* e = cancelled ? nullptr : ::fts_read(fts)) {
        auto path = [e] { return std::string(e->fts_path, e->fts_pathlen); };
        if (e->fts_info != FTS_DP && !rules.mounts.empty() && rules.mounts.covers(path())) {
            e->fts_number = kMountPoint;
            if (e->fts_info == FTS_D) ::fts_set(fts, e, FTS_SKIP);
            continue;
        }
        switch (e->fts_info) {
            case FTS_D:
                if (!collector.enter(e->fts_level, e->fts_name, *e->fts_statp, path))
                    ::fts_set(fts, e, FTS_SKIP);
                break;
            case FTS_DP:
            case FTS_DNR:  // arrives once, in place of the post-order visit
                if (e->fts_number != kMountPoint) collector.leave(path);
                break;
            case FTS_F:
            case FTS_SL:
            case FTS_SLNONE:
            case FTS_DEFAULT:
                cancelled = !collector.file(e->fts_name, *e->fts_statp, path);
                break;
            default:  // cycles, dots, errors, entries without stat information
                break;
        }
    }
    ::fts_close(fts);
    if (!cancelled) collector.finish();
    return output(piece, inodes);
}

}  // namespace brimvale
