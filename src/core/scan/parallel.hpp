#pragma once

#include <cstddef>
#include <functional>

namespace brimvale {

// `wanted` threads, or as many as the process has room for (never less than one): descriptors for
// each to hold as many as a walk does, and address space for each one's stack.
unsigned threadsWithinLimits(unsigned wanted);
// Threads for metadata-bound parallel loops: a cold cache wants more threads than cores.
unsigned metadataThreads();
// Threads for loops that read files: one for each core.
unsigned readerThreads();

// Runs body(i) for every i in [0, count) on `threads` threads, this one among them, each made here
// by this thread: where one cannot be made, those there do all the items. Returns when all are
// done. The first exception from body, on any thread, leaves the items not started yet and is
// thrown here.
void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body);

}  // namespace brimvale
