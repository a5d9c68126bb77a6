/*
 * Builds a synthetic home folder on disk for benchmarks, with names, sizes and contents drawn from
 * a seed. makeHome runs one Maker over the root and then lays startup items on top with
 * addStartupItems, which can also be called alone. Maker's steps share one random generator, one
 * count of entries made so far and two lists of paths kept for hard links, so their order matters:
 * projects link files that library() stored, and personal() links files made before it. Budgets
 * are numbers of entries, not bytes: a budgeted builder works out the count to stop at and adds
 * files until made_ reaches it. Failures do not stop the build; a failed write is reported and the
 * work goes on.
 */
#include "home_maker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace brimvale::bench {

namespace {

namespace fs = std::filesystem;

// Decimal megabytes, while data() writes in chunks of 1 << 20 bytes, so a size given in MB ends in
// a partial chunk.
constexpr std::int64_t MB = 1'000'000;

// There are 24 words, and addStartupItems divides by a literal 24 to number its vendors. Words
// repeat often in one folder, so callers append an index to keep names apart.
const char* const kWords[] = {"core",  "util",   "react", "lodash", "babel", "types", "parser", "glob",
                              "chalk", "debug",  "async", "yaml",   "serde", "tokio", "http",   "json",
                              "log",   "events", "path",  "stream", "cli",   "fs",    "config", "test"};
const char* const kExtensions[] = {".js", ".ts", ".json", ".md", ".map", ".d.ts", ".css", ".txt"};

// Pseudo-random bytes for file contents: the same id gives the same bytes, so copies match.
void fill(std::vector<char>& buffer, std::uint64_t id, std::uint64_t block) {
    // Id and block are each multiplied by a large odd constant before they are combined, so
    // neighbouring ids start from states far apart instead of ones that differ in a bit or two.
    std::uint64_t x = (id + 1) * 0x9E3779B97F4A7C15ull ^ (block + 1) * 0xD1B54A32D192ED03ull;
    auto* words = reinterpret_cast<std::uint64_t*>(buffer.data());
    // The whole buffer is filled even when the caller writes only part of it, so a chunk's bytes
    // depend on id and block alone and not on the chunk's length. The buffer must be a multiple of
    // eight bytes long, or its tail keeps the old contents.
    for (std::size_t i = 0; i < buffer.size() / 8; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        words[i] = x;
    }
}

// Holds the state of one build. Every random choice comes from rng_ in sequence, so one draw added
// or removed anywhere changes all that follows it for the same seed.
class Maker {
  public:
    // The target is the number of entries to aim for; bytes are not budgeted at all.
    Maker(std::string root, long target, std::uint64_t seed)
        : root_(std::move(root)), target_(target), rng_(seed) {}

    // library() has to run before projects(), which links files from store_. personal() has to run
    // before largeFiles(), because the hard link placed in Pictures needs that folder to exist and
    // hardlink() creates no parents.
    MadeHome make() {
        folder(root_);
        loose();
        library();
        hidden();
        projects();
        personal();
        largeFiles();
        return {made_, written_};
    }

  private:
    // ---- building blocks ----

    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    // Each call uses up a draw, so a chance() behind a short-circuiting condition shifts later
    // choices only when it is reached.
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    // The fractions used by the home folder steps add up to about 0.99 of the target. Loose files,
    // project scaffolding, links and the large files come on top, so the final count lands near
    // the target and not on it. The result is cut to a whole number: for a target of 100,
    // share(0.004) is 0, and tree() then makes just its folder.
    long share(double fraction) const { return static_cast<long>(static_cast<double>(target_) * fraction); }
    std::string word() { return kWords[pick(std::size(kWords))]; }
    // A string of n digits has 16^n possible values: two digits repeat soon in a fan-out of 256,
    // while names of 28 digits or more practically never collide.
    std::string hex(int digits) {
        static const char* d = "0123456789abcdef";
        std::string s;
        for (int i = 0; i < digits; ++i) s += d[pick(16)];
        return s;
    }

