#include "shell/self_test.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <qcoro/qcorotimer.h>

#include "clean/cleaner.hpp"
#include "clean/monitor_agent.hpp"
#include "clean/removal.hpp"
#include "clean/restorer.hpp"
#include "clean/running_apps.hpp"
#include "driver/scanner.hpp"
#include "driver/scanner_table.hpp"
#include "model/app_model.hpp"
#include "platform/home.hpp"
#include "platform/mounts.hpp"
#include "platform/shell.hpp"
#include "platform/system_locations.hpp"
#include "report/report.hpp"
#include "scan/progress.hpp"
#include "store/app_support.hpp"
#include "store/clean_log.hpp"
#include "store/history.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::SelfTest {

// ---- The tally -------------------------------------------------------------------------------

Tally::Tally()
    : Tally([](const std::string& line) {
          std::fputs((line + "\n").c_str(), stdout);
          std::fflush(stdout);
      }) {}

Tally::Tally(Printer print) : print_(std::move(print)) {}

void Tally::heading(const std::string& text) {
    print_(text);
}

bool Tally::check(bool ok, const std::string& label) {
    print_((ok ? "  ok    " : "  FAIL  ") + label);
    ++(ok ? passes_ : failures_);
    return ok;
}

void Tally::skip(const std::string& reason) {
    print_("  skip  " + reason);
    ++skips_;
}

std::string Tally::verdict() const {
    const std::string skipped = skips_ == 0   ? std::string()
                                : skips_ == 1 ? "1 step skipped (not checked here)"
                                              : std::to_string(skips_) + " steps skipped (not checked here)";
    if (failures_ > 0)
        return "Self-test: " + std::to_string(failures_) + " failed" +
               (skipped.empty() ? "" : ", " + skipped) + ".";
    return skipped.empty() ? "Self-test passed." : "Self-test passed with " + skipped + ".";
}

int Tally::finish() {
    print_(verdict());
    return passed() ? 0 : 1;
}

// ---- Files -------------------------------------------------------------------------------------

void write(const std::string& path, std::int64_t size) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
    for (std::size_t offset = 0; offset < bytes.size(); offset += 4096)
        bytes[offset] = static_cast<char>((offset / 4096 + 1) % 256);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// ---- What a run leaves in the Trash ------------------------------------------------------------

TrashLeftovers::TrashLeftovers(std::string home) : home_(std::move(home)) {
    struct stat st {};
    trashBefore_ = ::lstat((home_ + "/.Trash").c_str(), &st) == 0;
}

void TrashLeftovers::mayMove(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) items_[path] = platform::FileId{st.st_dev, st.st_ino};
}

