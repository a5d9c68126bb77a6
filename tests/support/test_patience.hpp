#pragma once

// For the programs the tests run as processes: with BRIMVALE_TEST_PATIENCE set to P, or to P,R, a
// disk is given up after P seconds without an answer to its first question, and a read after R
// seconds (P when not given), in place of the program's own patience, for tests that only need a
// silent disk to be given up.

#include <cstdlib>

#include "platform/door.hpp"

namespace brimvale::test {

inline void takeTestPatience() {
    const char* patience = std::getenv("BRIMVALE_TEST_PATIENCE");
    if (!patience) return;
    char* rest = nullptr;
    const double probe = std::strtod(patience, &rest);
    platform::Door::setTimes({probe, *rest == ',' ? std::strtod(rest + 1, nullptr) : probe});
}

}  // namespace brimvale::test