    // Only folders really created are counted; one that exists already is accepted silently, which
    // lets callers ask for the same fan-out folder again and again.
    void folder(const std::string& path) {
        if (::mkdir(path.c_str(), 0755) == 0) {
            ++made_;
        } else if (errno == ENOENT) {
            // A missing parent sends the call up the path until a level can be made, and each
            // level then makes its own folder on the way back. Asking for
            // "Code/User/workspaceStorage" below an existing folder therefore counts three
            // entries.
            folder(fs::path(path).parent_path().string());
            if (::mkdir(path.c_str(), 0755) == 0) ++made_;
        }
    }

    // A small file as most files are: many empty or of a few hundred bytes (one block), a few
    // longer than they occupy (sparse), a few of some tens of kilobytes.
    void small(const std::string& path) {
        // O_EXCL leaves a file of the same name untouched, and the early return then counts
        // nothing and draws nothing. Running again over a finished tree thus takes other random
        // choices than the first run.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return;
        ++made_;
        // Of 100 rolls, 35 give an empty file, 53 give 20 to 1,519 bytes, 10 give a sparse file
        // and 2 give 8,000 to 63,999 bytes. The largest size must stay within the 65,536 bytes of
        // the shared text.
        const std::size_t roll = pick(100);
        static const std::string text(65536, 'x');
        std::size_t bytes = 0;
        if (roll < 35) {
            bytes = 0;
        } else if (roll < 88) {
            bytes = 20 + pick(1500);
        } else if (roll < 98) {
            bytes = 50 + pick(200);
            // The length is set first, to between 4,096 and 64,095 bytes, and at most 249 bytes
            // are then written at the start; the rest stays a hole.
            if (::ftruncate(fd, static_cast<off_t>(4096 + pick(60000))) != 0) std::perror("ftruncate");
        } else {
            bytes = 8000 + pick(56000);
        }
        if (bytes && ::write(fd, text.data(), bytes) < 0) std::perror("write");
        // Counts bytes written and not the file's length, so holes add nothing.
        written_ += static_cast<std::int64_t>(bytes);
        ::close(fd);
        // About one file in 64 is remembered, from every part of the tree, as a source for the
        // hard links of personal().
        if (pick(64) == 0) linkable_.push_back(path);
    }

    // `bytes` of pseudo-random data from `id`, starting `at` into a file of `length` (sparse
    // around it); copies made with the same id and layout hold the same bytes.
    void data(const std::string& path, std::uint64_t id, std::int64_t bytes, std::int64_t length = -1,
              int pieces = 1) {
        // Unlike small(), this makes missing parents, and it overwrites an existing file and
        // counts it again.
        folder(fs::path(path).parent_path().string());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        ++made_;
        // Also turns the default of -1 into a file without holes. Because the length is never
        // below the bytes, the pieces placed below cannot overlap.
        if (length < bytes) length = bytes;
        std::vector<char> buffer(1 << 20);
        // Whole division: bytes should be a multiple of pieces, or the remainder is counted as
        // written but never is. The one call with several pieces splits 24,000,000 into 16 of
        // 1,500,000.
        const std::int64_t piece = bytes / pieces;
        for (int p = 0; p < pieces; ++p) {
            // Pieces spread evenly over the length, so that samples taken across it find data.
            std::int64_t offset = pieces == 1 ? 0 : (length - piece) / (pieces - 1) * p;
            // A piece of 1,500,000 bytes takes two turns, of 1,048,576 and 451,424 bytes. The
            // block number is 100,000 times the piece plus the chunk within it, so no two chunks
            // of a file share one as long as a piece has fewer than 100,000 chunks.
            for (std::int64_t done = 0; done < piece;) {
                fill(buffer, id,
                     static_cast<std::uint64_t>(p) * 100000 + static_cast<std::uint64_t>(done >> 20));
                const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(piece - done, 1 << 20));
                if (::pwrite(fd, buffer.data(), n, offset + done) < 0) std::perror("pwrite");
                done += static_cast<std::int64_t>(n);
            }
        }
        // Sets the exact length after the last piece. For 4,000,000,000 bytes in 16 pieces the
        // step is 266,566,666, so the last piece starts at 3,998,499,990 and ends ten bytes short;
        // this call adds those ten.
        if (::ftruncate(fd, length) != 0) std::perror("ftruncate");
        written_ += bytes;
        ::close(fd);
    }

