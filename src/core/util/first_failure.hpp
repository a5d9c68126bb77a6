#pragma once

#include <exception>
#include <mutex>

namespace brimvale {

// The first exception thrown on any of the threads that share one piece of work, carried to the
// thread that waits for them and thrown again there: an exception leaving a thread's own function
// would end the whole process.
class FirstFailure {
  public:
    // Called in a catch block: keeps the exception being handled unless one is kept already.
    void keep() noexcept {
        const std::lock_guard lock(lock_);
        if (!failure_) failure_ = std::current_exception();
    }

    bool failed() const {
        const std::lock_guard lock(lock_);
        return failure_ != nullptr;
    }

    // On the waiting thread, once the others are joined.
    void rethrow() const {
        const std::lock_guard lock(lock_);
        if (failure_) std::rethrow_exception(failure_);
    }

  private:
    mutable std::mutex lock_;
    std::exception_ptr failure_;
};

}  // namespace brimvale
