#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/scanner_table.hpp"
#include "model/date.hpp"
#include "model/records.hpp"

namespace brimvale {

class ScanProgress;

// One full scan of the current user's Mac: the home walk and ten other work items concurrently,
// then five stages of scanners and rules on the caller's thread, and one result sorted largest
// first. One instance serves one scan; the progress object must outlive it.
class Scanner {
  public:
    explicit Scanner(ScanProgress& progress);
    Scanner(ScanProgress& progress, ScannerTable table);

    // Blocks until done. A scanner that fails loses its own findings only; memory running out where
    // no scanner is at work (looking up the home folder, reading the mount table, putting the result
    // together) leaves no honest result to give, and ends the scan with std::bad_alloc. A cancel seen
    // at one of the three checkpoints gives an empty result whose only note is "Cancelled.".
    ScanResult scan();

    static VolumeInfo volume();
    static std::vector<MountedVolume> volumes();  // startup volume first
    static bool hasFullDiskAccess();

  private:
    ScanResult cancelled(const std::string& home, double startedAt) const;
    ScanResult finish(const std::string& home, double startedAt, ScanResult result,
                      bool homeAnswers = true) const;

    ScanProgress& progress_;
    ScannerTable table_;
};

}  // namespace brimvale
