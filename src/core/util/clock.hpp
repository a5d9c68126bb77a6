#pragma once

namespace brimvale {

// Monotonic seconds, for durations.
double monotonicSeconds();

}  // namespace brimvale
