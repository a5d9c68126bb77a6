// The window's model at size, offscreen, on the engine's own services but for the scan and the
// clean's acts on disk, which answer at once:
//
//   app_bench --window [--rows A,B,C] [--cleans A,B,C]
//
// a clean of N items, a launch with a full history (60 entries of N findings, or --entries), the
// end of a scan with that history, the pick of an earlier scan to compare in the history pane, the
// confirm sheet opened with N ticked and one tick of its timer, one finding excluded beside 5,000
// others, and a clean
// whose record must wait for another copy's lock. Each figure is the wall time of the action and
// the longest time the main thread did not come back to its event loop meanwhile ("stall"), with
// the growth from the size before. Everything is written into a temporary folder of its own.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_time.hpp"
#include "model/app_model.hpp"
#include "panes/history_view.hpp"
#include "scan/progress.hpp"
#include "sheets/confirm_sheet.hpp"
#include "store/exclusions.hpp"
#include "store/history.hpp"

extern char** environ;

using namespace brimvale;
namespace fs = std::filesystem;

namespace {

using WinClock = BenchTime::Clock;
using BenchTime::msSince;

// The longest time between two turns of the event loop while it runs.
class StallMeter {
  public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        worst_ = 0;
        last_ = WinClock::now();
        timer_.start();
    }
    // Counts a call that ran on the main thread outside the loop as well.
    void include(double ms) { worst_ = std::max(worst_, ms); }
    double stop() {
        tick();
        timer_.stop();
        return worst_;
    }

  private:
    void tick() {
        const auto now = WinClock::now();
        worst_ = std::max(worst_, BenchTime::msBetween(last_, now));
        last_ = now;
    }
    QTimer timer_;
    WinClock::time_point last_;
    double worst_ = 0;
};

// Runs the event loop until `done` holds or a minute and a half passed.
bool spinUntil(const std::function<bool()>& done) {
    const auto deadline = WinClock::now() + std::chrono::seconds(90);
    while (!done()) {
        if (WinClock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::vector<int> sizesFrom(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string piece; std::getline(in, piece, ',');)
        if (!piece.empty()) out.push_back(std::atoi(piece.c_str()));
    return out;
}

struct Scratch {
    std::string root;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "brimvale-window-XXXXXX").string();
        root = ::mkdtemp(pattern.data()) ? pattern : "";
    }
    ~Scratch() {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
};

// A result of n findings to the Trash, all safe and in the plan, each large enough to be kept
// by the history.
ScanResult resultOf(int n, const std::string& home) {
    ScanResult r;
    r.home = home;
    r.fullDiskAccess = true;
    r.volume.total = 500'000'000'000;
    r.volume.free = 100'000'000'000;
    r.findings.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::string name = "item-" + std::to_string(i);
        r.findings.emplace_back(
            "large:" + home + "/Downloads/" + name, Section::largeFiles, "", name + ".dmg", "A disk image",
            std::vector<std::string>{home + "/Downloads/" + name}, std::int64_t(6'000'000) + i, Safety::safe,
            CleanAction::trash, std::nullopt, true);
    }
    return r;
}

struct Bench {
    std::string support;
    std::string home;
    std::string openApp;  // an application bundle whose program runs while the bench does
    std::int64_t clock = 1'750'000'000;
    int scanSize = 0;
    int entries = 60;

    AppServices services() {
        AppServices s = AppServices::defaults();
        s.scan = [this](ScanProgress&) { return resultOf(scanSize, home); };
        s.supportDirectory = [this] { return support; };
        s.now = [this] { return Date{clock++}; };
        s.notifier = nullptr;
        CleanServices& c = s.clean;
        c.run = [this](const Finding& f, bool, const std::optional<std::string>&,
                       const std::optional<std::string>&, const Cleaner::BeforeMove& beforeMove) {
            CleanOutcome o{f.id, f.title, true, "Done.", {}, std::nullopt, std::nullopt};
            for (const std::string& p : f.paths) {
                const Moved move(p, home + "/.Trash/" + p.substr(p.rfind('/') + 1));
                if (beforeMove && !beforeMove({move, std::nullopt, std::nullopt})) {
                    o.ok = false;
                    o.message = "Not recorded.";
                    return o;
                }
                o.moved.push_back(move);
            }
            return o;
        };
        c.admin = [](const std::vector<Finding>&, const std::vector<Finding>&, bool,
                     const Admin::TrashPlan&) { return std::vector<CleanOutcome>{}; };
        return s;
    }

