#pragma once

// The space other people's accounts take on the Mac: the users folder's shared folder, every other
// account's home folder, the breakdown of what lies outside the user's home folder, and the one
// command with which the administrator batch measures an account this user may not read.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "model/records.hpp"
#include "scan/mount_points.hpp"
#include "scan/size_index.hpp"

namespace brimvale::OutsideScanner {

// The other folders of the users folder, taken as the other accounts' home folders, sorted: no
// hidden names, no "Shared" or "Guest", not `home`, folders only (a link to a folder counts), and
// none on a mount that does not answer.
std::vector<std::string> otherAccounts(const std::string& users, const std::string& home,
                                       const MountPoints& mounts = {});

// The other accounts' home folders among the folders where Linux keeps them (`homes`, "/home"),
// sorted: no hidden names, not `home`, folders only (a link to a folder counts), and only those
// that belong to an account: the home folder the password database gives for the account of its
// name, or a folder whose owner is an account other than root. So "lost+found", a folder root keeps
// there for a program (Homebrew's "linuxbrew") and the folder of a removed account are none; nor is
// one on a mount that does not answer.
std::vector<std::string> otherHomes(const std::string& homes, const std::string& home,
                                    const MountPoints& mounts = {});

// Whether this user may read a folder. Injected in tests: root reads everything.
using Readable = std::function<bool(const std::string& path)>;
bool readable(const std::string& path);  // access(R_OK)

// The shared-folder finding first (when it holds 20 MB or more), then one finding per other account:
// its measured size when its Library folder is readable, else 0 bytes and a pointer to measuring
// with the password.
std::vector<Finding> scan(const std::string& home, SizeIndex& index, const std::string& users,
                          const Readable& isReadable = readable);
// The same, followed by one finding per account of `otherHomes(homes, home)`; such an account is
// readable when its folder is (Linux keeps no Library there).
std::vector<Finding> scan(const std::string& home, SizeIndex& index, const std::string& users,
                          const std::string& homes, const Readable& isReadable = readable);

// What lies outside the home folder: applications outside it and outside the system folder, the
// four system folders of the system locations that exist, and the given account findings; only
// rows above 0 bytes.
std::vector<Part> breakdown(SizeIndex& index, const std::vector<AppInfo>& apps, const std::string& home,
                            const std::vector<Finding>& accounts);

// The command line that measures one account folder as administrator:
//   /usr/bin/du -skx -- '<path>'
// for a path of the exact form "<users folder>/<name>" (the users folder of the system locations,
// "/Users" on the Mac, or the folder of Linux's home folders), already standardised, without a line
// feed or NUL; the path is one
// single-quoted operand after "--", each quote in it written '\''. Nothing for any other path:
// the caller then does not measure it. The batch may append " 2>/dev/null" and join such lines.
std::optional<std::string> measureCommand(std::string_view path);
std::optional<std::string> measureCommand(std::string_view path, std::string_view users);

// Bytes per path from the output of measuring commands ("<count in KiB>\t<path>" lines); the paths
// are the operands exactly as the commands wrote them. Lines that are not a count, a tab and a
// path, and counts that are negative or too large to hold in bytes, are skipped; a later line for
// the same path wins.
std::map<std::string, std::int64_t> parse(std::string_view du);

}  // namespace brimvale::OutsideScanner
