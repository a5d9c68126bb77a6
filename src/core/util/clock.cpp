/*
 * Reads the steady clock and the calling thread's processor clock as fractional seconds; a failed
 * processor reading gives 0, not an error.
 */
#include "util/clock.hpp"

#include <time.h>

#include <chrono>

namespace brimvale {

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double threadCpuSeconds() {
    timespec ts{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace brimvale
