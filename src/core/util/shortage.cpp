#include "util/shortage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>

namespace brimvale::Shortage {

namespace {

std::atomic<std::uint64_t> memoryFailures{0};
std::atomic<std::uint64_t> descriptorFailures{0};
std::new_handler previousHandler = nullptr;

// Called by operator new each time it could not allocate. A handler that was there before (one
// that may free memory and let the allocation try again) still has its say.
void countingHandler() {
    memoryFailed();
    if (previousHandler) {
        previousHandler();
        return;
    }
    throw std::bad_alloc();
}

// The entries of /proc/self/fd but the one open to read it, or -1 when it cannot be read. The
// records go to a buffer on the stack: memory may be short too.
std::int64_t openDescriptors() {
    const int fd = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::int64_t count = 0;
    alignas(dirent64) char buffer[8192];
    for (;;) {
        const long n = ::getdents64(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(buffer + at);
            if (d->d_name[0] != '.') ++count;
            at += d->d_reclen;
        }
    }
    ::close(fd);
    return count - 1;
}

}  // namespace

Counts counts() noexcept {
    return {memoryFailures.load(std::memory_order_relaxed),
            descriptorFailures.load(std::memory_order_relaxed)};
}

void watchMemory() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::new_handler before = std::set_new_handler(countingHandler);
        if (before != countingHandler) previousHandler = before;
    });
}

void memoryFailed() noexcept {
    memoryFailures.fetch_add(1, std::memory_order_relaxed);
}

void descriptorsFailed() noexcept {
    descriptorFailures.fetch_add(1, std::memory_order_relaxed);
}

void note(int error) noexcept {
    if (error == ENOMEM) memoryFailed();
    if (error == EMFILE || error == ENFILE) descriptorsFailed();
}

void adaptToLimits() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#ifdef M_ARENA_MAX
    // Each arena of its own reserves 64 MB or more; under a limit they would take the room that
    // thread stacks need, leaving threads that cannot be made.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ::mallopt(M_ARENA_MAX, 1);
#endif
}

std::int64_t spareAddressSpace() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT64_MAX;
    // The first field of statm: the pages mapped now.
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const std::int64_t mapped = std::strtoll(text, nullptr, 10) * ::sysconf(_SC_PAGESIZE);
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(limit.rlim_cur) - mapped);
}

std::int64_t threadStackBytes() noexcept {
    pthread_attr_t attributes;
    std::size_t bytes = 8 << 20;
    if (::pthread_getattr_default_np(&attributes) == 0) {
        ::pthread_attr_getstacksize(&attributes, &bytes);
        ::pthread_attr_destroy(&attributes);
    }
    return static_cast<std::int64_t>(bytes);
}

std::int64_t spareDescriptors() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const std::int64_t open = openDescriptors();
    if (open < 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY) return INT32_MAX;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(limit.rlim_cur) - open);
}

}  // namespace brimvale::Shortage
