#include "scanners/backup_scanner.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "model/format.hpp"
#include "platform/door.hpp"
#include "platform/plist.hpp"
#include "platform/tool_support.hpp"
#include "scan/inode_set.hpp"
#include "scan/mount_points.hpp"
#include "scan/parallel.hpp"
#include "scan/walk.hpp"
#include "scanners/personal_support.hpp"
#include "store/database.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale::BackupScanner {

namespace {

constexpr std::int64_t kMinimum = 1'000'000;
constexpr std::size_t kKinds = 12;
// A file's record in the manifest is a keyed archive of a few hundred bytes, a few kilobytes with
// its extended attributes: a longer one ends the read of the manifest.
constexpr int kLongestRecord = 1 << 20;

// Sets `to` from a text member of `dict`; a missing member or one of another type leaves it.
bool takeText(const PlistValue& dict, std::string_view key, std::string& to) {
    if (auto text = dict.stringAt(key)) {
        to = *text;
        return true;
    }
    return false;
}

std::optional<Date> dateAt(const PlistValue& dict, std::string_view key) {
    const PlistValue* v = dict.find(key);
    return v && v->date() ? std::optional<Date>(*v->date()) : std::nullopt;
}

// The size a manifest record holds: the first dictionary of its "$objects" holding a number under
// "Size". The record comes from another application's file, so anything else is no size.
std::optional<std::int64_t> recordedSize(const std::optional<PlistValue>& archive) {
    if (!archive) return std::nullopt;
    const PlistValue* objects = archive->find("$objects");
    if (!objects || !objects->array()) return std::nullopt;
    for (const PlistValue& object : *objects->array()) {
        const PlistValue* size = object.find("Size");
        if (!size) continue;
        if (const std::int64_t* whole = size->integer()) return *whole;
        if (const double* real = size->real()) {
            // Only values a 64-bit count can hold; NaN fails both tests.
            if (*real >= 0 && *real < 9.2e18) return static_cast<std::int64_t>(*real);
            return -1;
        }
    }
    return std::nullopt;
}

std::string detail(const Backup& b, bool older, Date now) {
    std::vector<std::string> facts;
    if (!b.system.empty()) facts.push_back("iOS " + b.system);
    facts.push_back("last backed up " + Format::ago(b.date, now));
    facts.push_back(b.encrypted ? "encrypted, so its content cannot be listed" : "not encrypted");
    std::string out;
    for (std::size_t i = 0; i < facts.size(); ++i) out += (i ? ", " : "") + facts[i];
    // A sentence starts with a capital, but "iOS" keeps its own spelling.
    if (b.system.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
    out += ". ";
    if (!b.parts.empty()) {
        out += "Largest: ";
        for (std::size_t i = 0; i < b.parts.size() && i < 3; ++i)
            out += (i ? ", " : "") + b.parts[i].label + " " + Format::bytes(b.parts[i].bytes);
        out += ". ";
    } else if (b.partsCut) {
        out += "Its list of files could not be read to the end, so its content is not broken down. ";
    }
    out += older
               ? "An older backup of this device: a newer one exists. Keep it only to go back to that date."
               : "If the device backs up to iCloud, or you no longer own it, this local copy is not needed.";
    return out + " Final once the Trash is emptied.";
}

// Names the backups whose device details were more than the scan may read; nothing when none was.
std::optional<std::string> pastBudgetNote(const std::vector<Backup>& backups, const std::string& home) {
    const auto past = [](const Backup& b) { return b.infoPastBudget; };
    const auto first = std::find_if(backups.begin(), backups.end(), past);
    if (first == backups.end()) return std::nullopt;
    const std::string path = Paths::homeForm(first->path, home);
    if (std::count_if(first, backups.end(), past) == 1)
        return "The device details of the backup at " + path +
               " are more than the scan may read, so the backup is shown without its device's name.";
    return "The device details of the backups at " + path +
           " and others are more than the scan may read, so those backups are shown without their devices' "
           "names.";
}

}  // namespace

std::string label(std::string_view domain) {
    static const std::map<std::string_view, std::string_view> kFixed = {
        {"CameraRollDomain", "Photos and videos (Camera Roll)"},
        {"MediaDomain", "Messages attachments and recordings"},
        {"HomeDomain", "Settings, Mail, Notes and system data"},
        {"BooksDomain", "Books"},
        {"WirelessDomain", "Mobile network data"},
        {"KeychainDomain", "Keychain"},
        {"HealthDomain", "Health"},
        {"RootDomain", "System settings"},
        {"SystemPreferencesDomain", "System settings"},
    };
    if (auto it = kFixed.find(domain); it != kFixed.end()) return std::string(it->second);
    static constexpr std::array<std::string_view, 6> kPrefixes = {
        "AppDomainGroup-group.", "AppDomainGroup-",
        "AppDomainPlugin-",      "AppDomain-",
        "SysContainerDomain-",   "SysSharedContainerDomain-systemgroup."};
    for (std::string_view prefix : kPrefixes)
        if (domain.starts_with(prefix)) return std::string(domain.substr(prefix.size()));
    // One pass over the domain as written: what a removal joins up is not removed again.
    return ToolSupport::removeAll(std::string(domain), "Domain");
}

std::string identifierFromName(std::string_view name) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t dash = std::min(name.find('-', start), name.size());
        if (dash > start) pieces.push_back(name.substr(start, dash - start));
        start = dash + 1;
    }
    if (pieces.empty()) return {};
    if (pieces.size() < 3) return std::string(pieces[0]);
    return std::string(pieces[0]) + "-" + std::string(pieces[1]);
}

