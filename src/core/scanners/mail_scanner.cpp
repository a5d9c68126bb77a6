/*
 * Measures the Mail store account by account and turns the result into findings. store picks the
 * versioned folder, measure walks each account's mailboxes in parallel and yields one Usage per
 * account, and accounts reads names, addresses and account types from a database. findings joins
 * the two by the account folder's name, which must equal the database identifier. Removal of saved
 * attachments is offered only where the account type says that the server keeps the messages, so
 * an unreadable database leaves just the informational findings.
 */
#include "scanners/mail_scanner.hpp"

#include <fts.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "model/format.hpp"
#include "platform/door.hpp"
#include "platform/tool_support.hpp"
#include "scan/inode_set.hpp"
#include "scan/mount_points.hpp"
#include "scan/parallel.hpp"
#include "scan/walk.hpp"
#include "store/database.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale::MailScanner {

namespace {

// Accounts below this many bytes are left out of the findings altogether.
constexpr std::int64_t kAccountMinimum = 10'000'000;
// Applies to an account's attachments as a whole and again to each age band by itself.
constexpr std::int64_t kAttachmentsMinimum = 20'000'000;
constexpr std::size_t kMailboxRows = 12;
constexpr const char* kMailApp = "/System/Applications/Mail.app";
// The left joins keep accounts that have no parent or no type; their missing columns come back as
// null. readAccounts reads the columns by position, so their order here must match the indexes
// there.
constexpr const char* kQuery =
    "SELECT c.ZIDENTIFIER, c.ZACCOUNTDESCRIPTION, c.ZUSERNAME, p.ZACCOUNTDESCRIPTION, p.ZUSERNAME, "
    "t.ZIDENTIFIER\n"
    "FROM ZACCOUNT c LEFT JOIN ZACCOUNT p ON c.ZPARENTACCOUNT = p.Z_PK LEFT JOIN ZACCOUNTTYPE t ON "
    "c.ZACCOUNTTYPE = t.Z_PK";

// The range is half open, so that neighbouring bands can share a limit without sharing a folder.
struct Band {
    const char* key;
    const char* label;
    std::int64_t from;  // seconds of age, inclusive
    std::int64_t to;    // exclusive; 0 for no limit
};
// An age of exactly 730 days falls in "2y" and not in "1y"; exactly 365 days falls in "1y", and
// anything younger in neither.
constexpr std::array<Band, 2> kBands = {{
    {"2y", "more than two years ago", 730 * Ages::day, 0},
    {"1y", "one to two years ago", 365 * Ages::day, 730 * Ages::day},
}};

// The visible sub-folders of `folder` in the file system's order. Only real folders count: a link
// is never entered, so a link loop inside a mailbox cannot recurse, and a linked folder outside the
// store never passes for one of its folders. Mount points among them are left out, unasked.
std::vector<std::string> folders(const std::string& folder, const MountPoints& mounts) {
    std::vector<std::string> out;
    for (const auto& [name, st] : mounts.entries(folder))
        if (!ToolSupport::startsWithDot(name) && S_ISDIR(st.st_mode)) out.push_back(name);
    return out;
}

// One row of an account's breakdown, with the folders whose sizes make it up.
struct Mailbox {
    std::string label;
    std::vector<std::string> data;  // its sub-folders that are not mailboxes
};

// Nested mailboxes are added before the mailbox that holds them.
void mailboxes(const std::string& folder, const std::string& label, const MountPoints& mounts,
               std::vector<Mailbox>& into) {
    std::vector<std::string> data;
    for (const std::string& name : folders(folder, mounts)) {
        const std::string path = folder + "/" + name;
        if (name.ends_with(".mbox")) {
            // Cuts the five characters of ".mbox". INBOX.mbox holding Work.mbox gives the labels
            // "INBOX" and "INBOX / Work".
            const std::string box = name.substr(0, name.size() - 5);
            mailboxes(path, label.empty() ? box : label + " / " + box, mounts, into);
        } else {
            // Other folders are not searched for mailboxes; the later walk measures them whole,
            // with everything beneath them.
            data.push_back(path);
        }
    }
    // The account folder itself comes in with an empty label and so never becomes a mailbox. A
    // mailbox that only holds other mailboxes has no data of its own and gets no row.
    if (!label.empty() && !data.empty()) into.push_back({label, std::move(data)});
}

// The result of one mailbox, filled by a single loop iteration and merged into the Usage
// afterwards.
struct Slot {
    std::int64_t bytes = 0;
    std::vector<std::string> folders;
    std::int64_t attachments = 0;
    std::vector<Saved> saved;
};

// What one walk of a data folder shows of the attachments Mail saved: the "Attachments" folders
// (reached through visible folders other than "Messages", not one inside another) and each folder
// directly inside one, measured as a walk of its own would (hard links once within it).
class SavedAttachments {
  public:
    // Both arguments are kept by reference and must outlive this object.
    SavedAttachments(const std::string& data, Slot& slot) : data_(data), slot_(slot) {}