    // The target is stored as given and need not exist: a relative one is resolved from the folder
    // that holds the link.
    void symlink(const std::string& target, const std::string& path) {
        if (::symlink(target.c_str(), path.c_str()) == 0) ++made_;
    }
    // Adds an entry but no bytes, since both names share one file. It fails silently when the
    // source or the new name's folder is missing, or when the name is taken.
    void hardlink(const std::string& from, const std::string& path) {
        if (::link(from.c_str(), path.c_str()) == 0) ++made_;
    }

    // A folder tree of about `budget` entries: `files` files per folder, `fanout` sub-folders,
    // at most `depth` levels.
    void tree(const std::string& dir, long budget, int depth, std::size_t files = 12, std::size_t fanout = 5,
              const char* ext = ".dat") {
        // Taken before the folder is made, so the folder and any missing parents count against the
        // budget.
        const long end = made_ + budget;
        folder(dir);
        // Between 1 and twice `files`, or whatever is left of the budget if that is less. With a
        // budget of 0 the folder alone has overspent it, so the value is negative and the loops
        // below do nothing.
        const long here = std::min<long>(end - made_, static_cast<long>(1 + pick(files * 2)));
        for (long i = 0; i < here; ++i) small(dir + "/" + word() + std::to_string(i) + ext);
        if (depth <= 1) {
            // The deepest level takes all that is left as files in one folder. This is what makes
            // a tree reach its budget, and with a depth of 1 it gives a single flat folder of any
            // size.
            for (long i = 0; made_ < end; ++i) small(dir + "/f" + std::to_string(i) + ext);
            return;
        }
        const std::size_t children = 1 + pick(fanout);
        for (std::size_t c = 0; c < children && made_ < end; ++c) {
            const long rest = end - made_;
            // What is left is divided again for each child, and the last one takes the rest. With
            // 80 left and four children the first gets 20; if a child makes more or fewer than its
            // part, the next ones even it out.
            const long part = c + 1 == children ? rest : rest / static_cast<long>(children - c);
            tree(dir + "/" + word() + "-" + std::to_string(c), part, depth - 1, files, fanout, ext);
        }
    }

    // A flat cache folder: content-addressed files below two levels of hex fan-out.
    void contentStore(const std::string& dir, long budget, int width = 2) {
        // The folder counts against the budget here too. The end is tested between files but not
        // between the two fan-out folders, so a store with one entry left can finish one over.
        const long end = made_ + budget;
        folder(dir);
        while (made_ < end) {
            // Draws may name a fan-out folder that exists, which then simply gains more files. The
            // width sets how crowded the folders get: one digit allows 256 pairs of levels, two
            // allow 65,536.
            const std::string a = dir + "/" + hex(width);
            folder(a);
            const std::string b = a + "/" + hex(width);
            folder(b);
            for (std::size_t i = 1 + pick(4); i > 0 && made_ < end; --i) small(b + "/" + hex(40));
        }
    }

    // ---- node packages ----

    void package(const std::string& dir, int nesting, bool pnpm) {
        // Takes no budget: once begun, a package is finished with its 3 to 32 library files and
        // whatever it nests, so nodeModules() can overrun its own budget by a package.
        folder(dir);
        small(dir + "/package.json");
        small(dir + "/README.md");
        if (chance(0.7)) small(dir + "/LICENSE");
        small(dir + "/index.js");
        const std::string lib = dir + (chance(0.5) ? "/lib" : "/dist");
        folder(lib);
        for (std::size_t i = 3 + pick(30); i > 0; --i) {
            const std::string f =
                lib + "/" + word() + std::to_string(i) + kExtensions[pick(std::size(kExtensions))];
            // A pnpm project links its packages' files from the store in Library.
            if (pnpm && !store_.empty() && chance(0.6))
                hardlink(store_[pick(store_.size())], f);
            else
                small(f);
        }
        if (chance(0.25)) tree(lib + "/internal", 5 + static_cast<long>(pick(30)), 3, 6, 3, ".js");
        // At most three levels of nested packages, each begun by about one package in eight and
        // holding one to four more. The limit is what bounds the recursion.
        if (nesting < 3 && chance(0.12)) {
            const std::string nested = dir + "/node_modules";
            folder(nested);
            for (std::size_t i = 1 + pick(4); i > 0; --i)
                package(nested + "/" + word() + std::to_string(i), nesting + 1, pnpm);
        }
    }

