#pragma once

#include <functional>
#include <string>
#include <vector>

#include "scan/walk.hpp"

namespace brimvale {

class ScanProgress;

struct HomeWalkResult {
    std::vector<FileHit> large;
    std::vector<Artifact> artifacts;
    std::vector<Artifact> repos;
    std::vector<Artifact> projects;
};

// Measures the whole home folder once: cuts it into units (the children of home, of Library and of
// its large folders), walks them in parallel sharing the index's hard-link set, stores every unit's
// and split point's total in the index and returns what the walks found, in unit order.
HomeWalkResult walkHome(const std::string& home, const WalkRules& rules, SizeIndex& index,
                        ScanProgress& progress);

// Threads for metadata-bound parallel loops: a cold cache wants more threads than cores.
unsigned metadataThreads();

// Runs body(i) for every i in [0, count) on `threads` threads; returns when all are done.
void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body);

}  // namespace brimvale