    // Relies on a folder being shown before what it contains: the folder's own entry creates the
    // record that later entries are matched against. Entries below a folder that was never
    // recorded are ignored.
    void see(const std::string& path, const struct stat& st) {
        std::vector<std::string_view> names;
        // Splits the part of the path below the data folder. With data "/m/D", the path
        // "/m/D/1/Attachments/42/2/a.pdf" gives 1, Attachments, 42, 2 and a.pdf. The data folder
        // itself gives no names and is dropped further down.
        for (std::size_t at = data_.size() + 1; at <= path.size();) {
            const std::size_t end = std::min(path.find('/', at), path.size());
            names.push_back(std::string_view(path).substr(at, end - at));
            at = end + 1;
        }
        // Finds the first "Attachments" component, so a folder of that name deeper inside counts
        // as ordinary content. A "Messages" or hidden component before it rules the path out. In
        // the example above k is 1.
        std::size_t k = 0;
        while (k < names.size() && names[k] != "Attachments") {
            if (names[k] == "Messages" || ToolSupport::startsWithDot(names[k])) return;
            ++k;
        }
        if (k == names.size()) return;
        // The path is the "Attachments" entry itself. It is noted only if it is a folder, so a
        // file of that name opens nothing.
        if (names.size() == k + 1) {
            if (S_ISDIR(st.st_mode)) slot_.folders.push_back(path);
            return;
        }
        // The names are views into path, so subtracting the pointers gives the length up to the
        // end of component k: "/m/D/1/Attachments" in the example.
        const std::string_view attachments =
            std::string_view(path).substr(0, names[k].data() + names[k].size() - path.data());
        if (std::find(slot_.folders.begin(), slot_.folders.end(), attachments) == slot_.folders.end()) return;
        const std::string child(
            std::string_view(path).substr(0, names[k + 1].data() + names[k + 1].size() - path.data()));
        // Directly inside "Attachments", each folder becomes a record of its own, starting with
        // its own allocated blocks and dated by its modification time. A loose file at this level
        // gets no record.
        if (names.size() == k + 2) {
            if (S_ISDIR(st.st_mode)) {
                opened_[child] = slot_.saved.size();
                slot_.saved.push_back(Saved{child, allocated(st), Date::fromTimespec(st.st_mtim)});
                inodes_.emplace_back();
            }
            return;
        }
        const auto at = opened_.find(child);
        if (at == opened_.end()) return;
        if (S_ISREG(st.st_mode) && st.st_nlink >= 2 &&
            !inodes_[at->second].insert(
                {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
            return;
        Sizes::addTo(slot_.saved[at->second].bytes, allocated(st));
    }

  private:
    static std::int64_t allocated(const struct stat& st) { return Sizes::ofBlocks(st.st_blocks); }

    const std::string& data_;
    Slot& slot_;
    std::map<std::string, std::size_t> opened_;  // each saved folder's record
    std::deque<InodeSet> inodes_;                // one for each saved folder, as a walk of its own has
};

// Lists the mailboxes first, measures them in parallel, then merges the slots in mailbox order, so
// the order in which threads finish does not affect the order of the result.
Usage measureAccount(const std::string& directory, InodeSet& inodes, const MountPoints& mounts) {
    WalkRules rules;
    rules.mounts = mounts;
    std::vector<Mailbox> boxes;
    mailboxes(directory, "", mounts, boxes);

    // Each iteration writes only its own slot; the slots are read after the loop.
    std::vector<Slot> slots(boxes.size());
    parallelFor(boxes.size(), readerThreads(), [&](std::size_t i) {
        Slot slot;
        // Each data folder is listed once: the walk that measures it shows where Mail saved
        // attachments.
        for (const std::string& data : boxes[i].data) {
            SavedAttachments saved(data, slot);
            Sizes::addTo(slot.bytes, walkTreeShowing(data, 0, 0, rules, false, inodes, nullptr,
                                                     [&saved](const std::string& path,
                                                              const struct stat& st) { saved.see(path, st); })
                                         .total.bytes);
        }
        // This sum is kept beside slot.bytes and not added to it: the walk's total covers the
        // attachment folders too, and findings subtracts one from the other to get the share of
        // messages.
        for (const Saved& saved : slot.saved) Sizes::addTo(slot.attachments, saved.bytes);
        slots[i] = std::move(slot);
    });

    Usage usage;
    usage.directory = directory;
    std::vector<Part> parts;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        Slot& slot = slots[i];
        // Adds up every mailbox, including any that the limited list of rows below leaves out.
        Sizes::addTo(usage.total, slot.bytes);
        Sizes::addTo(usage.attachments, slot.attachments);
        usage.attachmentFolders.insert(usage.attachmentFolders.end(), slot.folders.begin(),
                                       slot.folders.end());
        std::move(slot.saved.begin(), slot.saved.end(), std::back_inserter(usage.saved));
        parts.push_back({boxes[i].label, slot.bytes});
    }
    // Ordered by path, so the finding built from these folders does not depend on the file
    // system's listing order.
    std::sort(usage.attachmentFolders.begin(), usage.attachmentFolders.end());
    usage.mailboxes = Part::top(std::move(parts), kMailboxRows);
    return usage;
}

// An empty string counts as missing, so an account with a blank description falls back to its
// parent's.
std::string firstNonEmpty(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a && !a->empty()) return *a;
    if (b && !b->empty()) return *b;
    return {};
}

// Only a value with an "@" is taken for an address. A bare user name on the account is passed over
// in favour of the parent's, and without either the result is empty.
std::string firstAddress(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a && a->find('@') != std::string::npos) return *a;
    if (b && b->find('@') != std::string::npos) return *b;
    return {};
}

// Compares only the end of the type identifier. An unknown type or any other one, such as POP,
// counts as not kept on the server, which stops findings from offering to remove attachments.
bool keepsMessagesOnServer(const std::optional<std::string>& type) {
    if (!type) return false;
    return type->ends_with(".IMAP") || type->ends_with(".Exchange") || type->ends_with(".EWS");
}

}  // namespace

