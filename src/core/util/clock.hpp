#pragma once

namespace brimvale {

// Monotonic seconds, for durations.
double monotonicSeconds();

// Seconds of processor time the calling thread has used: the work a reader did itself, without
// the time it waited on a disk or a lock.
double threadCpuSeconds();

}  // namespace brimvale
