#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "model/date.hpp"
#include "scan/walk.hpp"
#include "support/temp_tree.hpp"

namespace brimvale::test {

// A home folder in a temporary tree, the scan's size index beside it and a fixed current date.
// Folders whose size is all that matters get it in the index, exactly.
class PersonalHome : public ::testing::Test {
  protected:
    static constexpr Date kNow{1'700'000'000};
    static constexpr std::int64_t kDay = 86'400;

    TempTree tree;
    std::string home = tree.dir("home");
    SizeIndex index;

    std::string at(const std::string& relative) const { return home + "/" + relative; }

    std::string folder(const std::string& relative, std::int64_t bytes) {
        std::string path = tree.dir("home/" + relative);
        index.store(path, {bytes, 1});
        return path;
    }
};

}  // namespace brimvale::test
