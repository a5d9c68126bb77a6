#include "platform/window_thread.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace brimvale::platform::WindowThread {

namespace {

// Read at every entry of the file layer, on every thread: one relaxed load when nothing is named.
std::atomic<bool> named{false};
std::atomic<std::thread::id> guarded{};
thread_local int allowed = 0;

}  // namespace

void guard() {
    guarded.store(std::this_thread::get_id());
    named.store(true);
}

void release() {
    named.store(false);
    guarded.store(std::thread::id());
}

void check(const char* entry) {
    if (!named.load(std::memory_order_relaxed) || allowed > 0) return;
    if (guarded.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    std::fprintf(stderr, "brimvale: %s was called on the window's thread, which must never wait on a disk\n",
                 entry);
    std::fflush(stderr);
    std::abort();
}

Allowed::Allowed() {
    ++allowed;
}

Allowed::~Allowed() {
    --allowed;
}

}  // namespace brimvale::platform::WindowThread
