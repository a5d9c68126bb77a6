#pragma once

// The attachments of the system's Messages application: their total by kind, the heaviest
// conversations, attachments by age, and files no conversation refers to any more.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"

namespace brimvale::MessagesScanner {

// The application a clean of these findings waits for.
inline constexpr const char* kApp = "/System/Applications/Messages.app";

struct Conversation {
    std::int64_t id = 0;  // the conversation's row
    std::string name;
    std::int64_t bytes = 0;
    std::vector<std::string> paths;  // in the order read
    std::optional<Date> latest;      // newest creation date of its attachments
    std::map<std::string, std::int64_t> kinds;

    bool operator==(const Conversation&) const = default;
};

struct Dated {
    std::string path;
    std::int64_t bytes = 0;
    Date date;
    std::string kind;

    bool operator==(const Dated&) const = default;
};

// What the attachments folder and the Messages database gave.
struct Read {
    std::string folder;         // the attachments folder
    std::int64_t size = 0;      // its measured size
    bool databaseRead = false;  // false: the database did not open
    // True when every record was read: the rows to their end, and the write-ahead log the owner
    // left with them. A read cut short (a busy or damaged database, its time or budget spent, a log
    // left unapplied) leaves out attachments still in use, so it proposes no orphans.
    bool complete = false;
    bool logLeft = false;      // the database's write-ahead log was left unapplied
    std::int64_t counted = 0;  // attachments of conversations
    std::map<std::string, std::int64_t> kinds;
    std::vector<Conversation> conversations;  // by row id
    std::vector<Dated> dated;
    std::vector<std::string> orphans;  // only when complete
    std::int64_t orphanBytes = 0;
};

struct Result {
    std::vector<Finding> findings;
    std::optional<std::string> note;  // why something could not be proposed
};

// How long the rows of the database may keep the reader working, in seconds of its processor
// time (not of waiting on the disk). The query's joins multiply rows, so a crafted database could
// otherwise keep the scan for minutes; a read cut short is incomplete.
inline constexpr double kReadLimit = 10;

// Reads the folder and the database; nothing when the folder is missing or the query does not
// prepare.
std::optional<Read> read(const std::string& home, double limit = kReadLimit);

std::vector<Finding> findings(const Read& read, Date now);

// `home` without a trailing "/"; `limit` as for read. Never fails.
Result scan(const std::string& home, Date now, double limit = kReadLimit);

// The kind of an attachment by its MIME type (empty when unknown) or its name's extension.
std::string kind(std::string_view mime, std::string_view name);

// The age-bucket findings of dated attachments.
std::vector<Finding> byAge(const std::vector<Dated>& attachments, const std::string& app, Date now);

// An attachment's path as the database gives it, "~/" expanded and standardised; nothing unless it
// lies inside `folder`. A path the database spells otherwise (`standard` false) still keeps its file
// from the orphans, but Messages may reach another file by that spelling, so nothing is proposed
// under it.
struct AttachmentPath {
    std::string path;
    bool standard = true;

    bool operator==(const AttachmentPath&) const = default;
};
std::optional<AttachmentPath> attachmentPath(std::string_view raw, const std::string& home,
                                             const std::string& folder);

// A creation date as the database stores it: seconds, or nanoseconds since 2001; nothing below 1.
std::optional<Date> creationDate(std::int64_t stored);

}  // namespace brimvale::MessagesScanner