// "V10" gives 10 and "V-2" gives -2; a name without the leading V, such as "MailData", gives
// nothing. The sign is taken off before the digits are parsed and put back at the end.
std::optional<std::int64_t> storeNumber(std::string_view name) {
    if (!name.starts_with('V')) return std::nullopt;
    std::string_view digits = name.substr(1);
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    const std::optional<std::int64_t> number = ToolSupport::wholeNumber(digits);
    if (!number) return std::nullopt;
    return negative ? -*number : *number;
}

std::optional<std::string> store(const std::string& home) {
    const std::string mail = home + "/Library/Mail";
    std::vector<std::pair<std::int64_t, std::string>> kept;
    for (std::string& name : platform::Door::list(mail))
        if (const auto number = storeNumber(name)) kept.emplace_back(*number, std::move(name));
    if (kept.empty()) return std::nullopt;
    // Sorts by number, highest first, so V10 comes before V9, which a comparison as text would
    // reverse. Folders with equal numbers keep their listing order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    return mail + "/" + kept.front().second;
}

namespace {

// A database that cannot be opened or queried gives an empty map. If stepping stops early, the
// rows read so far are kept.
Accounts readAccounts(const std::string& database) {
    Accounts out;
    const std::unique_ptr<Database> db = Database::open(database);
    if (!db) return out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db->handle(), kQuery, -1, &statement, nullptr) != SQLITE_OK) {
        // Finalizing a null statement does nothing in SQLite, so this also holds when the
        // preparation produced none.
        sqlite3_finalize(statement);
        return out;
    }
    while (db->step(statement) == SQLITE_ROW) {
        const std::optional<std::string> id = db->text(statement, 0);
        // The identifier is the key that findings looks up, so a row without one is of no use.
        if (!id) continue;
        // Columns 1 and 2 belong to the account and 3 and 4 to its parent, which fills in what the
        // account lacks. A repeated identifier keeps its last row.
        out[*id] = Account{firstNonEmpty(db->text(statement, 1), db->text(statement, 3)),
                           firstAddress(db->text(statement, 2), db->text(statement, 4)),
                           keepsMessagesOnServer(db->text(statement, 5))};
    }
    sqlite3_finalize(statement);
    return out;
}

}  // namespace

