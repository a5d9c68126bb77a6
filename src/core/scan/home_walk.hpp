#pragma once

#include <string>
#include <vector>

#include "scan/parallel.hpp"
#include "scan/size_index.hpp"
#include "scan/walk.hpp"

namespace brimvale {

class ScanProgress;

struct HomeWalkResult {
    std::vector<FileHit> large;
    std::vector<Artifact> artifacts;
    std::vector<Artifact> repos;
    std::vector<Artifact> projects;
};

// How the units are walked: on `threads` threads that also share out the folders inside a large
// unit, or, with one thread, one unit after another through walkTree (the reference the parallel
// walk equals). `splitAll` hands off every sub-folder that can be, to check the joins.
struct HomeWalkPlan {
    unsigned threads = metadataThreads();
    bool splitAll = false;
};

// Measures the whole home folder once: cuts it into units (the children of home, of Library and of
// its large folders), walks them in parallel (threads left without a unit take sub-folders inside
// the large ones), stores every unit's and split point's total in the index and returns what the
// walks found, in unit order, with the large files lying loose in the split folders among them in
// listing order. Only the home folder's device counts (as du -x); the rules' mount points, split
// folders and units among them, are left out without being asked. A hard-linked file counts once
// (the index's hard-link set): where it lies loose in a split folder, else in the first unit in
// unit order that holds it, as if the units had been walked one after another.
HomeWalkResult walkHome(const std::string& home, const WalkRules& rules, SizeIndex& index,
                        ScanProgress& progress);
HomeWalkResult walkHome(const std::string& home, const WalkRules& rules, SizeIndex& index,
                        ScanProgress& progress, const HomeWalkPlan& plan);

}  // namespace brimvale