std::optional<platform::FileId> TrashLeftovers::trashFolder() const {
    const platform::UniqueFd home(::open(home_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!home || ::fstatat(home.get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return platform::FileId{st.st_dev, st.st_ino};
}

void TrashLeftovers::afterClean() {
    if (!trashBefore_ && !madeTrash_) madeTrash_ = trashFolder();
}

void TrashLeftovers::removeLeft(const std::vector<Moved>& moved) const {
    const std::string trash = home_ + "/.Trash";
    const platform::HeldFolder held = platform::openBelow(home_, ".Trash");
    for (const Moved& m : moved) {
        const auto item = items_.find(m.from);
        const std::string name(Paths::lastComponent(m.to));
        if (held.error != 0 || item == items_.end() || Paths::parent(m.to) != trash || name == "." ||
            name == "..")
            continue;
        Removal::remove(held.fd.get(), name, item->second);  // only while it still is that item
    }
    if (!madeTrash_ || trashFolder() != madeTrash_) return;
    const platform::UniqueFd home(::open(home_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (home) ::unlinkat(home.get(), ".Trash", AT_REMOVEDIR);  // only while empty
}

namespace {

using namespace std::chrono_literals;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The names in a folder, or nothing when it cannot be listed.
std::optional<std::vector<std::string>> names(const std::string& folder) {
    std::error_code error;
    std::vector<std::string> out;
    std::filesystem::directory_iterator it(folder, error), end;
    if (error) return std::nullopt;
    for (; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        out.push_back(it->path().filename().string());
    }
    return out;
}

bool emptyFolder(const std::string& folder) {
    const auto listed = names(folder);
    return listed && listed->empty();
}

bool sameContents(const std::string& a, const std::string& b) {
    const auto first = Files::read(a), second = Files::read(b);
    return first && second && *first == *second;
}

bool mountedAt(const std::string& path) {
    for (const platform::MountEntry& entry : platform::readMountInfo())
        if (entry.mountPoint == path) return true;
    return false;
}

// Whether a loop device is still attached to the given image file.
bool backs(const std::string& device, const std::string& image) {
    const std::string name(Paths::lastComponent(device));
    const auto file = Files::read("/sys/block/" + name + "/loop/backing_file", 1 << 16, Files::Links::follow);
    return file && Text::trim(*file) == image;
}

// What a tool said when it failed, as one short phrase that names the tool.
std::string said(const std::string& tool, const Shell::Output& out) {
    if (out.timedOut) return tool + " did not finish in time";
    if (out.status == Shell::kNotInstalled) return tool + " is not installed";
    std::string text = Text::trim(out.stderr.empty() ? out.stdout : out.stderr);
    if (const auto line = text.find('\n'); line != std::string::npos) text = Text::trim(text.substr(0, line));
    while (text.ends_with('.')) text.pop_back();
    return text.empty() ? tool + " ended with status " + std::to_string(out.status) : tool + ": " + text;
}

// Waits on the event loop, so that the model's own tasks go on meanwhile.
QCoro::Task<> pause(std::chrono::milliseconds time) {
    co_await QCoro::sleepFor(time);
}

// Set by an interrupt (Ctrl-C, a hang-up, a termination request): the run stops after the step
// under way and puts everything back before the process ends.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
}

// Catches the interrupts for as long as it lives.
class Interrupts {
  public:
    Interrupts() {
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &saved_[i]);
    }
    ~Interrupts() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &saved_[i], nullptr);
    }
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

  private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> saved_{};
};

}  // namespace

// ---- A clean and how it ended ------------------------------------------------------------------

std::string CleanEnd::problems() const {
    if (unfinished) return *unfinished;
    std::string out;
    for (const CleanOutcome& o : outcomes)
        if (!o.ok) out += (out.empty() ? "" : " | ") + o.message;
    return out;
}

QCoro::Task<CleanEnd> cleanAndWait(AppModel& model, bool permanent, bool archive, bool move,
                                   std::chrono::seconds limit) {
    model.setOutcomes(std::nullopt);
    model.clean(permanent, archive, move);
    CleanEnd end;
    if (!model.cleaning()) {
        end.unfinished = "the clean did not start";
        co_return end;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (model.cleaning() && std::chrono::steady_clock::now() < deadline && !interrupted)
        co_await pause(50ms);
    if (model.cleaning())
        end.unfinished = interrupted ? std::string("the run was interrupted")
                                     : "the clean did not end within " + std::to_string(limit.count()) + " s";
    else if (!model.outcomes())
        end.unfinished = "the clean ended without a result";
    else
        end.outcomes = *model.outcomes();
    co_return end;
}

namespace {

// ---- What a run makes, and takes away again ------------------------------------------------

// Every place a run works in, named after one run id.
struct Places {
    std::string id;
    std::string home;
    std::string fixture;   // under the user's Caches folder
    std::string support;   // the stores of the run's model, in the temporary folder
    std::string scanHome;  // the home folder the cancelled scan is pointed at
    std::string volumeName;

    std::string project() const { return fixture + "/work/old-site"; }
    std::string cache() const { return fixture + "/cache"; }
    std::string largeFile() const { return fixture + "/files/movie.bin"; }
    std::string archives() const { return fixture + "/archives"; }
    std::string copies() const { return fixture + "/disk"; }
    std::string held() const { return fixture + "/held"; }
    std::string image() const { return fixture + "/disk.img"; }
    std::string helperBundle() const { return fixture + "/SelfTestHelper.app"; }
    std::string helper() const { return helperBundle() + "/Contents/MacOS/SelfTestHelper"; }
};

std::string temporaryFolder() {
    std::error_code error;
    std::string folder = std::filesystem::temp_directory_path(error).string();
    if (error || folder.empty() || folder.front() != '/') folder = "/tmp";
    return Paths::standardize(folder);
}

// Names a run and makes its support folder, new (never one that was there before); its fixture
// folder is made once the clean-up knows which folders the run had to create.
std::optional<Places> makePlaces(const std::string& home) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        Places p;
        p.id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper().toStdString();
        p.home = home;
        p.fixture = home + "/Library/Caches/dev.brimvale.selftest-" + p.id;
        p.support = temporaryFolder() + "/brimvale-selftest-" + p.id;
        p.scanHome = p.support + "/home";
        p.volumeName = "BrimvaleSelfTest" + p.id;
        if (!exists(p.fixture) && ::mkdir(p.support.c_str(), 0700) == 0) return p;
    }
    return std::nullopt;
}

// Puts the machine back as the run found it, whatever happened in between: the helper stops, the
// image is unmounted, an agent the run installed goes, what the run moved to the Trash and did
// not get back is removed from there, and the two run folders and every folder the run had to
// create go. Removes nothing it cannot tell is its own.
class CleanUp {
  public:
    explicit CleanUp(Places places) : p_(std::move(places)), leftovers_(p_.home) {
        for (const std::string& folder :
             {p_.home + "/Library", p_.home + "/Library/Caches", p_.home + "/.config",
              p_.home + "/.config/systemd", p_.home + "/.config/systemd/user", volumesFolder()})
            if (!exists(folder)) created_.push_back(folder);
    }
    CleanUp(const CleanUp&) = delete;
    CleanUp& operator=(const CleanUp&) = delete;

    ~CleanUp() {
        stopHelper();
        detach();
        if (agentInstalled_ && MonitorAgent::isInstalled()) MonitorAgent::uninstall();
        std::error_code ignored;
        leftovers_.removeLeft(trashed_);
        if (fixtureMade_) std::filesystem::remove_all(p_.fixture, ignored);
        std::filesystem::remove_all(p_.support, ignored);
        // Deepest first; rmdir leaves a folder that something else has filled meanwhile.
        for (auto folder = created_.rbegin(); folder != created_.rend(); ++folder) ::rmdir(folder->c_str());
    }

    static std::string volumesFolder() { return Paths::standardize(SystemLocations::current().volumes); }

    void madeFixture() { fixtureMade_ = true; }
    void holdHelper(QProcess* helper) { helper_ = helper; }
    void stopHelper() {
        if (!helper_ || helper_->state() == QProcess::NotRunning) return;
        helper_->kill();
        helper_->waitForFinished(5000);
    }
    // The image as it is attached so far: a mount point of the run's own (as root), or the loop
    // device udisks set up with the mount point it chose.
    struct Mount {
        std::optional<std::string> mountPoint;
        std::optional<std::string> device;
    };
    void mounted(Mount mount) { mount_ = std::move(mount); }
    // Lets go of the image by force where an eject did not, and removes the mount point the run
    // made (udisks removes its own).
    void detach() {
        if (!mount_) return;
        const Mount m = *std::exchange(mount_, std::nullopt);
        if (m.device) {
            if (m.mountPoint && mountedAt(*m.mountPoint))
                Shell::run(
                    {"udisksctl", "unmount", "--force", "--block-device", *m.device, "--no-user-interaction"},
                    30);
            if (backs(*m.device, p_.image()))
                Shell::run({"udisksctl", "loop-delete", "--block-device", *m.device, "--no-user-interaction"},
                           30);
            return;
        }
        if (mountedAt(*m.mountPoint)) Shell::run({"umount", "--lazy", *m.mountPoint}, 30);
        if (!mountedAt(*m.mountPoint)) ::rmdir(m.mountPoint->c_str());
    }
    void agent() { agentInstalled_ = true; }
    // Items this run may move to the Trash, as they are before it moves any.
    void mayTrash(const std::string& path) { leftovers_.mayMove(path); }
    void afterClean() { leftovers_.afterClean(); }
    // What this run moved to a Trash: what is still there, as itself, is removed at the end.
    void trashed(const std::vector<Moved>& moved) {
        trashed_.insert(trashed_.end(), moved.begin(), moved.end());
    }

  private:
    Places p_;
    std::vector<std::string> created_;
    QProcess* helper_ = nullptr;
    std::optional<Mount> mount_;
    bool agentInstalled_ = false;
    bool fixtureMade_ = false;
    TrashLeftovers leftovers_;
    std::vector<Moved> trashed_;
};

// ---- The fixture -------------------------------------------------------------------------------

std::vector<Finding> cleanFixture(const Places& p) {
    return {
        Finding("project:" + p.project(), Section::git, "Untouched for a year, not under Git", "old-site", "",
                {p.project()}, 500'000, Safety::careful, CleanAction::trash),
        Finding("selftest:cache", Section::caches, "Application caches", "Self-test cache", "", {p.cache()},
                300'000, Safety::safe, CleanAction::deleteContents, std::nullopt, true),
        Finding("large:" + p.largeFile(), Section::largeFiles, "files", "movie.bin", "", {p.largeFile()},
                2'000'000, Safety::careful, CleanAction::trash),
    };
}

ScanResult prepared(const std::string& home, std::vector<Finding> findings, std::int64_t files) {
    ScanResult result;
    result.volume = Scanner::volume();
    result.findings = std::move(findings);
    result.home = home;
    result.filesScanned = files;
    result.duration = 0;
    result.fullDiskAccess = true;
    return result;
}

// The model's services with its scans pointed at the run's own empty home folder. Such a scan
// would end before anyone could cancel it, so it holds at its start until it is cancelled (two
// seconds at the most) and then runs the real scanner, which sees the cancel at its first
// checkpoint.
AppServices services(const std::string& scanHome) {
    AppServices s = AppServices::defaults();
    s.scan = [scanHome](ScanProgress& progress) {
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (!progress.isCancelled() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        ScannerTable table = ScannerTable::standard();
        table.homeFolder = [scanHome](platform::MountGate&) { return std::optional<std::string>(scanHome); };
        return Scanner(progress, std::move(table)).scan();
    };
    return s;
}

// A copy of a small program placed inside an application bundle, so that it runs as an open
// application of this user.
bool placeHelper(const Places& p) {
    const std::optional<std::string> program = Shell::which("sleep");
    if (!program) return false;
    const std::optional<std::string> bytes = Files::read(*program, 64LL << 20, Files::Links::follow);
    if (!bytes || !Files::makeFolders(p.helperBundle() + "/Contents/MacOS")) return false;
    const int fd = ::open(p.helper().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd < 0) return false;
    const bool whole = ::write(fd, bytes->data(), bytes->size()) == static_cast<ssize_t>(bytes->size());
    return ::close(fd) == 0 && whole;
}

// ---- The stages --------------------------------------------------------------------------------

struct Run {
    Tally& tally;
    const Places& p;
    AppModel& model;
    CleanUp& cleanUp;
    std::vector<Finding> fixture;
};

QCoro::Task<> cleanStage(Run& r) {
    const Places& p = r.p;
    r.tally.heading("Clean: zip a project, empty a cache, copy a file elsewhere");
    std::unordered_set<std::string> ids;
    for (const Finding& f : r.fixture) ids.insert(f.id);
    r.model.setSelected(ids);
    const CleanEnd end = co_await cleanAndWait(r.model, false, true, true, 120s);
    r.cleanUp.afterClean();

    const std::vector<CleanOutcome>& outcomes = end.outcomes;
    const std::string problems = end.problems();
    r.tally.check(problems.empty() && outcomes.size() == 3,
                  "three items cleaned" + (problems.empty() ? std::string() : ": " + problems));

    std::vector<std::string> zips;
    for (const std::string& name : names(p.archives()).value_or(std::vector<std::string>{}))
        if (name.ends_with(".zip")) zips.push_back(name);
    r.tally.check(zips.size() == 1, "one zip in the archive folder");
    if (!zips.empty()) {
        const Shell::Output listed = Shell::run({"unzip", "-l", p.archives() + "/" + zips.front()}, 20);
        r.tally.check(listed.stdout.find("old-site/src/app.js") != std::string::npos &&
                          listed.stdout.find("node_modules") == std::string::npos,
                      "the zip has the sources and leaves node_modules out");
    }
    r.tally.check(!exists(p.project()), "the project left its place");
    r.tally.check(exists(p.cache()) && emptyFolder(p.cache()), "the cache folder is empty and still there");
    r.tally.check(!exists(p.largeFile()), "the large file left its place");

    std::string destination;
    const auto large = std::find_if(outcomes.begin(), outcomes.end(),
                                    [](const CleanOutcome& o) { return o.id.starts_with("large:"); });
    if (large != outcomes.end() && !large->moved.empty()) destination = large->moved.front().to;
    r.tally.check(sameContents(p.copies() + "/movie.bin", destination),
                  "its copy is identical to the original now in the Trash");
    r.tally.check(r.model.findings().empty(), "the cleaned lines left the lists");
}

void putBackStage(Run& r) {
    const Places& p = r.p;
    r.tally.heading("Cleanup log and Put Back");
    const std::vector<CleanRecord>& log = r.model.log();
    r.tally.check(!log.empty() && log.front().items.size() == 3,
                  "the log has the clean with its three items");

    const std::vector<CleanRecord> onDisk = CleanLogStore(AppSupport::cleanupsFolder()).load();
    const bool copyNoted =
        !onDisk.empty() &&
        std::any_of(onDisk.front().items.begin(), onDisk.front().items.end(),
                    [&](const CleanRecord::Item& i) { return i.copy == p.copies() + "/movie.bin"; });
    r.tally.check(copyNoted, "the log on disk says where the copy is");

    if (!log.empty()) {
        const CleanRecord record = log.front();
        std::vector<CleanRecord::Item> back;
        for (const CleanRecord::Item& item : record.items)
            if (Restorer::canPutBack(item, p.home)) back.push_back(item);
        r.tally.check(back.size() == 2, "two items can be put back, the emptied cache cannot");
        r.model.putBackAll(record);
    }
    r.tally.check(exists(p.project() + "/node_modules/pkg/index.js") && exists(p.largeFile()),
                  "the project and the file are back where they were");
    const std::vector<CleanRecord>& after = r.model.log();
    r.tally.check(!after.empty() && std::count_if(after.front().items.begin(), after.front().items.end(),
                                                  [](const CleanRecord::Item& i) { return i.restored; }) == 2,
                  "the log marks them as put back");
}

QCoro::Task<> openApplicationStage(Run& r) {
    const Places& p = r.p;
    r.tally.heading("An open application keeps its files");
    QProcess helper;
    if (placeHelper(p)) {
        helper.start(QString::fromStdString(p.helper()), {"600"});
        helper.waitForStarted(5000);
        r.cleanUp.holdHelper(&helper);
    }
    const std::vector<RunningApps::App> running = RunningApps::current();
    r.tally.check(std::any_of(running.begin(), running.end(),
                              [&](const RunningApps::App& app) { return app.path == p.helperBundle(); }),
                  "the helper application is listed among the open applications");

    write(p.held() + "/c.bin", 100'000);
    Finding held("selftest:held", Section::caches, "Application caches", "Cache of an open application", "",
                 {p.held()}, 100'000, Safety::safe, CleanAction::deleteContents, std::nullopt, false,
                 std::nullopt, p.helperBundle());
    r.model.show(prepared(p.home, {held}, 1));
    r.model.setSelected({held.id});
    const CleanEnd end = co_await cleanAndWait(r.model, false, false, false, 30s);

    // Failed, it says what came instead.
    const std::string came = end.unfinished         ? *end.unfinished
                             : end.outcomes.empty() ? std::string("no outcome")
                                                    : end.outcomes.front().message;
    const bool skipped = !end.unfinished && !end.outcomes.empty() && !end.outcomes.front().ok &&
                         came.find("is open") != std::string::npos;
    r.tally.check(skipped,
                  "a line of an open application is skipped and says why" + (skipped ? "" : ": " + came));
    r.tally.check(exists(p.held() + "/c.bin"), "its files are still there");
    const auto& listed = r.model.findings();
    r.tally.check(
        std::any_of(listed.begin(), listed.end(), [](const Finding& f) { return f.id == "selftest:held"; }),
        "the line stays in the list for the next clean");
    r.cleanUp.stopHelper();
    r.cleanUp.holdHelper(nullptr);
}

void exportStage(Run& r) {
    r.tally.heading("Export");
    const ScanResult result = r.model.result().value_or(ScanResult{});
    const std::string markdown =
        Report::markdown(result, r.fixture, std::set<std::string>{"selftest:cache"}, r.model.now());
    r.tally.check(markdown.find("| x |") != std::string::npos &&
                      markdown.find("Self-test cache") != std::string::npos &&
                      markdown.find("### Large Files") != std::string::npos,
                  "the Markdown report has the plan with its tick and the categories");
    const std::string csv = Report::csv(r.fixture, {});
    int rows = 0;
    for (std::string_view rest = csv; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        if (end != 0) ++rows;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    r.tally.check(rows == 4 && csv.find("movie.bin,2000000") != std::string::npos,
                  "the CSV has one row per line");
}

// Where the run's disk image is mounted, and how it is let go again.
struct Attached {
    std::string mountPoint;
    std::optional<std::string> device;  // the loop device udisks set up; none for a mount as root
};

// The image mounted: as the administrator with a loop mount in the volumes folder, else through
// udisks, which mounts it in a folder of its own. A text when this machine cannot or will not
// mount it (a skip, not a fault of the program); nothing when mounting failed otherwise.
std::variant<Attached, std::string, std::monostate> attach(const Places& p, CleanUp& cleanUp) {
    if (::geteuid() == 0) {
        const Shell::Output loop = Shell::run({"losetup", "--find"}, 10);
        if (!loop.ok()) return "this machine has no free loop device (" + said("losetup", loop) + ")";
        const std::string mountPoint = CleanUp::volumesFolder() + "/" + p.volumeName;
        Files::makeFolders(CleanUp::volumesFolder());
        if (::mkdir(mountPoint.c_str(), 0755) != 0) return std::monostate{};
        cleanUp.mounted({mountPoint, std::nullopt});
        const Shell::Output mount = Shell::run({"mount", "-o", "loop", p.image(), mountPoint}, 60);
        if (!mount.ok()) return "this machine refused to mount it (" + said("mount", mount) + ")";
        return Attached{mountPoint, std::nullopt};
    }
    if (!Shell::which("udisksctl"))
        return "mounting a disk image needs the administrator or udisks, and neither is at hand: run as root";
    const Shell::Output setup =
        Shell::run({"udisksctl", "loop-setup", "--file", p.image(), "--no-user-interaction"}, 60);
    // "Mapped file <image> as /dev/loop0."
    std::string device;
    if (const auto as = setup.stdout.rfind(" as /dev/"); setup.ok() && as != std::string::npos)
        device = Text::trim(setup.stdout.substr(as + 4));
    while (device.ends_with('.')) device.pop_back();
    if (!device.starts_with("/dev/loop"))
        return "udisks could not set up the image here (" + said("udisksctl", setup) + ")";
    cleanUp.mounted({std::nullopt, device});
    // A desktop may have mounted the new device by itself already.
    const Shell::Output mount =
        Shell::run({"udisksctl", "mount", "--block-device", device, "--no-user-interaction"}, 60);
    std::optional<std::string> mountPoint;
    for (const platform::MountEntry& entry : platform::readMountInfo())
        if (entry.source == device) mountPoint = entry.mountPoint;
    if (!mountPoint) {
        if (!mount.ok()) return "udisks refused to mount it (" + said("udisksctl", mount) + ")";
        return std::monostate{};
    }
    cleanUp.mounted({mountPoint, device});
    return Attached{*mountPoint, device};
}

QCoro::Task<> diskImageStage(Run& r) {
    const Places& p = r.p;
    r.tally.heading("Disk image: found, its Trash emptied, ejected");
    // A small ext4 file system in a file, its root owned by this user.
    if (const int fd = ::open(p.image().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) {
        const bool sized = ::ftruncate(fd, 20'000'000) == 0;
        ::close(fd);
        if (!sized) ::unlink(p.image().c_str());
    }
    const Shell::Output made = Shell::run({"mkfs.ext4", "-q", "-F", "-E", "root_owner", p.image()}, 60);
    if (made.status == 127) {
        r.tally.skip("the disk-image checks: mkfs.ext4 is not installed here (e2fsprogs)");
        co_return;
    }
    std::optional<Attached> attached;
    if (made.ok()) {
        auto tried = attach(p, r.cleanUp);
        if (const auto* refusal = std::get_if<std::string>(&tried)) {
            r.tally.skip("the disk-image checks: " + *refusal);
            co_return;
        }
        if (auto* done = std::get_if<Attached>(&tried)) attached = std::move(*done);
    }
    if (!r.tally.check(attached.has_value(), "a disk image was created and mounted")) co_return;
    const std::string mountPoint = attached->mountPoint;

    std::optional<MountedVolume> volume;
    for (const MountedVolume& v : Scanner::volumes())
        if (v.path == mountPoint) {
            volume = v;
            break;
        }
    r.tally.check(volume && volume->kind == VolumeKind::diskImage && volume->imagePath == p.image() &&
                      volume->ejectable,
                  "the scan sees it as an ejectable disk image, with its file");

    if (Paths::parent(mountPoint) != CleanUp::volumesFolder()) {
        r.tally.skip("this account's Trash on it: only disks mounted in " + CleanUp::volumesFolder() +
                     " hold one, and udisks mounted this one in " + std::string(Paths::parent(mountPoint)));
    } else {
        const std::string trash = mountPoint + "/.Trashes/" + std::to_string(::getuid());
        write(trash + "/left.bin", 100'000);
        const Finding volumeTrash("voltrash:" + trash, Section::volumes, "", "Trash", "", {trash}, 100'000,
                                  Safety::safe, CleanAction::deleteContents);
        const CleanOutcome emptied = Cleaner::run(volumeTrash, false, std::nullopt, std::nullopt);
        r.tally.check(emptied.ok && emptyFolder(trash), "this account's Trash on it is emptied");
        const Finding other("x", Section::volumes, "", "x", "", {mountPoint + "/other"}, 0, Safety::safe,
                            CleanAction::delete_);
        r.tally.check(!Cleaner::run(other, false, std::nullopt, std::nullopt).ok,
                      "anything else on that disk is refused");
    }

    if (volume) {
        if (auto shown = r.model.result()) {
            shown->volumes = {*volume};
            r.model.show(std::move(*shown));
        }
        r.model.setOutcomes(std::nullopt);
        r.model.eject(*volume);
        // A failed eject says so on the result sheet at once: no wait for the disk to go then.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (mountedAt(mountPoint) && !r.model.outcomes() && std::chrono::steady_clock::now() < deadline &&
               !interrupted)
            co_await pause(50ms);
        const bool gone = !mountedAt(mountPoint) && r.model.result() && r.model.result()->volumes.empty();
        std::string why;
        if (!gone && r.model.outcomes() && !r.model.outcomes()->empty())
            why = r.model.outcomes()->front().message;
        else if (!gone && mountedAt(mountPoint))
            why = "still mounted after 20 s";
        r.tally.check(gone, "Eject unmounts it and takes it off the list" + (why.empty() ? "" : ": " + why));
    }
    r.cleanUp.detach();
}

// The user service manager's complaint when it does not answer, or nothing when it does.
std::optional<std::string> serviceManagerSilent() {
    const Shell::Output out = Shell::run({"systemctl", "--user", "show-environment"}, MonitorAgent::kTimeout);
    if (out.ok()) return std::nullopt;
    return said("systemctl", out);
}

// What the service manager knows of the agent: whether its timer is active, and the service unit.
struct AgentState {
    bool active = false;
    Shell::Output unit;
};

AgentState agentState() {
    const std::string label = MonitorAgent::label;
    AgentState state;
    state.active =
        Shell::run({"systemctl", "--user", "is-active", label + ".timer"}, MonitorAgent::kTimeout).ok();
    state.unit = Shell::run({"systemctl", "--user", "cat", label + ".service"}, MonitorAgent::kTimeout);
    return state;
}

void agentStage(Run& r) {
    r.tally.heading("Background check agent");
    if (MonitorAgent::isInstalled()) {
        r.tally.skip("the agent is already installed on this Mac: left as it is");
        return;
    }
    if (const auto silent = serviceManagerSilent()) {
        r.tally.skip("the agent checks: no user service manager answers here (" + *silent + ")");
        return;
    }
    // Monitoring on, as the switch does it: the model saves the settings in the run's support folder
    // and installs the agent for this program.
    Settings settings = r.model.settings();
    settings.monitor = true;
    r.model.setSettings(settings);
    r.cleanUp.agent();
    r.model.applyMonitoring();
    const AgentState on = agentState();
    r.tally.check(MonitorAgent::isInstalled() && on.active && on.unit.ok() &&
                      on.unit.stdout.find("--background-check") != std::string::npos,
                  "turning monitoring on installs and loads the agent");

    settings = r.model.settings();
    settings.monitor = false;
    r.model.setSettings(settings);
    r.model.applyMonitoring();
    const AgentState off = agentState();
    r.tally.check(!MonitorAgent::isInstalled() && !off.active && !off.unit.ok(),
                  "turning it off unloads and removes it");
}

QCoro::Task<> cancelStage(Run& r) {
    r.tally.heading("Cancel a scan");
    const auto countFindings = [&]() -> std::optional<std::size_t> {
        if (!r.model.result()) return std::nullopt;
        return r.model.result()->findings.size();
    };
    const std::optional<std::size_t> before = countFindings();
    r.model.scan(true);
    r.tally.check(r.model.phase() == AppModel::Phase::scanning, "a scan starts");
    co_await pause(400ms);
    r.model.cancelScan();
    r.tally.check(r.model.phase() == AppModel::Phase::ready,
                  "Cancel Scan returns to the last result at once");
    co_await pause(3s);
    r.tally.check(r.model.phase() == AppModel::Phase::ready && countFindings() == before &&
                      HistoryStore(AppSupport::historyFolder()).load().empty(),
                  "the cancelled scan changed nothing afterwards, and left no entry in History");
}

QCoro::Task<int> runStages(Tally& tally) {
    const std::optional<std::string> home = platform::homeFolder();
    std::optional<Places> places;
    if (home && *home != "/") places = makePlaces(*home);
    if (!places) {
        tally.check(false, "a home folder and a temporary folder to work in");
        co_return tally.finish();
    }
    const Places& p = *places;
    CleanUp cleanUp(p);
    Files::makeFolders(p.home + "/Library/Caches");
    if (::mkdir(p.fixture.c_str(), 0700) != 0) {
        tally.check(false, "a home folder and a temporary folder to work in");
        co_return tally.finish();
    }
    cleanUp.madeFixture();

    // Every store the model touches lives in the run's own support folder from here on.
    ::setenv("BRIMVALE_SUPPORT", p.support.c_str(), 1);
    write(p.project() + "/package.json", 200);
    write(p.project() + "/src/app.js", 200'000);
    write(p.project() + "/node_modules/pkg/index.js", 300'000);
    write(p.cache() + "/a.bin", 150'000);
    write(p.cache() + "/deep/b.bin", 150'000);
    write(p.largeFile(), 2'000'000);
    cleanUp.mayTrash(p.project());
    cleanUp.mayTrash(p.largeFile());
    Files::makeFolders(p.copies());
    Files::makeFolders(p.scanHome);

    {
        AppModel model(services(p.scanHome));
        Settings settings = model.settings();
        settings.archiveFolder = p.archives();
        settings.moveFolder = p.copies();
        model.setSettings(settings);
        Run r{tally, p, model, cleanUp, cleanFixture(p)};
        model.show(prepared(p.home, r.fixture, 6));

        const Interrupts interrupts;
        const std::array<std::function<QCoro::Task<>()>, 7> stages{
            [&]() -> QCoro::Task<> { co_await cleanStage(r); },
            [&]() -> QCoro::Task<> {
                putBackStage(r);
                co_return;
            },
            [&]() -> QCoro::Task<> { co_await openApplicationStage(r); },
            [&]() -> QCoro::Task<> {
                exportStage(r);
                co_return;
            },
            [&]() -> QCoro::Task<> { co_await diskImageStage(r); },
            [&]() -> QCoro::Task<> {
                agentStage(r);
                co_return;
            },
            [&]() -> QCoro::Task<> { co_await cancelStage(r); },
        };
        for (const auto& stage : stages) {
            if (interrupted) break;
            co_await stage();
        }
        if (interrupted) {
            tally.check(false, "the run was interrupted and stopped early");
            // A clean under way finishes its item, so that the log says what went to the Trash.
            model.stopClean();
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (model.cleaning() && std::chrono::steady_clock::now() < deadline) co_await pause(50ms);
        }
        // Whatever the run moved to the Trash, from the log it journals item by item.
        for (const CleanRecord& record : CleanLogStore(AppSupport::cleanupsFolder()).load())
            for (const CleanRecord::Item& item : record.items) cleanUp.trashed(item.moved);
    }
    co_return tally.finish();
}

}  // namespace

QCoro::Task<bool> run() {
    Tally tally;
    const int status = co_await runStages(tally);
    co_return status == 0;
}

}  // namespace brimvale::SelfTest
