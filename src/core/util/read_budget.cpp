/*
 * Rations what readers use through two kinds of account. ReadBudget lends bytes: reserve queues
 * the caller, and the Reservation it returns gives the bytes back when it is released, which wakes
 * those waiting. A thread's current Owner also records what its reservations hold, so that
 * writeOff can return it early. ReadWork is drawn down by spend and raised only by grant, and
 * scopes that overlap share one account through a weak pointer.
 */
#include "util/read_budget.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace brimvale {

// Its lock settles who returns the bytes: a reservation that lowers the count first returns them
// itself, and otherwise writeOff does, so none go back twice.
class ReadBudget::Owner {
  public:
    // Counts `bytes` of `account`'s as held; false when written off (nothing is counted then).
    bool hold(ReadBudget* account, std::int64_t bytes) {
        std::lock_guard<std::mutex> guard(lock_);
        if (writtenOff_) return false;
        for (auto& [which, held] : held_)
            if (which == account) {
                // A reservation giving back passes a negative figure. An entry that falls to zero
                // stays, so giving back finds it and allocates nothing.
                held += bytes;
                return true;
            }
        held_.emplace_back(account, bytes);
        return true;
    }

    void writeOff() {
        std::lock_guard<std::mutex> guard(lock_);
        if (writtenOff_) return;
        writtenOff_ = true;
        // Takes the account's lock while this owner's is held, so hold must not be called with an
        // account's lock held.
        for (const auto& [account, bytes] : held_) account->giveBack(bytes);
        held_.clear();
    }

  private:
    std::mutex lock_;  // guards what follows
    bool writtenOff_ = false;
    std::vector<std::pair<ReadBudget*, std::int64_t>> held_;
};

namespace {

thread_local std::shared_ptr<ReadBudget::Owner> tOwner;
std::atomic<void (*)()> whileWaiting{nullptr};

}  // namespace

// The previous owner is kept and restored at the end, so scopes nest and must end in reverse order
// on the thread that made them.
ReadBudget::Owning::Owning(std::shared_ptr<Owner> owner) : outer_(std::exchange(tOwner, std::move(owner))) {}

ReadBudget::Owning::~Owning() {
    tOwner = std::move(outer_);
}

std::shared_ptr<ReadBudget::Owner> ReadBudget::makeOwner() {
    return std::make_shared<Owner>();
}

void ReadBudget::writeOff(Owner& owner) {
    owner.writeOff();
}

void ReadBudget::setWhileWaiting(void (*call)()) {
    whileWaiting = call;
}

// The source is left as if not granted, so its destructor gives nothing back.
ReadBudget::Reservation::Reservation(Reservation&& other) noexcept
    : account_(std::exchange(other.account_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      owner_(std::move(other.owner_)) {}

ReadBudget::Reservation& ReadBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        account_ = std::exchange(other.account_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        owner_ = std::move(other.owner_);
    }
    return *this;
}

ReadBudget::Reservation::~Reservation() {
    release();
}

void ReadBudget::Reservation::giveBack(std::int64_t bytes) {
    // An owner's count goes down with what is given back; one written off gives back nothing more.
    if (!owner_ || owner_->hold(account_, -bytes)) account_->giveBack(bytes);
}

void ReadBudget::Reservation::release() {
    if (account_) giveBack(bytes_);
    account_ = nullptr;
    bytes_ = 0;
    owner_.reset();
}

// Shrinking 100 bytes to 30 gives back 70. Shrinking to zero or below gives back all, yet the
// reservation still counts as granted.
void ReadBudget::Reservation::shrinkTo(std::int64_t bytes) {
    if (!account_ || bytes >= bytes_) return;
    const std::int64_t kept = std::max<std::int64_t>(bytes, 0);
    giveBack(bytes_ - kept);
    bytes_ = kept;
}

ReadBudget::Reservation ReadBudget::reserve(std::int64_t bytes, double waitSeconds) {
    bytes = std::max<std::int64_t>(bytes, 0);
    std::unique_lock<std::mutex> held(lock_);
    if (bytes == 0) return Reservation(this, 0);
    // Refused before it queues: it could never be served and would block those behind it.
    if (bytes > capacity_) {
        ++refused_;
        return Reservation();
    }
    const std::uint64_t ticket = nextTicket_++;
    queue_.push_back(ticket);
    // Only the front of the queue is served, so a large request is not overtaken: with 20 of 100
    // bytes free and 50 asked for first, a later request for 10 waits too.
    const auto turn = [&] { return queue_.front() == ticket && bytes <= capacity_ - inUse_; };
    bool granted = true;
    if (waitSeconds >= kNoLimit) {
        // Wakes every 100 ms to make the call, which runs with this account's lock held and so
        // must not use the account.
        while (!freed_.wait_for(held, std::chrono::milliseconds(100), turn))
            if (void (*const call)() = whileWaiting.load()) call();
    } else
        granted = turn() || (waitSeconds > 0 &&
                             freed_.wait_for(held, std::chrono::duration<double>(waitSeconds), turn));
    // A reader that timed out may stand anywhere in the queue; its ticket must go too, or those
    // behind would wait for it forever.
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    if (granted) {
        inUse_ += bytes;
        peak_ = std::max(peak_, inUse_);
    } else {
        ++refused_;
    }
    // Unlocked before the owner is told, because writeOff takes the two locks in the opposite
    // order.
    held.unlock();
    freed_.notify_all();  // the next in line may be served now
    if (!granted) return Reservation();
    Reservation reservation(this, bytes);
    if (tOwner) {
        // Owned only once held: should holding run out of memory, the reservation gives its bytes
        // straight back as it goes, rather than allocating an owner's entry in its destructor.
        const bool held = tOwner->hold(this, bytes);
        // With the owner set, a later release finds it written off and does not return the bytes
        // again.
        reservation.owner_ = tOwner;
        // Written off already: the bytes go back now, and the read goes on uncounted.
        if (!held) giveBack(bytes);
    }
    return reservation;
}

void ReadBudget::giveBack(std::int64_t bytes) {
    if (bytes <= 0) return;
    {
        std::lock_guard<std::mutex> held(lock_);
        inUse_ -= bytes;
    }
    // Wakes all, since only the front of the queue can proceed and a single wake-up might reach
    // another.
    freed_.notify_all();
}

std::int64_t ReadBudget::inUse() const {
    std::lock_guard<std::mutex> held(lock_);
    return inUse_;
}

std::int64_t ReadBudget::peak() const {
    std::lock_guard<std::mutex> held(lock_);
    return peak_;
}

std::int64_t ReadBudget::refused() const {
    std::lock_guard<std::mutex> held(lock_);
    return refused_;
}

ReadBudget& ReadBudget::shared() {
    static ReadBudget account;
    return account;
}

namespace {

// Rounds up, so even a tiny positive time costs one microsecond; NaN and negative times count as
// zero. The cap keeps the product within 64 bits.
std::int64_t microsecondsOf(double seconds) {
    if (!(seconds > 0)) return 0;
    if (seconds >= 9e12) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::ceil(seconds * 1e6));
}

std::mutex& scopesLock() {
    static std::mutex lock;
    return lock;
}
std::weak_ptr<ReadWork>& scanWork() {  // guarded by scopesLock()
    static std::weak_ptr<ReadWork> account;
    return account;
}

}  // namespace