namespace {

// The breakdown, and whether the manifest's reading ended early.
using Contents = std::pair<std::vector<Part>, bool>;

Contents readContents(const std::string& manifest) {
    const std::unique_ptr<Database> db = Database::open(manifest, kLongestRecord);
    if (!db) return {};
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db->handle(), "SELECT domain, file FROM Files WHERE flags = 1", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return {};
    }
    // The sizes are the manifest's word, not measured: the sum of all kinds stops at the largest
    // 64-bit value, so no total of them can overflow.
    std::map<std::string, std::int64_t> totals;
    std::int64_t all = 0;
    int status = SQLITE_ROW;
    while ((status = db->step(stmt)) == SQLITE_ROW) {
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL || sqlite3_column_type(stmt, 1) == SQLITE_NULL)
            continue;
        const std::optional<std::int64_t> size = recordedSize(db->plist(stmt, 1));
        if (!size || *size < 0) continue;
        const std::int64_t added = Sizes::add(all, *size) - all;  // the size is not negative
        all += added;
        totals[label(db->text(stmt, 0).value_or(""))] += added;
    }
    sqlite3_finalize(stmt);
    // A breakdown of part of the manifest would pass for the whole.
    if (status != SQLITE_DONE) return {{}, true};
    std::vector<Part> parts;
    for (auto& [name, bytes] : totals) parts.push_back({name, bytes});
    return {Part::top(std::move(parts), kKinds), false};
}

}  // namespace

std::vector<Part> contents(const std::string& manifest, bool* cut) {
    // Read behind the door's watchdog, on copies of its own.
    if (!platform::Door::answers(manifest)) return {};
    const Contents read = platform::Door::watched<Contents>(manifest, [manifest] {
                              return readContents(manifest);
                          }).value_or(Contents{});
    if (cut && read.second) *cut = true;
    return read.first;
}

Backup describe(const std::string& folder, const MountPoints& mounts) {
    Backup b;
    b.path = folder;
    b.identifier = identifierFromName(Paths::lastComponent(folder));
    // A real backup's list holds its applications' icons and may be large: the read budget, not a
    // fixed size, decides whether it is read.
    const Plist::Budgeted read = Plist::readFileWithinBudget(folder + "/Info.plist");
    b.infoPastBudget = read.pastBudget;
    if (const std::optional<PlistValue>& info = read.value; info && info->dict()) {
        takeText(*info, "Device Name", b.device);
        if (!takeText(*info, "Product Name", b.product)) takeText(*info, "Product Type", b.product);
        takeText(*info, "Product Version", b.system);
        if (auto date = dateAt(*info, "Last Backup Date")) b.date = date;
        if (!takeText(*info, "Unique Identifier", b.identifier))
            takeText(*info, "Target Identifier", b.identifier);
    }
    if (const std::optional<PlistValue> manifest = Plist::readFile(folder + "/Manifest.plist");
        manifest && manifest->dict()) {
        const PlistValue* encrypted = manifest->find("IsEncrypted");
        b.encrypted = encrypted && encrypted->boolean() && *encrypted->boolean();
        if (!b.date) b.date = dateAt(*manifest, "Date");
    }
    InodeSet inodes;
    WalkRules rules;
    rules.mounts = mounts;
    b.bytes = walkTree(folder, 0, 0, rules, false, inodes, nullptr).total.bytes;
    if (!b.encrypted) b.parts = contents(folder + "/Manifest.db", &b.partsCut);
    return b;
}

std::vector<Finding> findings(const std::vector<Backup>& backups, Date now) {
    std::map<std::string, Date> newest;
    for (const Backup& b : backups) {
        const Date date = b.date.value_or(Date::distantPast());
        auto [it, added] = newest.emplace(b.identifier, date);
        if (!added && date > it->second) it->second = date;
    }
    std::vector<Finding> out;
    for (const Backup& b : backups) {
        if (b.bytes < kMinimum) continue;
        const bool older = b.date.value_or(Date::distantPast()) < newest[b.identifier];
        out.emplace_back("known:" + b.path, Section::system, "Device backups",
                         "Backup of " + b.device + " (" + b.product + ")" + (older ? ", older" : ""),
                         detail(b, older, now), std::vector{b.path}, b.bytes,
                         older ? Safety::review : Safety::careful, CleanAction::trash, b.date, true, b.parts);
    }
    return out;
}

Result scan(const std::string& home, Date now) {
    const std::string folder = home + "/Library/Application Support/MobileSync/Backup";
    // A backup on a disk of its own, mounted here, is left alone like every mount below the home.
    const MountPoints mounts = MountPoints::below(folder);
    std::vector<std::string> names = mounts.list(folder, true);
    std::erase_if(names, [](const std::string& name) { return name.starts_with("."); });
    std::vector<Backup> backups(names.size());
    parallelFor(names.size(), readerThreads(),
                [&](std::size_t i) { backups[i] = describe(folder + "/" + names[i], mounts); });
    Result result{findings(backups, now), std::nullopt};
    result.note = pastBudgetNote(backups, home);
    return result;
}

}  // namespace brimvale::BackupScanner
