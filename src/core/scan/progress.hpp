#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/date.hpp"
#include "util/clock.hpp"

namespace brimvale {

// The one object shared between a running scan and its caller: files read, the stage text and the
// cancel flag. Each access takes the lock for that access alone.
class ScanProgress {
  public:
    ScanProgress();  // reads BRIMVALE_TIMING once

    std::int64_t files() const;
    void add(std::int64_t n);

    std::string stage() const;
    // With timing on, ends the current (non-empty) stage with a line on standard error.
    void setStage(std::string text);

    bool isCancelled() const;
    void cancel();
    // The cancel flag as the scan's door reads it: without the lock, on every answered request,
    // also by a reader left behind after this object has gone.
    std::shared_ptr<const std::atomic<bool>> cancelFlag() const { return cancelled_.shared(); }

    bool timing() const { return timing_; }

    // A progress of its own for work that may be left behind (a walk waiting on a disk that
    // stopped answering), which holds nothing of this one: while attached, its files count among
    // this one's and a cancel of this one reaches it. Let go, it is cancelled, and what it counted
    // stays counted here. No lock is taken inside another.
    std::shared_ptr<ScanProgress> attach();
    void letGo(const std::shared_ptr<ScanProgress>& part);

  private:
    // Set once; read under the lock here, and through `cancelFlag` by the door.
    class Flag {
      public:
        Flag& operator=(bool value) {
            flag_->store(value);
            return *this;
        }
        operator bool() const { return flag_->load(); }
        std::shared_ptr<const std::atomic<bool>> shared() const { return flag_; }

      private:
        std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
    };

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<ScanProgress>> parts_;
    std::int64_t files_ = 0;
    std::string stage_;
    Flag cancelled_;
    double since_;  // monotonic seconds at the start of the current stage
    const bool timing_;
};

// "%6.1f s  <text>\n" (stage lines) or with eight leading blanks (work-item lines), written whole.
void writeTimingLine(double seconds, const std::string& text, bool indented);

}  // namespace brimvale
