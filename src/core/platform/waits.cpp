/*
 * Judges from /proc whether threads blocked on a disk are still making progress. Each working
 * thread registers through a Member, and answeredSince() adds up their voluntary switches and the
 * finished shares, then compares the sum with that of the previous call. One mutex guards the list
 * and the counters, and a Threads object must outlive its Members.
 */
#include "platform/waits.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brimvale::platform::Waits {

namespace {

// The text after `key` in `text`, blanks skipped; nothing when the key is not there.
const char* valueAfter(const char* text, const char* key) {
    const char* at = std::strstr(text, key);
    if (!at) return nullptr;
    at += std::strlen(key);
    while (*at == ' ' || *at == '\t') ++at;
    return at;
}

}  // namespace

std::optional<Look> look(pid_t process, pid_t thread) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/status", static_cast<int>(process),
                  static_cast<int>(thread));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Some 1.5 KB: the state near the top, the switches near the end.
    char text[8192];
    std::size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, text + used, sizeof text - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
        if (used == sizeof text - 1) break;
    }
    ::close(fd);
    text[used] = '\0';
    const char* state = valueAfter(text, "\nState:");
    // The leading line feed keeps the key from matching inside "nonvoluntary_ctxt_switches:".
    const char* sleeps = valueAfter(text, "\nvoluntary_ctxt_switches:");
    if (!state || !sleeps || *sleeps < '0' || *sleeps > '9') return std::nullopt;
    Look look;
    look.runnable = *state == 'R';
    for (; *sleeps >= '0' && *sleeps <= '9'; ++sleeps)
        look.sleeps = look.sleeps * 10 + static_cast<std::uint64_t>(*sleeps - '0');
    return look;
}

Threads::Member::Member(Threads* threads) : threads_(threads), self_(::gettid()) {
    if (!threads_) return;
    std::lock_guard guard(threads_->lock_);
    threads_->ids_.push_back(self_);
    threads_->joined_ = true;
}

Threads::Member::~Member() {
    if (!threads_) return;
    std::lock_guard guard(threads_->lock_);
    std::erase(threads_->ids_, self_);
    // Leaving counts as progress, since the thread's own switches drop out of the sum.
    ++threads_->done_;
}

bool Threads::answeredSince() {
    std::lock_guard guard(lock_);
    if (!joined_) return true;
    std::uint64_t sum = done_;
    bool runnable = false;
    for (const pid_t thread : ids_) {
        const std::optional<Look> now = look(::getpid(), thread);
        if (!now) continue;
        sum += now->sleeps;
        runnable = runnable || now->runnable;
    }
    // The first look has nothing to compare with, so only a runnable thread counts as answered.
    // Later, sleeps of 10 and 7 give 17; if the second thread leaves, the sum is 10 + 1 = 11, so
    // the test is for a difference, not for growth.
    const bool answered = runnable || (seen_ && *seen_ != sum);
    seen_ = sum;
    return answered;
}

}  // namespace brimvale::platform::Waits
