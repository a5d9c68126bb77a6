#include "util/read_budget.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace brimvale {

ReadBudget::Reservation::Reservation(Reservation&& other) noexcept
    : account_(std::exchange(other.account_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ReadBudget::Reservation& ReadBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        account_ = std::exchange(other.account_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

ReadBudget::Reservation::~Reservation() {
    release();
}

void ReadBudget::Reservation::release() {
    if (account_) account_->giveBack(bytes_);
    account_ = nullptr;
    bytes_ = 0;
}

void ReadBudget::Reservation::shrinkTo(std::int64_t bytes) {
    if (!account_ || bytes >= bytes_) return;
    const std::int64_t kept = std::max<std::int64_t>(bytes, 0);
    account_->giveBack(bytes_ - kept);
    bytes_ = kept;
}

ReadBudget::Reservation ReadBudget::reserve(std::int64_t bytes, double waitSeconds) {
    bytes = std::max<std::int64_t>(bytes, 0);
    std::unique_lock<std::mutex> held(lock_);
    if (bytes == 0) return Reservation(this, 0);
    if (bytes > capacity_) {
        ++refused_;
        return Reservation();
    }
    const std::uint64_t ticket = nextTicket_++;
    queue_.push_back(ticket);
    const auto turn = [&] { return queue_.front() == ticket && bytes <= capacity_ - inUse_; };
    bool granted = true;
    if (waitSeconds >= kNoLimit)
        freed_.wait(held, turn);
    else
        granted = turn() ||
                  (waitSeconds > 0 && freed_.wait_for(held, std::chrono::duration<double>(waitSeconds), turn));
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    if (granted) {
        inUse_ += bytes;
        peak_ = std::max(peak_, inUse_);
    } else {
        ++refused_;
    }
    held.unlock();
    freed_.notify_all();  // the next in line may be served now
    return granted ? Reservation(this, bytes) : Reservation();
}

void ReadBudget::giveBack(std::int64_t bytes) {
    if (bytes <= 0) return;
    {
        std::lock_guard<std::mutex> held(lock_);
        inUse_ -= bytes;
    }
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
    const std::int64_t added =
        std::min(microsecondsOf(seconds), microsecondsOf(kMostGranted) - grantedMicroseconds_);
    // A spent account stays spent.
    std::int64_t left = microseconds_.load();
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

ReadWork::Scope::Scope(std::int64_t steps, double seconds) {
    const std::lock_guard<std::mutex> held(scopesLock());
    account_ = scanWork().lock();
    if (!account_) {
        account_ = std::make_shared<ReadWork>(steps, seconds);
        scanWork() = account_;
    }
}

ReadWork::Scope::~Scope() {
    const std::lock_guard<std::mutex> held(scopesLock());
    account_.reset();
}

}  // namespace brimvale
