// hostile_reads: files built to expand, made in DIR and read by the engine's own readers, for
// measuring what one costs (run it under /usr/bin/time -v: peak memory, time).
//
//   hostile_reads DIR xml-info      a 60 MB Info.plist of <true/> values, hard-linked as the
//                                   Info.plist of three bundles, read on three threads at once
//   hostile_reads DIR binary-refs   an 8 MB binary list of two million references to one value,
//                                   hard-linked three times, read on three threads
//   hostile_reads DIR binary-refs16 the same list read on sixteen threads
//   hostile_reads DIR refs-near16   a binary list of 799,000 references to one value (just within
//                                   what one list may build), hard-linked 16 times, read on 16
//                                   threads: peak memory against the account's 256 MB
//   hostile_reads DIR accounts      a 20 KB accounts database whose table is an endless recursive
//                                   view, beside a sparse 20 GB journal
//   hostile_reads DIR manifests16   a device backup manifest whose every row is a record of the
//                                   799,000 references, hard-linked 16 times, read on 16 threads
//   hostile_reads DIR manifests400  a 4 KB manifest that is an endless view, hard-linked 400
//                                   times, read one after another in one scan's account of work
//   hostile_reads DIR apps200       200 application bundles whose Info.plist are hard links to the
//                                   8 MB list of two million references, read by the application
//                                   scanners of one scan (discovery, installed identifiers, owners)
//
// The files are made on the first run and kept: the figures of a second run are the reads' alone.
// Prints how many reads succeeded and how long they took.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plist.hpp"
#include "platform/system_locations.hpp"
#include "scan/size_index.hpp"
#include "scanners/app_scanner.hpp"
#include "scanners/backup_scanner.hpp"
#include "scanners/mail_scanner.hpp"
#include "util/read_budget.hpp"

namespace fs = std::filesystem;
using namespace brimvale;

