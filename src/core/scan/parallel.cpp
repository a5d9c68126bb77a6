#include "scan/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/door.hpp"
#include "util/first_failure.hpp"
#include "util/shortage.hpp"

namespace brimvale {

namespace {

// A walk keeps up to 16 folders open and one more for the folder it was handed off from.
constexpr std::int64_t kDescriptorsPerThread = 17;
// Left for what the loop's caller and the threads beside it open meanwhile.
constexpr std::int64_t kDescriptorsKept = 4;
// Address space left for what the threads build, beyond their stacks.
constexpr std::int64_t kAddressSpaceKept = 32 << 20;

unsigned processorCores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned threadsWithinLimits(unsigned wanted) {
    const std::int64_t byDescriptors =
        (Shortage::spareDescriptors() - kDescriptorsKept) / kDescriptorsPerThread;
    const std::int64_t byAddressSpace =
        (Shortage::spareAddressSpace() - kAddressSpaceKept) / Shortage::threadStackBytes();
    return static_cast<unsigned>(
        std::clamp<std::int64_t>(std::min(byDescriptors, byAddressSpace), 1, wanted));
}

unsigned metadataThreads() {
    return threadsWithinLimits(std::clamp(processorCores() * 2, 4u, 64u));
}

unsigned readerThreads() {
    return threadsWithinLimits(processorCores());
}

void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    threads = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads), count));
    std::atomic<std::size_t> next{0};
    FirstFailure failure;
    auto worker = [&] {
        try {
            for (std::size_t i = next++; i < count; i = next++) body(i);
        } catch (...) {
            failure.keep();
            next = count;  // the other threads stop at their next item
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    try {
        // The scan's threads read through its door.
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(platform::Door::carry(worker));
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there (at least this one) do all the work.
    } catch (const std::bad_alloc&) {
        // No memory for another thread: the same (the scan still learns that memory ran short).
    }
    worker();
    for (auto& t : pool) t.join();
    failure.rethrow();
}

}  // namespace brimvale
