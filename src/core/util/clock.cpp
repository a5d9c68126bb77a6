#include "util/clock.hpp"

#include <chrono>

namespace brimvale {

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace brimvale
