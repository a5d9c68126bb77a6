#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "model/records.hpp"
#include "platform/file_ops.hpp"

namespace brimvale {
class AppModel;
}  // namespace brimvale

namespace brimvale::SelfTest {

// What a run prints and counts: stage headings, one line per check ("  ok    " or "  FAIL  " and
// the label), one line per step that cannot run on this machine ("  skip  " and the reason), and
// the verdict. A skipped step is no failure, and never counted as passed either.
class Tally {
  public:
    using Printer = std::function<void(const std::string& line)>;

    // Prints to standard output, one line at a time, flushed (a run may be watched live).
    Tally();
    explicit Tally(Printer print);

    void heading(const std::string& text);
    // Prints the check's line and returns `ok`.
    bool check(bool ok, const std::string& label);
    void skip(const std::string& reason);

    int failures() const { return failures_; }
    int passes() const { return passes_; }
    int skips() const { return skips_; }
    bool passed() const { return failures_ == 0; }

    // "Self-test passed." only when nothing failed and nothing was skipped.
    std::string verdict() const;
    // Prints the verdict and returns the process's exit status: 1 when a check failed, else 0.
    int finish();

  private:
    Printer print_;
    int failures_ = 0;
    int passes_ = 0;
    int skips_ = 0;
};

// Writes `size` zero bytes to `path`, the byte at every multiple of 4096 set to (offset / 4096 + 1)
// modulo 256, creating missing parent folders and replacing any file there. Failures are ignored.
void write(const std::string& path, std::int64_t size);

// What a run moved into the home folder's Trash, known by device and inode. At the end only an
// entry of the Trash that still is one of those items goes (after a Put Back the user may have
// trashed something else under the same name), and the Trash folder only when the run made it and
// it is empty again. Nothing is removed by its name alone.
class TrashLeftovers {
  public:
    // Notes whether the home folder's Trash is there before the run.
    explicit TrashLeftovers(std::string home);

    // Notes an item the run may move to the Trash, as it is now.
    void mayMove(const std::string& path);
    // Notes the Trash folder as the run's own when it was not there before the run and is now.
    void afterClean();
    // Removes what the moves left in the Trash, then the run's own Trash folder if empty.
    void removeLeft(const std::vector<Moved>& moved) const;

  private:
    // The home folder's Trash folder as it is now, when it is a folder.
    std::optional<platform::FileId> trashFolder() const;

    std::string home_;
    bool trashBefore_ = false;
    std::optional<platform::FileId> madeTrash_;
    std::map<std::string, platform::FileId> items_;  // by the path they had before the run moved them
};

// How a clean that the run asked the model for ended: its outcomes, or why there are none (it
// did not start, did not end within its limit, or the run was interrupted).
struct CleanEnd {
    std::vector<CleanOutcome> outcomes;
    std::optional<std::string> unfinished;

    // What a failed check of it says: why it did not end, else the messages of its failed outcomes
    // in their order, " | " between them; empty when it ended and nothing failed.
    std::string problems() const;
};

// Asks `model` to clean what is ticked and waits on the event loop until the clean has ended,
// `limit` at the most; a clean that ends early, one that cannot start among them, ends the wait.
QCoro::Task<CleanEnd> cleanAndWait(AppModel& model, bool permanent, bool archive, bool move,
                                   std::chrono::seconds limit);

// The end-to-end self-test, run on the main thread while its event loop runs: it prints every
// check to standard output and returns true when none failed.
QCoro::Task<bool> run();

}  // namespace brimvale::SelfTest