    void nodeModules(const std::string& dir, long budget, bool pnpm) {
        // The budget is tested only between packages, since each one is built whole.
        const long end = made_ + budget;
        folder(dir);
        folder(dir + "/.bin");
        small(dir + "/.package-lock.json");
        for (int i = 0; made_ < end; ++i) {
            std::string name = word() + "-" + word() + std::to_string(i);
            if (pick(10) == 0) {
                std::string scope(1, '@');
                scope += word();
                folder(dir + "/" + scope);
                // The scope becomes part of the name, so a link from .bin still resolves:
                // "../@core/yaml-glob7/index.js" leads from .bin to the scoped package.
                name.insert(0, scope + "/");
            }
            package(dir + "/" + name, 0, pnpm);
            if (pick(4) == 0)
                symlink("../" + name + "/index.js", dir + "/.bin/" + word() + std::to_string(i));
        }
    }

    // ---- Git ----

    void gitRepo(const std::string& work, long objects) {
        // Adds about twenty fixed entries beyond `objects`, which bounds only the loop over the
        // object folders. HEAD and config hold real text, while the objects are filler and
        // refs/heads stays empty, so "main" has no commit.
        const std::string git = work + "/.git";
        folder(git);
        writeText(git + "/HEAD", "ref: refs/heads/main\n");
        writeText(git + "/config",
                  "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n");
        small(git + "/description");
        folder(git + "/hooks");
        for (const char* h : {"pre-commit.sample", "pre-push.sample", "commit-msg.sample", "update.sample",
                              "pre-rebase.sample", "post-update.sample"})
            small(git + "/hooks/" + h);
        folder(git + "/info");
        small(git + "/info/exclude");
        folder(git + "/refs");
        folder(git + "/refs/heads");
        folder(git + "/refs/tags");
        folder(git + "/objects");
        folder(git + "/objects/info");
        folder(git + "/objects/pack");
        const long end = made_ + objects;
        while (made_ < end) {
            const std::string fan = git + "/objects/" + hex(2);
            folder(fan);
            small(fan + "/" + hex(38));
        }
        // Ignores the folders that the project builders fill with packages and build output, so
        // that Git does not list them as untracked.
        writeText(work + "/.gitignore", "node_modules/\ntarget/\nbuild/\n.venv/\n.gradle/\n");
    }

