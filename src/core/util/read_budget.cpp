#include "util/read_budget.hpp"

#include <algorithm>
#include <chrono>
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
    const auto fits = [&] { return bytes <= capacity_ - inUse_; };
    const bool granted =
        bytes <= capacity_ &&
        (fits() ||
         (waitSeconds > 0 && freed_.wait_for(held, std::chrono::duration<double>(waitSeconds), fits)));
    if (!granted) {
        ++refused_;
        return Reservation();
    }
    inUse_ += bytes;
    peak_ = std::max(peak_, inUse_);
    return Reservation(this, bytes);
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

}  // namespace brimvale
