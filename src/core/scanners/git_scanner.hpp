#pragma once

// Git repositories of the home folder: one finding per repository, graded by how long it has been
// untouched and by whether it holds work that exists only on this Mac, and a repacking proposal for
// histories with many loose objects.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "scan/size_index.hpp"
#include "scan/walk.hpp"

namespace brimvale::GitScanner {

// What exists only in the local repository.
struct State {
    int changes = 0;  // changed or untracked entries
    // Some branch is ahead of its upstream or its upstream is gone, or (here or in a repository
    // checked out inside) HEAD or a branch has commits that no remote-tracking ref reaches.
    bool unpushed = false;
    int localOnly = 0;  // branches without an upstream
    bool noRemote = false;
    bool stash = false;   // here or in a repository checked out inside
    bool failed = false;  // Git could not be asked; only `stash` is meaningful then

    bool hasLocalWork() const {
        return noRemote || stash || failed || changes != 0 || unpushed || localOnly != 0;
    }
    std::string summary() const;

    bool operator==(const State&) const = default;
};

using Touched = std::function<Date(const std::string&)>;

// `repos` are the ".git" folders the home walk found (bytes: the folder's size); `touched` tells
// when a working folder was last worked on. Findings in the order of `repos`, each "gitgc:" right
// after its "git:". Never fails.
std::vector<Finding> scan(const std::vector<Artifact>& repos, SizeIndex& index, const Touched& touched);
std::vector<Finding> scan(const std::vector<Artifact>& repos, SizeIndex& index, const Touched& touched,
                          Date now);

// Asks Git about the working folder `path` with read-only, guarded commands (GitGuard). A
// repository that cannot be asked safely (GitGuard::askable) comes back failed, as does a ".git"
// that is not a repository: Git is never left to answer for an enclosing one.
State state(const std::string& path);

// Bytes of loose objects of the working folder `path`, from Git's object count; 0 when unknown.
std::int64_t loose(const std::string& path);

// The sum of the "size" and "size-garbage" lines of `git count-objects -v`, in bytes.
std::int64_t looseBytes(const std::string& countObjectsOutput);

}  // namespace brimvale::GitScanner
