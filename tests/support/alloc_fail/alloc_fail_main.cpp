// brimvale_alloc_fail: the command-line tool with one allocation made to fail, for a test. Once
// the tool starts, every allocation through operator new on any thread is counted, and the N-th
// throws std::bad_alloc, as when memory runs out at that point.
//
//   brimvale_alloc_fail ROOT N [ARGUMENT]...
//
// The system folders are moved below ROOT/system and the tools looked for in ROOT/bin alone, as the
// tests' fixtures do; the home folder is $HOME. The ARGUMENTs go to the tool, whose exit status this
// is. With N = 0 nothing fails, and the last line on standard error is "allocations: K", the number
// the run made. As the tool's own main, it ends the children it left waiting when a signal ends it.
// BRIMVALE_TEST_PATIENCE is taken (see support/test_patience.hpp).

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "platform/first_question.hpp"
#include "support/fixture_system.hpp"
#include "support/test_patience.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<unsigned long long> made{0};
unsigned long long failAt = 0;

// As the library's operator new does when memory has run out: the new-handler has its say (it may
// free memory and return), and without one std::bad_alloc is thrown.
void outOfMemory() {
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
}

void* allocate(std::size_t size, std::size_t alignment) {
    if (counting.load(std::memory_order_relaxed) &&
        made.fetch_add(1, std::memory_order_relaxed) + 1 == failAt)
        outOfMemory();
    if (size == 0) size = 1;
    for (;;) {
        void* p = alignment <= alignof(std::max_align_t)
                      ? std::malloc(size)
                      : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
        if (p) return p;
        outOfMemory();
    }
}

void* allocateOrNull(std::size_t size, std::size_t alignment) noexcept {
    try {
        return allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// Every form, so that all of them count and each block goes back to the allocator it came from.
void* operator new(std::size_t n) {
    return allocate(n, 0);
}
void* operator new[](std::size_t n) {
    return allocate(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocate(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocate(n, std::size_t(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, 0);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, 0);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateOrNull(n, std::size_t(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: brimvale_alloc_fail ROOT N [ARGUMENT]...\n", stderr);
        return 2;
    }
    brimvale::SystemLocations::set(brimvale::test::fixtureSystem(std::string(argv[1])));
    brimvale::platform::FirstQuestion::endChildrenOnSignals();
    brimvale::test::takeTestPatience();
    failAt = std::strtoull(argv[2], nullptr, 10);
    const std::vector<std::string_view> arguments(argv + 2, argv + argc);
    counting = true;
    const int status = brimvale::Cli::run(arguments, STDOUT_FILENO);
    counting = false;
    if (failAt == 0) std::fprintf(stderr, "allocations: %llu\n", made.load());
    return status;
}