    // Unlike small(), this replaces an existing file, and counts it each time.
    void writeText(const std::string& path, const std::string& text) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        if (::write(fd, text.data(), text.size()) < 0) std::perror("write");
        ::close(fd);
        ++made_;
        written_ += static_cast<std::int64_t>(text.size());
    }

    // ---- the home folder ----

    void loose() {
        for (const char* f : {".zshrc", ".zsh_history", ".gitconfig", ".DS_Store", ".viminfo", ".lesshst"})
            small(root_ + "/" + f);
        // Dangles until personal() makes Documents.
        symlink("Documents", root_ + "/docs");
    }

    void library() {
        const std::string lib = root_ + "/Library";
        folder(lib);
        // The pnpm store comes first: projects link their packages' files from it.
        const std::string store = lib + "/pnpm/store/v3/files";
        folder(store);
        const long storeEnd = made_ + share(0.03);
        while (made_ < storeEnd) {
            const std::string fan = store + "/" + hex(2);
            folder(fan);
            const std::string f = fan + "/" + hex(60);
            small(f);
            // Remembered whatever size the file drew, so some of the files that projects link from
            // here are empty.
            store_.push_back(f);
        }

        const std::string caches = lib + "/Caches";
        folder(caches);
        static const char* const kCaches[] = {"com.apple.Safari",
                                              "com.spotify.client",
                                              "com.microsoft.VSCode.ShipIt",
                                              "Homebrew",
                                              "pip",
                                              "Yarn",
                                              "JetBrains",
                                              "Google",
                                              "com.apple.nsurlsessiond",
                                              "com.tinyspeck.slackmacgap",
                                              "CloudKit",
                                              "com.apple.python"};
        const long cachesEnd = made_ + share(0.08);
        // The first twelve turns use the fixed names and later ones generated names with their
        // index. A small target can be used up before the list is.
        for (int i = 0; made_ < cachesEnd; ++i) {
            const std::string name = i < static_cast<int>(std::size(kCaches))
                                         ? kCaches[i]
                                         : "com." + word() + "." + word() + std::to_string(i);
            // For a target of 1,000,000 the caches get 80,000 entries in parts of 200 to 12,200,
            // the last cut to what remains. The added 1 keeps the argument of pick() above zero,
            // which its range requires.
            const long part = std::min<long>(
                cachesEnd - made_, 200 + static_cast<long>(pick(static_cast<std::size_t>(share(0.012)) + 1)));
            if (pick(3) == 0)
                contentStore(caches + "/" + name, part);
            else
                tree(caches + "/" + name, part, 4, 30, 4);
        }

        const std::string containers = lib + "/Containers";
        folder(containers);
        const long containersEnd = made_ + share(0.06);
        for (int i = 0; made_ < containersEnd; ++i) {
            const std::string c = containers + "/com.apple." + word() + std::to_string(i);
            folder(c);
            small(c + "/.com.apple.containermanagerd.metadata.plist");
            // Within this loop the name hides the member function data().
            const std::string data = c + "/Data";
            folder(data);
            // Four levels up from Data is the home folder, so each link points to the real
            // Desktop, Downloads and so on. A walk that followed them would enter those folders
            // once per container.
            for (const char* link : {"Desktop", "Downloads", "Movies", "Music", "Pictures"})
                symlink(std::string("../../../../") + link, data + "/" + link);
            folder(data + "/Library");
            tree(data + "/Library/Caches", 20 + static_cast<long>(pick(400)), 4, 10, 3);
            tree(data + "/Library/Preferences", 2 + static_cast<long>(pick(6)), 1, 4, 1, ".plist");
            if (chance(0.4))
                tree(data + "/Library/Application Support", 10 + static_cast<long>(pick(300)), 5, 10, 3);
        }

        const std::string support = lib + "/Application Support";
        folder(support);
        const long supportEnd = made_ + share(0.08);
        folder(support + "/Code/User/workspaceStorage");
        folder(support + "/Google/Chrome/Default");
        // At most 60 workspaces of 3 to 22 entries, so that they do not use up the share meant for
        // the browser folders and the applications below.
        for (int i = 0; i < 60 && made_ < supportEnd; ++i)
            tree(support + "/Code/User/workspaceStorage/" + hex(32), 3 + static_cast<long>(pick(20)), 2, 3,
                 2);
        for (const char* part : {"Cache", "Code Cache", "IndexedDB", "Service Worker"})
            contentStore(support + "/Google/Chrome/Default/" + part, share(0.006), 1);
        for (int i = 0; made_ < supportEnd; ++i)
            tree(support + "/" + word() + "-app" + std::to_string(i),
                 std::min<long>(supportEnd - made_, 50 + static_cast<long>(pick(2000))), 6, 15, 4);

        tree(lib + "/Group Containers/group.com.apple.notes", share(0.005), 4, 20, 3);
        const std::string derived = lib + "/Developer/Xcode/DerivedData";
        folder(derived);
        // The second argument in each call is a budget of its own, so the four trees together take
        // 0.024 of the target.
        for (int i = 0; i < 4; ++i)
            tree(derived + "/App" + std::to_string(i) + "-" + hex(28), share(0.006), 8, 12, 3, ".o");
        tree(lib + "/Logs", share(0.004), 3, 25, 4, ".log");
        // A depth of 1 puts the whole share into one flat folder.
        tree(lib + "/Preferences", share(0.002), 1, 100, 1, ".plist");
        tree(lib + "/Mail/V10", share(0.01), 6, 40, 3, ".emlx");
    }

    void hidden() {
        contentStore(root_ + "/.npm/_cacache/content-v2/sha512", share(0.05));
        tree(root_ + "/.npm/_cacache/index-v5", share(0.01), 3, 30, 8);
        folder(root_ + "/.cache");
        contentStore(root_ + "/.cache/pip/http", share(0.02));
        tree(root_ + "/.cache/yarn/v6", share(0.02), 3, 20, 10, ".js");
        // The parents of each path are made by the builder and counted against its share. Trees
        // with few files and a wide fan-out, such as this one, consist of many nearly empty
        // folders above their deepest level.
        tree(root_ + "/.gradle/caches/modules-2/files-2.1", share(0.03), 5, 3, 6, ".jar");
        tree(root_ + "/.cargo/registry/src/index.crates.io", share(0.02), 5, 12, 6, ".rs");
        tree(root_ + "/.vscode/extensions", share(0.02), 6, 10, 5, ".js");
        tree(root_ + "/.m2/repository", share(0.01), 6, 3, 4, ".jar");
    }

    void webProject(const std::string& dir, long budget, bool pnpm) {
        // The packages take what the other parts leave. With a budget of 800, Git gets 70 objects
        // and about twenty fixed entries, the sources 40 and .next, when made, 53, which leaves
        // over 600 for node_modules. The minimums keep a project complete when its budget is tiny.
        const long end = made_ + budget;
        folder(dir);
        small(dir + "/package.json");
        small(dir + "/tsconfig.json");
        gitRepo(dir, 50 + budget / 40);
        tree(dir + "/src", std::max<long>(20, budget / 20), 5, 10, 4, ".ts");
        if (chance(0.4)) tree(dir + "/.next", budget / 15, 4, 15, 4, ".js");
        nodeModules(dir + "/node_modules", std::max<long>(10, end - made_), pnpm);
    }

    void rustProject(const std::string& dir, long budget) {
        const long end = made_ + budget;
        folder(dir);
        small(dir + "/Cargo.toml");
        small(dir + "/Cargo.lock");
        gitRepo(dir, 30 + budget / 40);
        tree(dir + "/src", std::max<long>(10, budget / 30), 3, 8, 3, ".rs");
        const std::string target = dir + "/target";
        folder(target);
        small(target + "/CACHEDIR.TAG");
        const std::string debug = target + "/debug";
        folder(debug);
        // Each fraction is of what remains at that point. With 600 left the folders get 100, then
        // 166, then 111, and the last takes the remaining 223.
        contentStore(debug + "/.fingerprint", (end - made_) / 6, 3);
        tree(debug + "/deps", (end - made_) / 3, 1, 200, 1, ".rlib");
        tree(debug + "/build", (end - made_) / 3, 4, 4, 6, ".rs");
        tree(debug + "/incremental", std::max<long>(5, end - made_), 4, 30, 3, ".o");
    }

    // Both branches hand out about five sixths of the budget and do not fill up the rest. The
    // caller's loop runs on made_, so further projects take up the difference.
    void otherProject(const std::string& dir, long budget) {
        folder(dir);
        if (chance(0.5)) {  // Gradle
            small(dir + "/build.gradle");
            gitRepo(dir, 30);
            tree(dir + "/src/main/java", budget / 3, 7, 6, 2, ".java");
            tree(dir + "/build", budget / 3, 5, 10, 3, ".class");
            tree(dir + "/.gradle", budget / 6, 3, 6, 3, ".bin");
        } else {  // Python with a virtual environment
            small(dir + "/pyproject.toml");
            gitRepo(dir, 30);
            tree(dir + "/app", budget / 6, 3, 8, 3, ".py");
            const std::string venv = dir + "/.venv";
            folder(venv);
            small(venv + "/pyvenv.cfg");
            tree(venv + "/lib/python3.11/site-packages", budget * 2 / 3, 5, 10, 6, ".py");
        }
    }

    // Leaves a project as if nobody had touched it for two years, so that the scan asks Git about
    // it: the files a change touches and the folder itself.
    void age(const std::string& dir) {
        // Must run after the project is complete, because adding an entry to a folder renews its
        // modification time. Names that a kind of project does not have simply fail and are
        // ignored, and the empty name stands for the folder itself.
        const timespec past{std::time(nullptr) - 2 * 365 * 86400, 0};
        const timespec times[2] = {past, past};
        for (const char* name :
             {"/.git/HEAD", "/package.json", "/Cargo.toml", "/build.gradle", "/pyproject.toml", "/src", ""})
            ::utimensat(AT_FDCWD, (dir + name).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    void projects() {
        const std::string dir = root_ + "/Projects";
        folder(dir);
        // One monorepo with a very large node_modules, as front-end work leaves behind.
        const std::string mono = dir + "/monorepo";
        // Built first and apart from the loop below. largeFiles() later adds its data folder here,
        // which is harmless to the ageing since this project is never aged.
        folder(mono);
        small(mono + "/package.json");
        gitRepo(mono, share(0.01));
        for (int p = 0; p < 6; ++p) {
            const std::string pkg = mono + "/packages/" + word() + std::to_string(p);
            folder(pkg);
            small(pkg + "/package.json");
            tree(pkg + "/src", share(0.002), 5, 10, 4, ".tsx");
        }
        nodeModules(mono + "/node_modules", share(0.16), false);

        const long end = made_ + share(0.27);
        for (int i = 0; made_ < end; ++i) {
            const long part = std::min<long>(
                end - made_, 800 + static_cast<long>(pick(static_cast<std::size_t>(share(0.02)) + 1)));
            std::string project;
            // The kinds repeat every four projects and the other two choices every three, so the
            // pattern has a cycle of twelve. Projects 0 and 9 link from the store; 1, 4, 7 and 10
            // are aged, which covers two web projects, one of the other kind and one in Rust. No
            // project is both linked and aged.
            switch (i % 4) {
                case 0:
                case 1:
                    project = dir + "/web-" + word() + std::to_string(i);
                    webProject(project, part, i % 3 == 0);
                    break;
                case 2:
                    project = dir + "/rs-" + word() + std::to_string(i);
                    rustProject(project, part);
                    break;
                default:
                    project = dir + "/app-" + word() + std::to_string(i);
                    otherProject(project, part);
                    break;
            }
            if (i % 3 == 1) age(project);
        }
    }

    void personal() {
        tree(root_ + "/Documents", share(0.04), 6, 15, 5, ".pdf");
        tree(root_ + "/Downloads", share(0.008), 2, 80, 3, ".zip");
        tree(root_ + "/Desktop", share(0.003), 2, 30, 2, ".png");
        tree(root_ + "/Pictures", share(0.01), 3, 60, 4, ".jpg");
        tree(root_ + "/Music", share(0.003), 3, 15, 3, ".m4a");
        folder(root_ + "/Movies");
        // Hard links across top-level folders, and links to folders that must not be followed.
        for (int i = 0; i < 300 && !linkable_.empty(); ++i)
            hardlink(linkable_[pick(linkable_.size())], root_ + "/Documents/linked-" + std::to_string(i));
        // Each resolves to the home's Library, so a walk that followed them would read it thirty
        // times more.
        for (int i = 0; i < 30; ++i) symlink("../Library", root_ + "/Desktop/alias-" + std::to_string(i));
    }

    // Large files: sets of copies the duplicate search must read, lengths shared by files that
    // differ, very large files that are mostly holes, and a hard link that must not pair up.
    void largeFiles() {
        const std::string h = root_;
        // A target of 2,500,000 gives three rounds. Each writes about 740 MB of real data,
        // whatever the entry budget, so even the smallest home needs that much space.
        const int rounds = 1 + static_cast<int>(target_ / 1'000'000);
        for (int r = 0; r < rounds; ++r) {
            const std::string n = std::to_string(r);
            // Ids 1 to 9 above each multiple of 100 keep contents apart between rounds, and 999
            // stays free for the single disk after the loop. Adding r to the lengths keeps rounds
            // from sharing a length as well.
            const std::uint64_t id = static_cast<std::uint64_t>(r) * 100;
            for (const char* where : {"/Downloads/installer", "/Documents/Installers/installer"})
                data(h + where + n + ".dmg", id + 1, 48 * MB + r);
            for (const char* where : {"/Movies/holiday", "/Desktop/holiday", "/Documents/Backup/holiday"})
                data(h + where + n + ".mov", id + 2, 120 * MB + r);
            // Must follow the file it links, and is one file under two names, not a further copy.
            hardlink(h + "/Movies/holiday" + n + ".mov", h + "/Pictures/holiday-link" + n + ".mov");
            for (const char* where : {"/Projects/monorepo/data/sample", "/Documents/datasets/sample"})
                data(h + where + n + ".parquet", id + 3, 25 * MB + r);
            // One length, different contents.
            data(h + "/Documents/Reports/report-2023-" + n + ".pdf", id + 4, 30 * MB + r);
            // Same length as the report before it but another id, so a comparison has to read the
            // contents to tell them apart.
            data(h + "/Documents/Reports/report-2024-" + n + ".pdf", id + 5, 30 * MB + r);
            // Above 1 GB: sixteen samples stand for the file; two copies, mostly holes.
            for (const char* where : {"/Documents/VMs/disk", "/Downloads/disk"})
                data(h + where + n + ".img", id + 6, 24 * MB, 4'000'000'000 + r, 16);
            // Unique lengths: never read.
            data(h + "/Downloads/Xcode" + n + ".xip", id + 7, 41 * MB + r);
            data(h + "/Projects/monorepo/data/model" + n + ".bin", id + 8, 33 * MB + r);
            data(h + "/.cache/huggingface/weights" + n + ".safetensors", id + 9, 52 * MB + r);
        }
        // Very large but nearly empty: a virtual machine's disk.
        data(h + "/Documents/VMs/ubuntu.vdi", 999, 65536, 64'000'000'000);
    }

    std::string root_;
    long target_;
    std::mt19937_64 rng_;
    // Entries made so far, folders and links included. Every budget is measured against it, so a
    // builder that creates something without counting it would make the loops overshoot.
    long made_ = 0;
    std::int64_t written_ = 0;
    // Files of the package store, filled by library() and linked by package().
    std::vector<std::string> store_;
    std::vector<std::string> linkable_;
};

}  // namespace

// Creates the root beforehand, so Maker finds it and does not count it. The startup items are
// added beyond the entries asked for.
MadeHome makeHome(const std::string& root, long entries, std::uint64_t seed) {
    fs::create_directories(root);
    MadeHome made = Maker(root, entries, seed).make();
    const MadeHome agents = addStartupItems(root, entries);
    made.entries += agents.entries;
    made.written += agents.written;
    return made;
}

// Draws nothing at random: names follow from the index, so a repeated call meets its own files,
// leaves them alone and counts only what is new. The two folders are not counted.
MadeHome addStartupItems(const std::string& root, long entries) {
    MadeHome made;
    const std::string agents = root + "/Library/LaunchAgents";
    const std::string scripts = root + "/.local/share/agents";
    fs::create_directories(agents);
    fs::create_directories(scripts);
    // At least two, so that there is one item of each kind; 150,000 entries give 1,000.
    const long count = std::max(2L, entries / 150);
    for (long i = 0; i < count; ++i) {
        // The word and the number together differ for every i, so labels and file names do too.
        // Item 25 is vendor "utilsoft1" with tool "lodash" and, being odd, gets the label
        // "com.utilsoft1.lodash.update".
        const std::string vendor =
            std::string(kWords[i % std::size(kWords)]) + "soft" + std::to_string(i / 24);
        const std::string tool = kWords[(i / 7) % std::size(kWords)];
        // Odd ones belong to applications since removed; the others run a script that is there.
        const bool broken = i % 2 == 1;
        const std::string label = "com." + vendor + "." + tool + (broken ? ".update" : ".updater");
        std::string arguments;
        if (broken) {
            // One argument although the path contains a space. Nothing here creates the program it
            // names.
            arguments = "<string>/Applications/" + vendor + " " + tool + ".app/Contents/Library/LoginItems/" +
                        tool + "Helper.app/Contents/MacOS/" + tool + "Helper</string>";
        } else {
            const std::string script = scripts + "/" + label + ".sh";
            // An existing script is kept, and the item still refers to it.
            const int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
            if (fd >= 0) {
                const std::string text = "#!/bin/sh\nexit 0\n";
                if (::write(fd, text.data(), text.size()) < 0) std::perror("write");
                ::close(fd);
                ++made.entries;
            }
            arguments = "<string>/bin/sh</string><string>" + script + "</string>";
        }
        // Every third item also runs on a timer. As the two kinds alternate, both have such items:
        // 0 runs a script and 3 names a missing application.
        const std::string plist =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n\t<key>Label</key>\n\t<string>" +
            label + "</string>\n\t<key>ProgramArguments</key>\n\t<array>" + arguments +
            "</array>\n\t<key>RunAtLoad</key>\n\t<true/>\n" +
            (i % 3 == 0 ? "\t<key>StartInterval</key>\n\t<integer>3600</integer>\n" : "") +
            "</dict>\n</plist>\n";
        const std::string path = agents + "/" + label + ".plist";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) continue;  // made before: the call can be repeated on a finished tree
        if (::write(fd, plist.data(), plist.size()) < 0) std::perror("write");
        ::close(fd);
        ++made.entries;
        made.written += static_cast<std::int64_t>(plist.size());
    }
    return made;
}

}  // namespace brimvale::bench
