#pragma once

#include <string>
#include <vector>

#include "model/finding.hpp"

namespace brimvale::test {

// The findings' ids in their order, for comparing lists at a glance.
inline std::vector<std::string> ids(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const Finding& f : findings) out.push_back(f.id);
    return out;
}

}  // namespace brimvale::test
