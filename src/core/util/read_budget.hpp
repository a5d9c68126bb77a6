#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace brimvale {

// The memory that readers of other programs' files (property lists, databases) may build at once.
// A reader reserves what its file will cost before it builds anything and gives it back when done,
// so readers running together on many threads, or a hostile file hard-linked into many places and
// read in parallel, cost no more than the account holds. Readers are served in the order they ask
// and wait as long as it takes: each read ends in bounded time, so every wait does too, and a file
// is never unreadable only because others were read at the same time. Only a file whose own cost
// is more than the account holds is refused.
//
// One account serves the whole process (`shared()`): every reservation ends with its read, so the
// account is whole again between scans and needs no reset; a scan's readers draw on it without
// being handed it, and two scans in one process share it as they share the machine's memory. Tests
// that look at the figures make an account of their own and hand it to the reader.
class ReadBudget {
  public:
    // Two readers at the largest a single file may build (see Plist and Database).
    static constexpr std::int64_t kCapacity = 256LL << 20;
    // A reader waits for its turn without a time limit.
    static constexpr double kNoLimit = std::numeric_limits<double>::infinity();

    // Whose reservations those made on a thread are, while a watcher may stop waiting for that
    // thread (the door's watchdog leaves a read that stopped answering behind): what an owner that
    // was written off holds goes back to its accounts at once, so that a reader stuck for good never
    // keeps later ones waiting, and its reservations give nothing back later.
    class Owner;
    // Makes `owner` the owner of the reservations made on this thread while it lives.
    class Owning {
      public:
        explicit Owning(std::shared_ptr<Owner> owner);
        ~Owning();
        Owning(const Owning&) = delete;
        Owning& operator=(const Owning&) = delete;

      private:
        std::shared_ptr<Owner> outer_;
    };
    static std::shared_ptr<Owner> makeOwner();
    static void writeOff(Owner& owner);
    // Called now and then, on the waiting thread, while a reader waits for its turn without a
    // limit: the wait is for memory, not for a disk.
    static void setWhileWaiting(void (*call)());

    class Reservation {
      public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

        // Whether the bytes were granted.
        explicit operator bool() const { return account_ != nullptr; }
        std::int64_t bytes() const { return bytes_; }
        // Gives back all but `bytes` (never waits; a larger figure changes nothing).
        void shrinkTo(std::int64_t bytes);

      private:
        friend class ReadBudget;
        Reservation(ReadBudget* account, std::int64_t bytes) : account_(account), bytes_(bytes) {}
        void release();
        // Gives back `bytes` of this reservation's, unless its owner was written off.
        void giveBack(std::int64_t bytes);

        ReadBudget* account_ = nullptr;
        std::int64_t bytes_ = 0;
        std::shared_ptr<Owner> owner_;
    };

    explicit ReadBudget(std::int64_t capacity = kCapacity) : capacity_(capacity) {}
    ReadBudget(const ReadBudget&) = delete;
    ReadBudget& operator=(const ReadBudget&) = delete;

    // `bytes` from the account once the readers that asked before have theirs and the bytes are
    // free, waiting up to `waitSeconds` for that; a reservation that was not granted (false) when
    // that is more than the account holds at all, or its turn did not come in time. Zero bytes are
    // always granted at once.
    Reservation reserve(std::int64_t bytes, double waitSeconds = kNoLimit);

    std::int64_t capacity() const { return capacity_; }
    std::int64_t inUse() const;
    std::int64_t peak() const;     // the most ever reserved at once
    std::int64_t refused() const;  // reservations not granted

    static ReadBudget& shared();

  private:
    void giveBack(std::int64_t bytes);

    const std::int64_t capacity_;
    mutable std::mutex lock_;  // guards the three figures below
    std::condition_variable freed_;
    std::int64_t inUse_ = 0;
    std::int64_t peak_ = 0;
    std::int64_t refused_ = 0;
    // The readers waiting, by the ticket each drew, in the order they asked.
    std::deque<std::uint64_t> queue_;
    std::uint64_t nextTicket_ = 0;
};

// The work that readers of other programs' databases do in one scan, in SQLite's program steps
// and in seconds of their threads' processor time while connections are open (never the time a
// slow disk took to answer), drawn from one account as they go: each connection has
// limits of its own too, but many hostile files, or one hard-linked into many places, cost no
// more in all than this account holds. A connection that finds it spent ends its statement, and
// one opened after that reads nothing: its file is unreadable.
class ReadWork {
  public:
    // The most one database may take (see Database): many cost no more than one, and a home's
    // real ones take far less together.
    static constexpr std::int64_t kSteps = 1'000'000'000;
    static constexpr double kSeconds = 10;
    // Large databases take longer to read whole (a device backup's manifest of a few hundred
    // megabytes takes seconds): each file buys the account more time in proportion to its own
    // size on the disk, once however many names it has, up to this much in all.
    static constexpr double kMostGranted = 180;

    explicit ReadWork(std::int64_t steps = kSteps, double seconds = kSeconds);
    ReadWork(const ReadWork&) = delete;
    ReadWork& operator=(const ReadWork&) = delete;

    // Takes `steps` and `seconds` from the account; false once it is spent.
    bool spend(std::int64_t steps, double seconds);
    // Adds `seconds` for the file (device, inode), the first time it is named, within kMostGranted
    // for all files together.
    void grant(std::uint64_t device, std::uint64_t inode, double seconds);
    bool spent() const;
    std::int64_t stepsLeft() const;
    double secondsLeft() const;

    // The account of the scan running now (scans at once share one): made by the first scope,
    // kept while one lasts or a connection drawing on it is open. Outside any scope, an account
    // that is never spent: a single read has only its own limits.
    static std::shared_ptr<ReadWork> current();

    class Scope {
      public:
        explicit Scope(std::int64_t steps = kSteps, double seconds = kSeconds);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        std::shared_ptr<ReadWork> account_;
    };

  private:
    std::atomic<std::int64_t> steps_;
    std::atomic<std::int64_t> microseconds_;
    std::mutex grantLock_;  // guards the two below
    std::set<std::pair<std::uint64_t, std::uint64_t>> granted_;
    std::int64_t grantedMicroseconds_ = 0;
};

}  // namespace brimvale
