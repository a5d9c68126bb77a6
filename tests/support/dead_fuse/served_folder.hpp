#pragma once

// The FUSE kernel protocol as brimvale_dead_fuse speaks it: replies, the greeting, and a real folder
// served read-only through a mount, as slow as a test wants it.

#include <linux/fuse.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dead_fuse {

// Answers the request `unique` on the mount's descriptor `fd`: `error` (an errno) or `body`.
void reply(int fd, std::uint64_t unique, int error, const void* body = nullptr, std::size_t size = 0);
// Answers the kernel's greeting, taking those of the features `wanted` that it offers.
void greet(int fd, const fuse_in_header& in, const fuse_init_in& init, std::uint32_t wanted = 0);

// How slowly a served folder answers.
struct Pace {
    int delayMs = 0;                   // every reply, as a slow or far disk
    std::uint64_t bytesPerSecond = 0;  // what reads deliver at most, all together; 0: no limit
    int wakeAfterMs = 0;               // the first request and all that come meanwhile, as a disk spinning up
    // Requests answered before the disk stops: every later one is read and never answered, as when
    // a server vanished in the middle of a walk; 0: it never stops.
    std::uint64_t stopsAfter = 0;
};

// A real folder served read-only through a mount: its names, attributes, listings, links, file
// contents and capacities; every change is refused ("read-only file system"). Each request is
// answered on a thread of its own, so that slow requests overlap as on a network disk. The kernel
// keeps no names or attributes: every lookup and stat reaches this server.
class ServedFolder {
  public:
    ServedFolder(int fd, std::string source, Pace pace);
    ServedFolder(const ServedFolder&) = delete;
    ServedFolder& operator=(const ServedFolder&) = delete;

    // Takes one request read from the mount's descriptor.
    void take(std::vector<char> request);

  private:
    struct Entry {
        std::uint64_t ino;
        unsigned type;
        std::string name;
    };
    using Clock = std::chrono::steady_clock;

    void answer(const std::vector<char>& request);
    void wait();
    void throttle(std::size_t bytes);
    std::optional<std::string> pathOf(std::uint64_t node);
    std::uint64_t nodeOf(const std::string& path);
    void listing(const fuse_in_header& in, const fuse_read_in& read);

    const int fd_;
    const Pace pace_;
    std::mutex mutex_;
    std::vector<std::string> paths_;  // of node i + 1; the root is node 1
    std::unordered_map<std::string, std::uint64_t> nodes_;
    std::map<std::uint64_t, std::vector<Entry>> listings_;  // of open folders, by handle
    std::uint64_t lastListing_ = 0;
    std::optional<Clock::time_point> awake_;
    std::uint64_t taken_ = 0;  // requests taken, for `Pace::stopsAfter`
    Clock::time_point readsFree_{};
};

}  // namespace dead_fuse
