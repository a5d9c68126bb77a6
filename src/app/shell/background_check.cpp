/*
 * Prints one line to standard error and returns exit status 1.
 */
#include "shell/background_check.hpp"

#include <cstdio>

namespace brimvale::BackgroundCheck {

int run() {
    std::fputs("brimvale: the background check is not built yet.\n", stderr);
    return 1;
}

}  // namespace brimvale::BackgroundCheck
