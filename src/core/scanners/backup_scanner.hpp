#pragma once

// Local backups of phones and tablets: one finding per backup folder, with what fills an
// unencrypted backup read from its own manifest, and older backups of a device told apart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "scan/mount_points.hpp"

namespace brimvale::BackupScanner {

struct Backup {
    std::string path;
    std::string device = "a device";
    std::string product = "iPhone or iPad";
    std::string system;      // the device's system version; empty when unknown
    std::string identifier;  // the same device across its backups
    std::optional<Date> date;
    bool encrypted = false;
    std::int64_t bytes = 0;       // allocated, the whole folder
    std::vector<Part> parts;      // by kind of content; empty when encrypted or unreadable
    bool partsCut = false;        // the manifest's reading was cut short, so no parts are shown
    bool infoPastBudget = false;  // Info.plist was more than the scan reads: the device is not named

    bool operator==(const Backup&) const = default;
};

struct Result {
    std::vector<Finding> findings;
    std::optional<std::string> note;  // a backup whose list was more than the scan reads
};

// The backups of `home`, one finding per backup folder of at least 1 MB. Never fails.
Result scan(const std::string& home, Date now);

// One backup folder, with defaults for whatever cannot be read; `mounts` below it are not walked.
Backup describe(const std::string& folder, const MountPoints& mounts = {});

// What fills a backup, from its Manifest.db: the twelve largest kinds and one share for the rest.
// Nothing when the manifest cannot be read, or its reading ends before the last row (its time or
// work ran out, a record is too long): then `cut`, when given, is set.
std::vector<Part> contents(const std::string& manifest, bool* cut = nullptr);

// The kind of content a backup domain holds.
std::string label(std::string_view domain);

// The device a backup folder belongs to when its Info.plist does not say.
std::string identifierFromName(std::string_view name);

std::vector<Finding> findings(const std::vector<Backup>& backups, Date now);

}  // namespace brimvale::BackupScanner