Accounts accounts(const std::string& database) {
    // Read behind the door's watchdog, on copies of its own.
    if (!platform::Door::answers(database)) return {};
    // No answer in time becomes an empty map, the same as an unreadable database, so callers need
    // not tell them apart.
    return platform::Door::watched<Accounts>(database, [database] { return readAccounts(database); })
        .value_or(Accounts{});
}

std::vector<Usage> measure(const std::string& store) {
    InodeSet inodes;  // one for the whole store
    // Mounts inside the store are left alone, as by every walk: one may never answer.
    const MountPoints mounts = MountPoints::below(store);
    std::vector<Usage> usages;
    for (const std::string& name : folders(store, mounts)) {
        // Every other visible folder of the store is measured as an account.
        if (name == "MailData") continue;
        usages.push_back(measureAccount(store + "/" + name, inodes, mounts));
    }
    return usages;
}

std::vector<Finding> findings(const std::vector<Usage>& usages, const Accounts& accounts, Date now) {
    std::vector<Finding> out;
    for (const Usage& usage : usages) {
        if (usage.total < kAccountMinimum) continue;
        // The account folder's name is the database identifier, which links the measured sizes to
        // a name and a type.
        const std::string id(Paths::lastComponent(usage.directory));
        const auto found = accounts.find(id);
        const Account* account = found == accounts.end() ? nullptr : &found->second;
        // Kept when the account is unknown or has neither a description nor an address.
        std::string name = "Mail account";
        if (account && !account->name.empty())
            name = account->name;
        else if (account && !account->address.empty())
            name = account->address;

        std::string title = name;
        // Avoids repeating the address when it already serves as the name.
        if (account && !account->address.empty() && account->address != name)
            title += " (" + account->address + ")";
        out.emplace_back("mail:" + usage.directory, Section::mail, "Mail accounts", title,
                         Format::bytes(usage.attachments) + " of attachments Mail saved, " +
                             Format::bytes(Sizes::subtract(usage.total, usage.attachments)) +
                             " of messages. The chart button shows the mailboxes.",
                         std::vector{usage.directory}, usage.total, Safety::info, CleanAction::none,
                         std::nullopt, false, usage.mailboxes, kMailApp);

        // Saved copies are offered for removal only when the server can supply them again; an
        // account missing from the database counts as one that cannot.
        if (!account || !account->onServer || usage.attachments < kAttachmentsMinimum) continue;
        // Takes the "Attachments" folders as paths and deletes their contents, whereas the bands
        // below delete individual folders inside them.
        out.emplace_back(
            "mail-attachments:" + usage.directory, Section::mail, "Attachments Mail saved",
            name + ": saved attachments",
            "Copies Mail keeps beside the messages. The mail server keeps every message, and Mail "
            "fetches an attachment again when you open it. Quit Mail first. To stop them coming "
            "back: Mail > Settings > Accounts > Download Attachments > None.",
            usage.attachmentFolders, usage.attachments, Safety::review, CleanAction::deleteContents,
            std::nullopt, false, std::nullopt, kMailApp);

        // The bands offer parts of the same attachments as the finding above, so their bytes
        // overlap with it.
        for (const Band& band : kBands) {
            std::vector<std::string> paths;
            std::int64_t bytes = 0;
            Date latest = Date::distantPast();
            for (const Saved& saved : usage.saved) {
                // In seconds. A date in the future gives a negative age, which no band accepts.
                const std::int64_t age = now - saved.date;
                // An age of 800 days passes for "2y", where 0 means no upper limit, and fails for
                // "1y", whose limit is 730 days.
                if (age < band.from || (band.to != 0 && age >= band.to)) continue;
                paths.push_back(saved.path);
                Sizes::addTo(bytes, saved.bytes);
                latest = std::max(latest, saved.date);
            }
            // Attachments of 30 MB split evenly between the bands give the finding for all of them
            // but none for either band.
            if (paths.empty() || bytes < kAttachmentsMinimum) continue;
            std::sort(paths.begin(), paths.end());
            const std::size_t count = paths.size();
            out.emplace_back(std::string("mail-attachments-") + band.key + ":" + usage.directory,
                             Section::mail, "Attachments Mail saved",
                             name + ": attachments saved " + band.label,
                             "Attachments of " + std::to_string(count) +
                                 " messages, by the date Mail saved them on this Mac. The mail server keeps "
                                 "every message, and Mail fetches an attachment again when you open it. Quit "
                                 "Mail first.",
                             std::move(paths), bytes, Safety::review, CleanAction::delete_, latest, false,
                             std::nullopt, kMailApp);
        }
    }
    return out;
}

}  // namespace brimvale::MailScanner
