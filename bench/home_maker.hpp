#pragma once

// Builds a synthetic home folder shaped like a developer's: most entries in one projects folder
// (deep node_modules and target trees, Git repositories), a Library with many small files in
// Caches, Containers and Application Support, hidden tool folders, a few very large files, hard
// links (some across top-level folders, as a pnpm store makes them), symbolic links and sets of
// duplicate files that must be read to be told apart. The same seed and size give the same tree.

#include <cstdint>
#include <string>

#include "scan/walk.hpp"

namespace brimvale::bench {

struct MadeHome {
    long entries = 0;          // files, folders and links made
    std::int64_t written = 0;  // bytes of data written
};

// The home walk's rules as a scan sets them, less the catalog's watch list.
inline WalkRules homeRules() {
    WalkRules rules;
    rules.recordDepth = 3;
    rules.lookupDepth = 3;
    rules.largeFile = 20'000'000;
    return rules;
}

MadeHome makeHome(const std::string& root, long entries, std::uint64_t seed = 20240611);

// Login agents in Library/LaunchAgents, one for every 150 entries (10,000 for a home of 1.5
// million): half of them left by applications since removed, half running a script that is
// there, so that one pane lists thousands of findings in two large groups. Part of `makeHome`;
// called alone, it adds what is missing to a tree made before.
MadeHome addStartupItems(const std::string& root, long entries);

}  // namespace brimvale::bench
