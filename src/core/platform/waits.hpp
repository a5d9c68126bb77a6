#pragma once

// How a wait on a disk is seen from outside the thread that waits. A call such as opening a folder
// may send a disk several requests, each waited for in turn; between two of them the thread wakes.
// So a thread that woke since it was last looked at was answered, however many requests its one
// call still has to go: silence is counted per request, not per call. A thread ready to run waits
// on no disk at all, only for a processor.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace brimvale::platform::Waits {

struct Look {
    std::uint64_t sleeps = 0;  // how often it has gone to sleep (its voluntary context switches)
    bool runnable = false;     // running, or ready to run
};

// How the thread `thread` of process `process` is now; nothing when that cannot be read. Reads no
// more than one small system file.
std::optional<Look> look(pid_t process, pid_t thread);

// The threads of this process that work on one wait together (a read, and the threads it started).
class Threads {
  public:
    // The calling thread works for `threads` while it lives; for none, when null.
    class Member {
      public:
        explicit Member(Threads* threads);
        ~Member();
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

      private:
        Threads* const threads_;
        const pid_t self_;
    };

    // Whether one of them was answered since the last look (it woke, or is done with its share), or
    // is ready to run. Work none has joined yet has asked nothing either.
    bool answeredSince();

  private:
    std::mutex lock_;
    std::vector<pid_t> ids_;
    std::uint64_t done_ = 0;
    std::optional<std::uint64_t> seen_;  // sleeps and shares done at the last look
    bool joined_ = false;
};

}  // namespace brimvale::platform::Waits
