#pragma once

// The one clock of the window's benchmarks, in milliseconds.

#include <chrono>

namespace brimvale::BenchTime {

using Clock = std::chrono::steady_clock;

inline double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double msSince(Clock::time_point start) {
    return msBetween(start, Clock::now());
}

}  // namespace brimvale::BenchTime
