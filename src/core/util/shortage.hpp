#pragma once

#include <cstdint>

// What the process ran short of: memory and file descriptors. A failure that a caller turns into
// "nothing there" (a listing left empty, a library's plain error, an exception caught on the way)
// would otherwise make findings vanish without a word; each is counted here, process-wide, so that
// whoever started a piece of work can tell afterwards that part of it was lost.
namespace brimvale::Shortage {

struct Counts {
    std::uint64_t memory = 0;       // allocations that failed
    std::uint64_t descriptors = 0;  // opens refused for lack of descriptors (EMFILE, ENFILE)
};

Counts counts() noexcept;

// Makes operator new count every allocation it cannot make before it throws std::bad_alloc, on
// every thread. Installed once; later calls do nothing.
void watchMemory();

void memoryFailed() noexcept;
void descriptorsFailed() noexcept;
// After a failed system or library call: ENOMEM counts as memory, EMFILE and ENFILE as
// descriptors, anything else not at all.
void note(int error) noexcept;

// Raises the soft limit of open descriptors to the hard one, as tools that open many files do; and
// under a limit of address space, keeps the allocator from reserving a large region for each thread
// that allocates, which would leave no room for the threads' stacks.
void adaptToLimits() noexcept;
// The descriptors this process may still open: the soft limit less those open now (0 when that
// cannot be told, as when none is left to look with).
std::int64_t spareDescriptors() noexcept;
// The bytes of address space this process may still map (as good as unlimited without a limit).
std::int64_t spareAddressSpace() noexcept;
// The address space a new thread takes for its stack.
std::int64_t threadStackBytes() noexcept;

}  // namespace brimvale::Shortage
