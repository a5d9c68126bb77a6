// Times the desktop application on a generated home, offscreen, against the targets it must meet
// on a large home; bench/run prints its table beside the command-line tool's figures.
//
//   app_bench HOME [RUNS] [CLI]   scans HOME once in process, then, RUNS times in a fresh window:
//                                 a finished scan's result to the first painted overview, the
//                                 switch to the pane that lists the most findings, each letter
//                                 typed in the filter, ticking a group of thousands, the storage map's
//                                 repaint and opening its largest folder; and the peak memory of
//                                 the application holding that result, of an empty window and of
//                                 CLI (brimvale-cli beside this program by default) scanning HOME
//   app_bench --lists [N...]     the long lists at N rows each (app_lists.cpp)
//   app_bench --empty-window      (for the above) shows an empty window and ends
//   app_bench --hold HOME         (for the above) scans HOME in the window and ends once it shows
//   app_bench --window ...        the window's model at 100 to 100,000 rows (app_window.cpp)
//
// A figure is the time from the call that starts it (or the scan's return) until the event loop
// has painted the first frame that shows its outcome: what the person sees, not what a function
// returns. Nothing here writes into HOME or the user's own settings.

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_time.hpp"
#include "driver/scanner.hpp"
#include "model/app_model.hpp"
#include "panes/findings_pane.hpp"
#include "panes/overview_view.hpp"
#include "panes/storage_map_view.hpp"
#include "panes/treemap_view.hpp"
#include "scan/progress.hpp"
#include "shell/action_bar.hpp"
#include "shell/main_window.hpp"
#include "shell/sidebar.hpp"
#include "widgets/finding_list.hpp"
#include "widgets/style.hpp"

extern char** environ;

using namespace brimvale;
namespace fs = std::filesystem;

namespace {

using BenchTime::Clock;
using BenchTime::msSince;

// The main thread's processor time, readable from any thread: on a shared machine the wall time
// waits for a core as well, the processor time is the work alone.
clockid_t mainCpuClock;

// A moment as the wall clock and the main thread's processor clock give it.
struct Moment {
    Clock::time_point wall;
    std::int64_t cpuNs = 0;
};
Moment moment() {
    timespec ts{};
    ::clock_gettime(mainCpuClock, &ts);
    return {Clock::now(), static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec};
}

// Milliseconds between two moments: on the wall clock, and of the main thread's processor time.
struct Timing {
    double wall = 0;
    double cpu = 0;
};
Timing between(const Moment& a, const Moment& b) {
    return {BenchTime::msBetween(a.wall, b.wall), static_cast<double>(b.cpuNs - a.cpuNs) / 1e6};
}

// Notes when the event loop finishes a frame that painted what the current figure waits for:
// a paint of a watched widget, then the end of the outermost event that held it (the repaint
// manager's pass, with its flush to the window's surface).
class BenchApplication : public QApplication {
  public:
    using QApplication::QApplication;

    // Each of `wanted` is asked of every widget about to paint; the frame counts once every one
    // of them has said yes.
    void watch(std::vector<std::function<bool(QWidget*)>> wanted) {
        wanted_ = std::move(wanted);
        frame_.reset();
    }
    const std::optional<Moment>& frame() const { return frame_; }

    bool notify(QObject* receiver, QEvent* event) override {
        ++depth_;
        if (!wanted_.empty() && event->type() == QEvent::Paint && receiver->isWidgetType())
            std::erase_if(wanted_,
                          [&](const auto& wanted) { return wanted(static_cast<QWidget*>(receiver)); });
        const bool done = QApplication::notify(receiver, event);
        if (--depth_ == 0 && wanted_.empty() && !frame_) frame_ = moment();
        return done;
    }

