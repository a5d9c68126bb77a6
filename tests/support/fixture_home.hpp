#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "scan/size_index.hpp"
#include "support/temp_tree.hpp"

namespace brimvale::test {

// A home folder in a temporary tree with the scan's size index beside it. Real folders come in
// 4 KiB blocks, so the sizes that thresholds turn on are stored in the index exactly.
class FixtureHome : public ::testing::Test {
  protected:
    TempTree tree;
    std::string home = tree.dir("home");
    SizeIndex index;

    std::string at(const std::string& relative) const { return home + "/" + relative; }

    // A folder of the home whose size the index holds.
    std::string folder(const std::string& relative, std::int64_t bytes) {
        std::string path = tree.dir("home/" + relative);
        index.store(path, {bytes, 1});
        return path;
    }
};

}  // namespace brimvale::test
