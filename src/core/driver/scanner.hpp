#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/scanner_table.hpp"
#include "model/date.hpp"
#include "model/records.hpp"
#include "util/shortage.hpp"

namespace brimvale {

class ScanProgress;

// One full scan of the current user's Mac: the home walk and ten other work items concurrently,
// then five stages of scanners and rules on the caller's thread, and one result sorted largest
// first. One instance serves one scan; the progress object must outlive it.
class Scanner {
  public:
    explicit Scanner(ScanProgress& progress);
    Scanner(ScanProgress& progress, ScannerTable table);

    // Blocks until done. A scanner that fails loses its own findings only, but memory running out
    // anywhere, on any thread, leaves no honest result to give: the scan ends with std::bad_alloc.
    // Folders left unread for lack of descriptors are named in a note. A cancel seen at one of the
    // three checkpoints gives an empty result whose only note is "Cancelled.".
    ScanResult scan();

    static VolumeInfo volume();
    static std::vector<MountedVolume> volumes();  // startup volume first
    static bool hasFullDiskAccess();

  private:
    ScanResult cancelled(const std::string& home, double startedAt) const;
    ScanResult withoutHome(const std::string& home, double startedAt, const std::string& note,
                           bool homeAnswers = true) const;
    ScanResult finish(const std::string& home, double startedAt, ScanResult result,
                      bool homeAnswers = true) const;

    ScanProgress& progress_;
    ScannerTable table_;
    Shortage::Counts before_;  // when scan() began
};

}  // namespace brimvale