  private:
    int depth_ = 0;
    std::vector<std::function<bool(QWidget*)>> wanted_;
    std::optional<Moment> frame_;
};

BenchApplication& bench() {
    return *static_cast<BenchApplication*>(QCoreApplication::instance());
}

bool within(QWidget* w, const QWidget* ancestor) {
    for (; w; w = w->parentWidget())
        if (w == ancestor) return true;
    return false;
}

// The rows of a finding list inside `ancestor`, as opposed to the pane's header or figures.
bool findingRows(QWidget* w, const QWidget* ancestor) {
    auto* list = w->parentWidget() ? qobject_cast<FindingList*>(w->parentWidget()) : nullptr;
    return list && w == list->viewport() && within(w, ancestor);
}

// Runs the event loop until the watched frame is painted; the milliseconds from `start`.
Timing untilPainted(const Moment& start, int timeoutMs = 60'000) {
    QElapsedTimer timer;
    timer.start();
    while (!bench().frame() && timer.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!bench().frame()) {
        std::fprintf(stderr, "app_bench: no frame within %d ms\n", timeoutMs);
        return {-1, -1};
    }
    return between(start, *bench().frame());
}

// Lets pending layouts, timers and paints run, so that the next figure starts from rest.
void settle(int ms = 150) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A folder of our own for the stores, the settings and Qt's caches; removed at the end.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "brimvale-app-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) dir = pattern;
        for (const char* sub : {"support", "config", "cache", "data", "runtime"})
            fs::create_directories(dir / sub);
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ~Scratch() {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
    std::string support(const std::string& name) const {
        fs::create_directories(dir / "support" / name);
        return (dir / "support" / name).string();
    }
};

AppServices servicesFor(const std::string& home, const std::string& support) {
    AppServices s = AppServices::defaults();
    s.hasFullDiskAccess = [] { return true; };
    s.supportDirectory = [support] { return support; };
    s.homeFolder = [home] { return home; };
    return s;
}

void startApplication(BenchApplication& app, const Scratch& scratch) {
    Style::apply(app);
    // The map's display mode is kept with the other stores of this run, not in the user's settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, (scratch.dir / "config").c_str());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// ---- the timed figures ----

enum Figure { kApply, kPane, kFilter, kTick, kMapRepaint, kMapOpen, figureCount };

struct FigureRow {
    const char* name;
    double target;
};
const FigureRow kFigures[figureCount] = {
    {"scan result to the first painted overview", 200}, {"switch to the pane of the most findings", 50},
    {"a letter typed in the filter (the slowest)", 50}, {"tick a group, the action bar's total shown", 50},
    {"storage map: repaint of the home folder", 16},    {"storage map: open its largest folder", 100},
};

struct Setup {
    Pane pane = Pane::overview;  // the category pane that lists the most findings
    std::size_t listed = 0;
    std::string group;  // its largest group of findings that can be ticked
    std::size_t groupSize = 0;
    std::string filter;  // a filter whose last letter narrows the pane's list
};

Setup setupFor(const ScanResult& result) {
    Setup s;
    std::map<Section, std::size_t> perSection;
    for (const Finding& f : result.findings) ++perSection[f.section];
    for (Pane p : Panes::allCases()) {
        const auto section = Panes::section(p);
        if (p == Pane::applications || !section) continue;
        if (perSection[*section] > s.listed) {
            s.pane = p;
            s.listed = perSection[*section];
        }
    }
    std::map<std::string, std::size_t> groups;
    for (const Finding& f : result.findings)
        if (Panes::section(s.pane) == f.section && f.isActionable() && !f.inPlan) ++groups[f.group];
    for (const auto& [name, n] : groups)
        if (n > s.groupSize) {
            s.group = name;
            s.groupSize = n;
        }
    // The generated login agents are named "….update" (gone) and "….updater" (there): the last
    // letter of "updater" halves the list.
    s.filter = "updater";
    return s;
}

// One window, from an empty model to the storage map, each figure once.
std::array<Timing, figureCount> oneRun(const ScanResult& scanned, const Setup& setup, const Scratch& scratch,
                                       int run, int repaints) {
    std::array<Timing, figureCount> out{};
    // Written by the worker thread that runs the scan, read once it is set.
    std::atomic<bool> returned = false;
    Moment returnedAt;
    AppServices services = servicesFor(scanned.home, scratch.support("run" + std::to_string(run)));
    services.volume = [volume = scanned.volume] { return volume; };
    services.scan = [&scanned, &returned, &returnedAt](ScanProgress&) {
        ScanResult copy = scanned;
        returnedAt = moment();
        returned = true;
        return copy;
    };
    AppModel model(services);
    MainWindow window(model);
    window.resize(1220, 800);
    window.show();
    settle(300);

    // The result of a scan: the overview and the sidebar's totals.
    const auto ready = [&model] { return model.phase() == AppModel::Phase::ready; };
    bench().watch(
        {[&](QWidget* w) {
             return ready() && qobject_cast<OverviewView*>(window.detail()) && within(w, window.detail());
         },
         [&](QWidget* w) {
             auto* rows = w->parentWidget() ? qobject_cast<QAbstractItemView*>(w->parentWidget()) : nullptr;
             return ready() && rows && w == rows->viewport() && within(w, &window.sidebar());
         }});
    model.scan(true);
    QElapsedTimer wait;
    wait.start();
    while (!returned && wait.elapsed() < 60'000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    out[kApply] = untilPainted(returnedAt);
    settle();

    // The pane of thousands of findings, as a click in the sidebar opens it.
    bench().watch({[&](QWidget* w) {
        return qobject_cast<FindingsPane*>(window.detail()) && findingRows(w, window.detail());
    }});
    Moment start = moment();
    model.setPane(setup.pane);
    out[kPane] = untilPainted(start);
    settle();

    // The filter typed letter by letter, each letter timed: the slowest counts. The first one
    // filters the whole list, the last one halves it.
    auto* search = window.findChild<QLineEdit*>();
    const QString typed = QString::fromStdString(setup.filter);
    for (int i = 0; i < typed.size(); ++i) {
        const std::string expected = typed.left(i + 1).toStdString();
        bench().watch(
            {[&](QWidget* w) { return model.search() == expected && findingRows(w, window.detail()); }});
        start = moment();
        QTest::keyClick(search, typed[i].toLatin1());
        const Timing letter = untilPainted(start);
        out[kFilter] = {std::max(out[kFilter].wall, letter.wall), std::max(out[kFilter].cpu, letter.cpu)};
        settle(60);
    }
    auto* findingsPane = qobject_cast<FindingsPane*>(window.detail());
    if (run == 0 && findingsPane)
        std::fprintf(stderr, "app_bench: the filter \"%s\" lists %d rows\n", setup.filter.c_str(),
                     findingsPane->list().rows().rowCount());
    search->clear();
    model.setSelected({});
    settle();

    // "Select All" of the group, and the action bar that comes with its total.
    FindingList& list = findingsPane->list();
    int header = -1;
    for (int i = 0; i < list.rows().rowCount(); ++i)
        if (list.rows().row(i).kind == FindingListModel::Kind::header &&
            list.rows().section(list.rows().row(i).section).content.title == setup.group)
            header = i;
    list.scrollTo(list.rows().index(header), QAbstractItemView::PositionAtTop);
    settle();
    const QPoint link = list.linkRect(header).center();
    bench().watch({[&](QWidget* w) { return !model.selected().empty() && within(w, &window.actionBar()); },
                   [&](QWidget* w) { return !model.selected().empty() && findingRows(w, window.detail()); }});
    start = moment();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, link);
    out[kTick] = untilPainted(start);
    if (run == 0)
        std::fprintf(stderr, "app_bench: the group \"%s\" ticked %zu findings\n", setup.group.c_str(),
                     model.selected().size());
    settle();

    // The storage map: a repaint, then a click on its largest folder.
    model.setPane(Pane::map);
    settle(300);
    auto* map = qobject_cast<StorageMapView*>(window.detail());
    std::vector<double> walls, cpus;
    for (int i = 0; i < repaints; ++i) {
        start = moment();
        map->repaint();
        const Timing one = between(start, moment());
        walls.push_back(one.wall);
        cpus.push_back(one.cpu);
    }
    out[kMapRepaint] = {median(walls), median(cpus)};
    TreemapView& treemap = map->treemap();
    const auto largest = std::find_if(treemap.cells().begin(), treemap.cells().end(),
                                      [](const MapCells::Cell& c) { return c.path.has_value(); });
    const std::string opened = *largest->path;
    const Treemap::Rect& r = treemap.rects()[static_cast<std::size_t>(largest - treemap.cells().begin())];
    bench().watch({[&](QWidget* w) {
        return model.mapPath() == opened && model.treeChildren().contains(opened) && within(w, map);
    }});
    start = moment();
    QTest::mouseClick(&treemap, Qt::LeftButton, {}, QPoint(int(r.x + r.w / 2), int(r.y + r.h / 2)));
    out[kMapOpen] = untilPainted(start);
    if (run == 0) std::fprintf(stderr, "app_bench: the map opened %s\n", opened.c_str());
    settle();
    return out;
}

// ---- peak memory, in processes of their own ----

// The peak resident memory of a command, in KB (0 when it failed), as /usr/bin/time reports it:
// a process spawned from this one would count this one's memory as its own.
std::int64_t peakOf(const std::vector<std::string>& command, const std::vector<std::string>& extraEnv,
                    const Scratch& scratch) {
    const std::string report = (scratch.dir / "peak").string();
    std::vector<std::string> arguments = {"/usr/bin/time", "-f", "%M", "-o", report};
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const auto named = [&](const std::string& extra) {
            return entry.substr(0, entry.find('=') + 1) ==
                   std::string_view(extra).substr(0, extra.find('=') + 1);
        };
        if (std::none_of(extraEnv.begin(), extraEnv.end(), named)) env.emplace_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    std::ifstream in(report);
    std::int64_t kb = 0;
    in >> kb;
    return kb;
}

// The window on its own, or holding a scan of `home` made inside it, as the program does.
int memoryChild(int argc, char** argv, const std::string& home) {
    Scratch scratch;
    if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
    BenchApplication app(argc, argv);
    startApplication(app, scratch);
    AppModel model(servicesFor(home.empty() ? scratch.dir.string() : home, scratch.support("memory")));
    MainWindow window(model);
    window.resize(1220, 800);
    window.show();
    settle(300);
    if (!home.empty()) {
        bench().watch({[&](QWidget* w) {
            return model.phase() == AppModel::Phase::ready && within(w, window.detail());
        }});
        model.scan(true);
        if (untilPainted(moment(), 600'000).wall < 0) return 1;
        settle(300);
    }
    return 0;
}

}  // namespace

int runWindowBench(int argc, char** argv);  // app_window.cpp
int runListBench(int argc, char** argv);    // app_lists.cpp

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--window") return runWindowBench(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "--lists") return runListBench(argc, argv);
    // Qt's warnings of the offscreen platform (no window manager) are not the program's own.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg || type == QtCriticalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    ::pthread_getcpuclockid(::pthread_self(), &mainCpuClock);
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--empty-window") return memoryChild(argc, argv, {});
    if (first == "--hold" && argc > 2) return memoryChild(argc, argv, argv[2]);
    if (first.empty() || first.starts_with("-")) {
        std::fprintf(stderr, "usage: app_bench HOME [RUNS] [CLI]\n");
        return 2;
    }
    const std::string home = fs::absolute(first).lexically_normal().string();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string cli =
        argc > 3 ? argv[3] : (fs::path(self).parent_path().parent_path() / "brimvale-cli").string();

    Scratch scratch;
    // The scan reads the generated home as the user's; the window never sees that setting.
    const char* ownHome = std::getenv("HOME");
    const std::string savedHome = ownHome ? ownHome : "";
    ::setenv("HOME", home.c_str(), 1);
    auto start = Clock::now();
    ScanProgress progress;
    const ScanResult scanned = Scanner(progress).scan();
    const double scanMs = msSince(start);
    ::setenv("HOME", savedHome.c_str(), 1);
    const Setup setup = setupFor(scanned);
    std::printf("scan in process: %.0f ms, %zu findings; the pane \"%s\" lists %zu, its group \"%s\" %zu\n",
                scanMs, scanned.findings.size(), std::string(Panes::title(setup.pane)).c_str(), setup.listed,
                setup.group.c_str(), setup.groupSize);
    std::fflush(stdout);

    std::array<std::vector<double>, figureCount> walls, cpus;
    {
        BenchApplication app(argc, argv);
        startApplication(app, scratch);
        for (int run = 0; run < runs; ++run) {
            const auto one = oneRun(scanned, setup, scratch, run, 15);
            for (std::size_t f = 0; f < figureCount; ++f) {
                walls[f].push_back(one[f].wall);
                cpus[f].push_back(one[f].cpu);
            }
        }
    }

    std::vector<double> empty, hold, command;
    for (int run = 0; run < std::max(3, runs / 2); ++run) {
        empty.push_back(static_cast<double>(peakOf({self, "--empty-window"}, {}, scratch)));
        hold.push_back(static_cast<double>(peakOf({self, "--hold", home}, {}, scratch)));
        command.push_back(static_cast<double>(peakOf({cli, "--json"}, {"HOME=" + home}, scratch)));
    }

    std::printf("%-46s%13s%12s%10s%6s%6s\n", "figure", "median wall", "median CPU", "target", "met", "runs");
    for (std::size_t f = 0; f < figureCount; ++f) {
        const double wall = median(walls[f]);
        std::printf("%-46s%10.1f ms%9.1f ms%7.0f ms%6s%6d\n", kFigures[f].name, wall, median(cpus[f]),
                    kFigures[f].target, wall >= 0 && wall <= kFigures[f].target ? "yes" : "no", runs);
    }
    const double holdMb = median(hold) / 1024, emptyMb = median(empty) / 1024, cliMb = median(command) / 1024;
    std::printf(
        "peak memory (medians of %zu): the application holding the result %.1f MB; the CLI's scan %.1f MB "
        "+ an empty window %.1f MB = %.1f MB; met: %s\n",
        hold.size(), holdMb, cliMb, emptyMb, cliMb + emptyMb, holdMb <= cliMb + emptyMb ? "yes" : "no");
    return 0;
}
