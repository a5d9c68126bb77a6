#pragma once

// The message store of the system's Mail application: one informative finding per account with its
// mailboxes, and, for accounts whose messages stay on a server, the attachments Mail saved beside
// them. Reads the store and the accounts database; never writes them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "scan/mount_points.hpp"

namespace brimvale::MailScanner {

// One account of the system's accounts database.
struct Account {
    std::string name;       // the description the user gave it, or ""
    std::string address;    // the user name when it holds a mail address, or ""
    bool onServer = false;  // IMAP, Exchange or Exchange Web Services

    bool operator==(const Account&) const = default;
};

// Keyed by account identifier, which names the account's folder in the store.
using Accounts = std::map<std::string, Account>;

// The attachments Mail saved for one message: a folder directly inside an "Attachments" folder.
struct Saved {
    std::string path;
    std::int64_t bytes = 0;  // allocated, the folder and everything below it
    Date date;               // the folder's modification time: when Mail saved them

    bool operator==(const Saved&) const = default;
};

// One measured account folder of the store.
struct Usage {
    std::string directory;
    std::int64_t total = 0;                      // all its mailboxes, attachments included
    std::int64_t attachments = 0;                // the sum of `saved`
    std::vector<std::string> attachmentFolders;  // sorted
    std::vector<Part> mailboxes;                 // the largest twelve, the rest folded
    std::vector<Saved> saved;

    bool operator==(const Usage&) const = default;
};

// "V" followed by a decimal number: the store folder's number; nothing for any other name.
std::optional<std::int64_t> storeNumber(std::string_view name);

// The newest store in the home folder's Library/Mail (the highest number), or nothing.
std::optional<std::string> store(const std::string& home);

// The accounts of the database at `database`; empty when it cannot be read.
Accounts accounts(const std::string& database);

// One usage per account folder of the store, in the file system's order. Every hard-linked file
// counts once across the whole store.
std::vector<Usage> measure(const std::string& store);

// The findings, in the order of the usages; a pure function of its inputs.
std::vector<Finding> findings(const std::vector<Usage>& usages, const Accounts& accounts, Date now);

}  // namespace brimvale::MailScanner