    void fresh() {
        std::error_code ignored;
        fs::remove_all(support, ignored);
        fs::create_directories(support);
    }

    void fillHistory(int entries, int findings) {
        HistoryStore store(support + "/history");
        store.keep = entries;
        const HistoryEntry entry(resultOf(findings, home), Date{0});
        for (int i = 0; i < entries; ++i) {
            HistoryEntry one = entry;
            one.date = Date{clock - 100'000 + i * 60};
            (void)store.save(one);
        }
    }
};

struct Figure {
    double wall = 0;
    double stall = 0;
};

void printRow(const char* what, int n, const Figure& f, const Figure* before) {
    std::printf("%-34s %8d  %10.1f ms  stall %9.1f ms", what, n, f.wall, f.stall);
    if (before && before->wall > 0) std::printf("  x%.1f", f.wall / before->wall);
    std::printf("\n");
    std::fflush(stdout);
}

// A clean of every ticked finding, from its start until its record is saved.
Figure cleanUntilDone(AppModel& model) {
    StallMeter meter;
    const auto start = WinClock::now();
    meter.start();
    model.clean(false, false, false);
    spinUntil([&] { return !model.cleaning() && model.pendingTasks() == 0; });
    return {msSince(start), meter.stop()};
}

Figure timeClean(Bench& b, int n) {
    b.fresh();
    b.scanSize = n;
    AppModel model(b.services());
    model.show(resultOf(n, b.home));
    const Figure f = cleanUntilDone(model);
    if (model.log().empty() || model.log().front().items.size() != static_cast<std::size_t>(n))
        std::printf("  (the record does not list the %d items)\n", n);
    return f;
}

long residentKb();

Figure timeLaunch(Bench& b, int n, int entries) {
    b.fresh();
    b.fillHistory(entries, n);
    ::malloc_trim(0);
    const long before = residentKb();
    StallMeter meter;
    const auto start = WinClock::now();
    meter.start();
    const auto made = WinClock::now();
    auto model = std::make_unique<AppModel>(b.services());
    meter.include(msSince(made));
    spinUntil([&] {
        return model->history().size() == static_cast<std::size_t>(entries) && model->pendingTasks() == 0;
    });
    const Figure f{msSince(start), meter.stop()};
    ::malloc_trim(0);
    std::printf("  history of %d entries of %d: memory held %+ld KB\n", entries, n, residentKb() - before);
    return f;
}

// The history pane shown, then an earlier scan picked: until the pane compares it.
Figure timePick(Bench& b, int n, int entries) {
    b.fresh();
    b.fillHistory(entries, n);
    AppModel model(b.services());
    spinUntil([&] {
        return model.history().size() == static_cast<std::size_t>(entries) && model.pendingTasks() == 0;
    });
    StallMeter meter;
    auto start = WinClock::now();
    meter.start();
    auto view = std::make_unique<HistoryView>(model);
    view->resize(900, 800);
    view->show();
    meter.include(msSince(start));
    QCoreApplication::processEvents();
    std::printf("  history pane %d: shown in %.1f ms\n", n, msSince(start));
    start = WinClock::now();
    const auto picked = WinClock::now();
    view->setBaseline(model.history().front().date);
    meter.include(msSince(picked));
    spinUntil([&] { return model.historyDetailed(0) && model.pendingTasks() == 0; });
    QCoreApplication::processEvents();
    return {msSince(start), meter.stop()};
}

Figure timeScanEnd(Bench& b, int n) {
    b.fresh();
    b.fillHistory(b.entries, n);
    b.scanSize = n;
    AppModel model(b.services());
    spinUntil([&] {
        return model.history().size() == static_cast<std::size_t>(b.entries) && model.pendingTasks() == 0;
    });
    StallMeter meter;
    const auto start = WinClock::now();
    meter.start();
    model.scan(true);
    // The store keeps 60 entries: a scan over fewer adds one, over 60 prunes one.
    const auto held = static_cast<std::size_t>(std::min(b.entries + 1, 60));
    spinUntil([&] {
        return model.phase() == AppModel::Phase::ready && model.pendingTasks() == 0 &&
               model.history().size() == held && model.history().back().date.seconds > b.clock - 100;
    });
    return {msSince(start), meter.stop()};
}

long residentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::pair<Figure, Figure> timeConfirm(Bench& b, int n) {
    b.fresh();
    AppModel model(b.services());
    // One finding in a hundred belongs to an application that is open.
    ScanResult result = resultOf(n, b.home);
    for (std::size_t i = 0; i < result.findings.size(); i += 100) {
        result.findings[i].app = b.openApp;
        result.findings[i].paths = {b.home + "/Library/Preview/" + std::to_string(i)};
    }
    model.show(std::move(result));
    const long before = residentKb();
    StallMeter meter;
    auto start = WinClock::now();
    meter.start();
    auto* sheet = new ConfirmSheet(model);
    sheet->show();
    meter.include(msSince(start));
    spinUntil([&] { return !model.measuringReclaim() && model.pendingTasks() == 0; });
    QCoreApplication::processEvents();
    const Figure open{msSince(start), meter.stop()};
    start = WinClock::now();
    sheet->renderRunning();
    const double tickMs = msSince(start);
    sheet->close();
    delete sheet;
    QCoreApplication::processEvents();
    std::printf("  confirm sheet %d: memory held after close %+ld KB\n", n, residentKb() - before);
    return {open, Figure{tickMs, tickMs}};
}

// One change of the exclusions with 5,000 lines or folders excluded already (`kept`), and N
// findings shown: until it is saved.
Figure timeExclusionsChange(Bench& b, int n, const Exclusions& kept,
                            const std::function<void(AppModel&)>& change) {
    b.fresh();
    (void)kept.save(b.support + "/exclusions.json");
    AppModel model(b.services());
    model.show(resultOf(n, b.home));
    spinUntil([&] { return model.pendingTasks() == 0; });
    StallMeter meter;
    const auto start = WinClock::now();
    meter.start();
    change(model);
    meter.include(msSince(start));
    spinUntil([&] { return model.pendingTasks() == 0; });
    return {msSince(start), meter.stop()};
}

// "Never Propose" of one finding beside 5,000 single lines.
Figure timeExclude(Bench& b, int n) {
    Exclusions kept;
    for (int i = 0; i < 5'000; ++i) kept.items["large:/elsewhere/" + std::to_string(i)] = "Elsewhere";
    const Figure f = timeExclusionsChange(b, n, kept, [](AppModel& model) {
        const Finding first = model.findings().front();
        model.exclude(first);
    });
    if (Exclusions::load(b.support + "/exclusions.json").items.size() != 5'001)
        std::printf("  (the exclusions file does not hold the line)\n");
    return f;
}

// "Propose Again" of one folder beside 5,000 folders: the findings are listed again against every
// folder left.
Figure timeProposeFolder(Bench& b, int n) {
    Exclusions kept;
    for (int i = 0; i < 5'000; ++i) kept.folders.push_back("/elsewhere/deep/folder/" + std::to_string(i));
    return timeExclusionsChange(b, n, kept,
                                [](AppModel& model) { model.restoreFolder("/elsewhere/deep/folder/0"); });
}

// An application that is open: a program inside "<folder>/Preview.app", running until `end`.
struct OpenApp {
    std::string bundle;
    pid_t pid = -1;

    explicit OpenApp(const std::string& folder) {
        bundle = folder + "/Preview.app";
        fs::create_directories(bundle + "/Contents/MacOS");
        std::error_code failed;
        fs::copy_file("/bin/sleep", bundle + "/Contents/MacOS/Preview", failed);
        std::FILE* info = std::fopen((bundle + "/Contents/Info.plist").c_str(), "w");
        if (info) {
            std::fputs(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>com.example.Preview</string></dict></plist>\n",
                info);
            std::fclose(info);
        }
        const std::string program = bundle + "/Contents/MacOS/Preview";
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("3600"), nullptr};
        if (failed || ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid = -1;
    }
    ~OpenApp() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

Figure timeLockedClean(Bench& b, int n, double holdSeconds) {
    b.fresh();
    AppModel model(b.services());
    model.show(resultOf(n, b.home));
    // Another copy of the program holds the log's lock for a while.
    const int fd = ::open((b.support + "/cleanups.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock(fd, LOCK_EX);
    std::thread release([fd, holdSeconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
        ::flock(fd, LOCK_UN);
        ::close(fd);
    });
    bool said = false;
    QObject::connect(&model, &AppModel::changed, [&] {
        said = said || model.cleanStage().find("Waiting for another copy") != std::string::npos;
    });
    const Figure f = cleanUntilDone(model);
    release.join();
    std::printf("  the window %s that it waits for another copy\n", said ? "said" : "did not say");
    return f;
}

}  // namespace

int runWindowBench(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<int> rows{100, 10'000, 100'000};
    std::vector<int> cleans{100, 500, 1'000, 2'000};
    int entries = 60;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--rows") rows = sizesFrom(argv[i + 1]);
        if (flag == "--cleans") cleans = sizesFrom(argv[i + 1]);
        if (flag == "--entries") entries = std::max(2, std::atoi(argv[i + 1]));
    }
    QApplication app(argc, argv);
    Scratch scratch;
    if (scratch.root.empty()) return 1;
    Bench b;
    b.support = scratch.root + "/support";
    b.home = scratch.root + "/home";
    b.entries = entries;
    // The home folder the system gives, with a Trash, as the engine's services read it.
    fs::create_directories(b.home + "/.Trash");
    ::setenv("HOME", b.home.c_str(), 1);
    const OpenApp open(scratch.root + "/Applications");
    b.openApp = open.bundle;

    std::printf("%-34s %8s  %13s  %15s\n", "action", "rows", "time", "main thread");
    std::optional<Figure> last;
    for (int n : cleans) {
        const Figure f = timeClean(b, n);
        printRow("clean of N items", n, f, last ? &*last : nullptr);
        last = f;
    }
    last.reset();
    for (int n : rows) {
        const Figure f = timeLaunch(b, n, entries);
        printRow("launch, full history of N each", n, f, last ? &*last : nullptr);
        last = f;
    }
    last.reset();
    for (int n : rows) {
        const Figure f = timePick(b, n, entries);
        printRow("history: pick an earlier scan", n, f, last ? &*last : nullptr);
        last = f;
    }
    last.reset();
    for (int n : rows) {
        const Figure f = timeScanEnd(b, n);
        printRow("end of a scan, full history", n, f, last ? &*last : nullptr);
        last = f;
    }
    last.reset();
    std::optional<Figure> lastTick;
    for (int n : rows) {
        const auto [open, tick] = timeConfirm(b, n);
        printRow("confirm sheet, N ticked: open", n, open, last ? &*last : nullptr);
        printRow("confirm sheet: one timer tick", n, tick, lastTick ? &*lastTick : nullptr);
        last = open;
        lastTick = tick;
    }
    last.reset();
    for (int n : rows) {
        const Figure f = timeExclude(b, n);
        printRow("Never Propose, 5,000 excluded", n, f, last ? &*last : nullptr);
        last = f;
    }
    last.reset();
    for (int n : rows) {
        const Figure f = timeProposeFolder(b, n);
        printRow("Propose Again, 5,000 folders", n, f, last ? &*last : nullptr);
        last = f;
    }
    const Figure locked = timeLockedClean(b, 10, 2.0);
    printRow("clean of N, lock held 2 s", 10, locked, nullptr);
    return 0;
}
