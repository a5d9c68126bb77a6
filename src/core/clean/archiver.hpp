#pragma once

// Zipping a project folder before it goes to the Trash: the sources are kept, what an install or a
// build recreates is left out, as is what holds no data (pipes, sockets, devices), and the zip is
// tested before anyone may remove the project.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "clean/kept_record.hpp"
#include "model/date.hpp"
#include "model/finding.hpp"

namespace brimvale::Archiver {

// Why no zip was made: a short lower-case phrase ending with a full stop.
struct Problem {
    std::string message;
    bool operator==(const Problem&) const = default;
};

// The path of the tested zip, or the problem.
using Result = std::variant<std::string, Problem>;

// Folder names left out of every zip, at any depth.
const std::vector<std::string>& rebuilt();

// "Brimvale Archives" in the user's Documents folder; nothing when the home folder is unknown.
std::optional<std::string> defaultFolder();

// Git and stale-project findings that go to the Trash as one folder.
bool applies(const Finding& finding);

// Zips the folder at `path` into `folder` as "<name> <yyyy-MM-dd>.zip" (then " 2", " 3" … before
// ".zip"), tests it, and only then puts it under that name, never over anything. The zip is the
// user's alone (0600), as is every folder made for it (0700); a folder changed by someone else
// meanwhile fails it. The project itself is never touched; on failure nothing of the zip is left.
Result archive(const std::string& path, const std::string& folder, Date now);

// A tested zip and the record of the project taken before zip ran, with what the zip holds of it
// confirmed: the removal afterwards takes only that, and only while it is still as recorded and each
// file's bytes still give the CRC-32 the zip holds of them.
struct Zipped {
    std::string path;
    std::shared_ptr<KeptRecord> kept;
};
using Kept = std::variant<Zipped, Problem>;

// `archive`, keeping the record of what was zipped. `parent`: the folder that holds the project, as
// the removal after it holds it (-1: opened by its path).
Kept archiveKept(const std::string& path, const std::string& folder, Date now, int parent = -1);

}  // namespace brimvale::Archiver