namespace {

std::string bigEndian(std::uint64_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(char(v >> (8 * i)));
    return out;
}

// A binary list whose root array refers `references` times to one `true`, each reference
// `width` bytes long.
std::string repeatedTrue(std::uint32_t references, int width = 4) {
    std::string out = "bplist00";
    const std::uint64_t array = out.size();
    out.push_back(char(0xAF));
    out.push_back(char(0x12));
    out += bigEndian(references, 4);
    for (std::uint32_t i = 0; i < references; ++i) out += bigEndian(1, width);
    const std::uint64_t value = out.size();
    out.push_back(char(0x09));
    const std::uint64_t table = out.size();
    out += bigEndian(array, 8) + bigEndian(value, 8);
    out += std::string(6, '\0') + "\x08" + char(width);
    return out + bigEndian(2, 8) + bigEndian(0, 8) + bigEndian(table, 8);
}

// A manifest whose "Files" is a view of rows without end, each holding `record` (or its number,
// when there is none).
void writeManifest(const std::string& path, const std::string& record) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE blobs(b BLOB)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO blobs VALUES (?)", -1, &insert, nullptr);
    sqlite3_bind_blob(insert, 1, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
    const std::string value = record.empty() ? "x" : "(SELECT b FROM blobs)";
    sqlite3_exec(db,
                 ("CREATE VIEW Files(domain, file, flags) AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL "
                  "SELECT x + 1 FROM r) SELECT 'HomeDomain', " +
                  value + ", 1 FROM r;")
                     .c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// DIR/B1.app/Contents/Info.plist holding what `make` gives, made once, and `count` - 1 hard links
// to it; their paths.
template <typename Make>
std::vector<std::string> bundles(const std::string& dir, Make make, int count) {
    std::vector<std::string> paths;
    for (int i = 1; i <= count; ++i) {
        const std::string path = dir + "/B" + std::to_string(i) + ".app/Contents/Info.plist";
        fs::create_directories(fs::path(path).parent_path());
        if (i == 1 && !fs::exists(path))
            std::ofstream(path, std::ios::binary) << make();
        else if (i > 1 && !fs::exists(path))
            fs::create_hard_link(paths.front(), path);
        paths.push_back(path);
    }
    return paths;
}

int readInParallel(const std::vector<std::string>& paths, int threads) {
    std::vector<int> read(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < threads; ++t)
        readers.emplace_back([&, t] {
            read[static_cast<std::size_t>(t)] =
                Plist::readFile(paths[static_cast<std::size_t>(t) % paths.size()]) ? 1 : 0;
        });
    for (std::thread& reader : readers) reader.join();
    int total = 0;
    for (int r : read) total += r;
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: hostile_reads DIR "
                     "xml-info|binary-refs|binary-refs16|refs-near16|accounts|manifests16|manifests400|"
                     "apps200\n");
        return 2;
    }
    const std::string dir = argv[1], which = argv[2];
    fs::create_directories(dir);
    if (which == "manifests16" || which == "manifests400") {
        const bool records = which == "manifests16";
        const int count = records ? 16 : 400;
        const std::string first = dir + "/" + which + "/0/Manifest.db";
        fs::create_directories(fs::path(first).parent_path());
        if (!fs::exists(first)) writeManifest(first, records ? repeatedTrue(799'000, 1) : std::string());
        std::vector<std::string> paths{first};
        for (int i = 1; i < count; ++i) {
            const std::string path = dir + "/" + which + "/" + std::to_string(i) + "/Manifest.db";
            fs::create_directories(fs::path(path).parent_path());
            if (!fs::exists(path)) fs::create_hard_link(first, path);
            paths.push_back(path);
        }
        const ReadWork::Scope scan;
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> readers;
        const int threads = records ? 16 : 1;
        for (int t = 0; t < threads; ++t)
            readers.emplace_back([&, t] {
                for (std::size_t i = static_cast<std::size_t>(t); i < paths.size(); i += threads)
                    BackupScanner::contents(paths[i]);
            });
        for (std::thread& reader : readers) reader.join();
        std::printf("%d manifests in %.2f s\n", count,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return 0;
    }
    if (which == "apps200") {
        const std::string root = dir + "/" + which;
        bundles(
            root + "/Applications", [] { return repeatedTrue(2'000'000); }, 200);
        fs::create_directories(root + "/home");
        // Every system folder empty and no tools: only the bundles are read.
        SystemLocations places;
        for (std::string* folder :
             {&places.library, &places.users, &places.homes, &places.volumes, &places.system,
              &places.homebrew, &places.usrLocal, &places.linuxbrew, &places.privateVar})
            *folder = root + "/system" + *folder;
        places.applications = root + "/Applications";
        places.searchPath = {root + "/bin"};
        const ScopedSystemLocations scoped(places);
        SizeIndex index;
        BundleIdentities identities;
        const AppScanner scanner(root + "/home", index, identities);
        const auto start = std::chrono::steady_clock::now();
        std::vector<AppInfo> apps = scanner.discover({});
        const BundleIDs installed = scanner.installedIdentifiers(apps);
        scanner.attach(apps, installed);
        std::printf("%zu applications, %zu lists read, identities %s, in %.2f s\n", apps.size(),
                    identities.reads(), identities.unknown() ? "unknown" : "all read",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return 0;
    }
    if (which == "accounts") {
        const std::string path = dir + "/Accounts4.sqlite";
        fs::remove(path);
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(
            db,
            "CREATE VIEW ZACCOUNT(Z_PK, ZIDENTIFIER, ZACCOUNTDESCRIPTION, ZUSERNAME, ZPARENTACCOUNT, "
            "ZACCOUNTTYPE) AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
            "SELECT x, x, x, x, x, x FROM r; CREATE TABLE ZACCOUNTTYPE(Z_PK INTEGER PRIMARY KEY, "
            "ZIDENTIFIER TEXT);",
            nullptr, nullptr, nullptr);
        sqlite3_close(db);
        std::ofstream(path + "-journal").close();
        fs::resize_file(path + "-journal", 20LL << 30);
        const auto start = std::chrono::steady_clock::now();
        const auto accounts = MailScanner::accounts(path);
        std::printf("%zu accounts in %.2f s\n", accounts.size(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return 0;
    }
    int threads = 3;
    std::vector<std::string> paths;
    if (which == "xml-info") {
        paths = bundles(
            dir + "/" + which,
            [] {
                std::string xml = "<plist><array>";
                for (int i = 0; i < 60'000'000 / 7; ++i) xml += "<true/>";
                return xml + "</array></plist>";
            },
            3);
    } else if (which == "refs-near16") {
        paths = bundles(
            dir + "/" + which, [] { return repeatedTrue(799'000, 1); }, 16);
        threads = 16;
    } else if (which == "binary-refs" || which == "binary-refs16") {
        paths = bundles(
            dir + "/binary-refs", [] { return repeatedTrue(2'000'000); }, 3);
        if (which == "binary-refs16") threads = 16;
    } else {
        std::fprintf(stderr, "unknown case %s\n", which.c_str());
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const int read = readInParallel(paths, threads);
    std::printf("%d of %d reads in %.2f s\n", read, threads,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