ReadWork::ReadWork(std::int64_t steps, double seconds)
    : steps_(steps), microseconds_(microsecondsOf(seconds)) {}

// An account that reaches exactly zero is spent: taking 10 of 10 steps returns false.
bool ReadWork::spend(std::int64_t steps, double seconds) {
    // Once below zero the figures stay there: what is spent is never given back.
    const std::int64_t stepsAfter = steps_.fetch_sub(std::max<std::int64_t>(steps, 0)) - steps;
    const std::int64_t micro = microsecondsOf(seconds);
    const std::int64_t timeAfter = microseconds_.fetch_sub(micro) - micro;
    return stepsAfter > 0 && timeAfter > 0;
}

void ReadWork::grant(std::uint64_t device, std::uint64_t inode, double seconds) {
    const std::lock_guard<std::mutex> held(grantLock_);
    if (!granted_.emplace(device, inode).second) return;
    // With 170 of the 180 seconds already granted, a file asking for 30 adds 10.
    const std::int64_t added =
        std::min(microsecondsOf(seconds), microsecondsOf(kMostGranted) - grantedMicroseconds_);
    // A spent account stays spent.
    std::int64_t left = microseconds_.load();
    // spend does not take grantLock_, so the exchange retries with the fresh figure and stops if
    // that has reached zero.
    while (added > 0 && left > 0 && !microseconds_.compare_exchange_weak(left, left + added)) {
    }
    if (added > 0 && left > 0) grantedMicroseconds_ += added;
}

bool ReadWork::spent() const {
    return steps_.load() <= 0 || microseconds_.load() <= 0;
}

std::int64_t ReadWork::stepsLeft() const {
    return std::max<std::int64_t>(steps_.load(), 0);
}

double ReadWork::secondsLeft() const {
    return static_cast<double>(std::max<std::int64_t>(microseconds_.load(), 0)) / 1e6;
}

std::shared_ptr<ReadWork> ReadWork::current() {
    {
        const std::lock_guard<std::mutex> held(scopesLock());
        if (std::shared_ptr<ReadWork> account = scanWork().lock()) return account;
    }
    // Never spent: a lifetime of reads would not take its steps or seconds.
    static const std::shared_ptr<ReadWork> unlimited =
        std::make_shared<ReadWork>(std::numeric_limits<std::int64_t>::max() / 2, 1e12);
    return unlimited;
}

// Joins the account still alive, if there is one, and then ignores its own steps and seconds.
ReadWork::Scope::Scope(std::int64_t steps, double seconds) {
    const std::lock_guard<std::mutex> held(scopesLock());
    account_ = scanWork().lock();
    if (!account_) {
        account_ = std::make_shared<ReadWork>(steps, seconds);
        scanWork() = account_;
    }
}

// Drops this scope's share only; while another holder keeps the account, a new scope joins it with
// what is already spent.
ReadWork::Scope::~Scope() {
    const std::lock_guard<std::mutex> held(scopesLock());
    account_.reset();
}

}  // namespace brimvale
