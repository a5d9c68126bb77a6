#include "shell/self_test.hpp"

#include <cstdio>

namespace brimvale::SelfTest {

QCoro::Task<bool> run() {
    std::fputs("brimvale: the self-test is not built yet.\n", stderr);
    co_return false;
}

}  // namespace brimvale::SelfTest
