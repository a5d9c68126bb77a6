/*
 * Keeps the file count, stage text and cancel flag of a scan, with a lock around the shared state.
 * Attached parts form a tree: counts are summed up from them and a cancel is passed down. Both
 * work on a copy of the part list, walked once the lock is released, which also keeps each part
 * alive meanwhile.
 */
#include "scan/progress.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

namespace brimvale {

void writeTimingLine(double seconds, const std::string& text, bool indented) {
    std::string line = fmt::format("{}{:6.1f} s  {}\n", indented ? "        " : "", seconds, text);
    const char* p = line.data();
    size_t left = line.size();
    // A write may take only part of the line; a signal repeats the call, any other error drops the
    // rest.
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

ScanProgress::ScanProgress()
    : since_(monotonicSeconds()), timing_(std::getenv("BRIMVALE_TIMING") != nullptr) {}

std::int64_t ScanProgress::files() const {
    std::int64_t n = 0;
    std::vector<std::shared_ptr<ScanProgress>> parts;
    {
        std::lock_guard g(lock_);
        n = files_;
        parts = parts_;
    }
    for (const auto& part : parts) n += part->files();
    return n;
}

void ScanProgress::add(std::int64_t n) {
    std::lock_guard g(lock_);
    files_ += n;
}

std::string ScanProgress::stage() const {
    std::lock_guard g(lock_);
    return stage_;
}

void ScanProgress::setStage(std::string text) {
    std::lock_guard g(lock_);
    const double now = monotonicSeconds();
    if (timing_ && !stage_.empty()) writeTimingLine(now - since_, stage_, false);
    since_ = now;
    stage_ = std::move(text);
}

bool ScanProgress::isCancelled() const {
    std::lock_guard g(lock_);
    return cancelled_;
}

void ScanProgress::cancel() {
    std::vector<std::shared_ptr<ScanProgress>> parts;
    {
        std::lock_guard g(lock_);
        cancelled_ = true;
        parts = parts_;
    }
    for (const auto& part : parts) part->cancel();
}

std::shared_ptr<ScanProgress> ScanProgress::attach() {
    auto part = std::make_shared<ScanProgress>();
    bool cancelled = false;
    {
        // One lock for both steps leaves no gap: a cancel either came before and is passed on
        // below, or comes later and finds the part in the list.
        std::lock_guard g(lock_);
        parts_.push_back(part);
        cancelled = cancelled_;
    }
    if (cancelled) part->cancel();
    return part;
}

void ScanProgress::letGo(const std::shared_ptr<ScanProgress>& part) {
    part->cancel();
    const std::int64_t counted = part->files();
    std::lock_guard g(lock_);
    // Only the call that takes the part out adds its count, so a second letGo counts nothing
    // twice.
    if (std::erase(parts_, part) > 0) files_ += counted;
}

}  // namespace brimvale
