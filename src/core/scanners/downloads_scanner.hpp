#pragma once

// The loose items of the Downloads and Desktop folders: installers (above all of applications
// already installed), archives already extracted beside themselves, and old downloads.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "model/records.hpp"
#include "platform/file_info.hpp"
#include "scan/size_index.hpp"

namespace brimvale::DownloadsScanner {

// One item directly inside Downloads or Desktop.
struct Entry {
    std::string path;
    std::string name;
    std::int64_t bytes = 0;  // allocated, a folder's whole tree
    Date added;              // when it was put into its folder, else its modification date
    bool isFolder = false;   // a symbolic link is never a folder here

    bool operator==(const Entry&) const = default;
};

// When an item was put into its folder; nothing makes its modification date stand in. Injected in
// tests: a file system lets nobody set a change time back.
using DateAdded = std::function<std::optional<Date>(const std::string& path)>;

// Both folders' findings, leaving out every path in `claimed` (the screenshots already proposed).
// Never fails.
std::vector<Finding> scan(const std::string& home, SizeIndex& index, const std::vector<AppInfo>& apps,
                          const std::unordered_set<std::string>& claimed, Date now,
                          const DateAdded& dateAdded = platform::dateAdded);

// The visible items of `folder`, in ascending name order; none when it cannot be listed.
std::vector<Entry> entries(const std::string& folder, SizeIndex& index,
                           const DateAdded& dateAdded = platform::dateAdded);

// The Desktop's installers, then the Downloads findings in entry order, then the lines of small
// old items from the oldest band to the youngest.
std::vector<Finding> findings(const std::vector<Entry>& downloads, const std::vector<Entry>& desktop,
                              const std::vector<AppInfo>& apps, Date now);

// `text` lower-cased, keeping only letters, marks and digits of any script.
std::string plain(std::string_view text);

}  // namespace brimvale::DownloadsScanner
