#pragma once

// Large files of the home folder with the same content: grouped by length, then by cheap evidence
// (the first and last 64 KiB), then by a content fingerprint; one copy of each set stays and the
// others are proposed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/finding.hpp"
#include "scan/walk.hpp"

namespace brimvale::DuplicateScanner {

// How much of a file a fingerprint reads.
enum class Reading {
    sampled,  // above 1,000,000,000 bytes, sixteen samples of 1 MiB stand for the file
    whole,    // every byte, whatever the length: what a copy check before a removal needs
};

// One "dup:" finding per set of two or more identical files, largest first, then by the paths of
// the copies to remove. `files` are the walk's large files in walk order; `repositories` the working
// folders of the home folder's Git repositories. Never fails.
std::vector<Finding> scan(const std::vector<FileHit>& files, const std::string& home,
                          const std::vector<std::string>& repositories);

// SHA-256 (64 lower-case hex digits) of the file's bytes as read for a file of length `size`;
// nothing when the file cannot be opened or read, or is not a regular file. The text does not
// encode `size`: compare fingerprints only of files of one length, made with the same reading.
std::optional<std::string> fingerprint(const std::string& path, std::int64_t size,
                                       Reading reading = Reading::sampled);
// The same of a regular file already open for reading (from its start), which the caller identified.
std::optional<std::string> fingerprintOf(int fd, std::int64_t size, Reading reading = Reading::sampled);

}  // namespace brimvale::DuplicateScanner
