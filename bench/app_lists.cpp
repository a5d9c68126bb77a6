// Times the window's long lists on synthetic data, offscreen: the cleanup log, the exclusions, the
// applications and the result sheet's failures, each at several sizes.
//
//   app_bench --lists [N...]   (100, 10000 and 100000 rows by default)
//
// For each action two figures: the time from the action until the event loop has painted the frame
// that shows its outcome, and the longest the main thread was held at once from the action until
// the loop has been idle for a while (a list laid out in batches paints early and goes on). The
// goal is that neither passes 100 ms at 100,000 rows. The model runs on the engine's own services,
// the home folder and the Trash included: a home of its own (HOME for the run) whose Trash holds
// 1,500 of the log's items as real files, put back by the engine. Nothing here writes outside its
// own temporary folder.

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_time.hpp"
#include "model/app_model.hpp"
#include "model/stores.hpp"
#include "panes/log_pane.hpp"
#include "sheets/sheet_presenter.hpp"
#include "shell/main_window.hpp"
#include "widgets/style.hpp"

int runListBench(int argc, char** argv);

namespace brimvale {
namespace {

using ListClock = BenchTime::Clock;
using BenchTime::msBetween;

// Notes the first frame that paints what a figure waits for, and the longest event the loop
// handled since the figure began.
class ListBenchApplication : public QApplication {
  public:
    using QApplication::QApplication;

    void watch(std::function<bool(QWidget*)> wanted) {
        wanted_ = std::move(wanted);
        painted_ = false;
        frame_.reset();
        longest_ = 0;
    }
    const std::optional<ListClock::time_point>& frame() const { return frame_; }
    double longest() const { return longest_; }

    bool notify(QObject* receiver, QEvent* event) override {
        const auto start = ListClock::now();
        ++depth_;
        if (wanted_ && !painted_ && event->type() == QEvent::Paint && receiver->isWidgetType())
            painted_ = wanted_(static_cast<QWidget*>(receiver));
        const bool done = QApplication::notify(receiver, event);
        if (--depth_ == 0) {
            const auto end = ListClock::now();
            longest_ = std::max(longest_, msBetween(start, end));
            if (painted_ && !frame_) frame_ = end;
        }
        return done;
    }

  private:
    int depth_ = 0;
    std::function<bool(QWidget*)> wanted_;
    bool painted_ = false;
    std::optional<ListClock::time_point> frame_;
    double longest_ = 0;
};

ListBenchApplication& listApp() {
    return *static_cast<ListBenchApplication*>(QCoreApplication::instance());
}

bool insideOf(QWidget* w, const QWidget* ancestor) {
    for (; w; w = w->parentWidget())
        if (w == ancestor) return true;
    return false;
}

struct ListFigure {
    double painted = -1;  // ms until the frame that shows it
    double held = 0;      // the longest the main thread was held at once
};

// Runs `action`, then the loop until `wanted` has been painted (or, without it, until `done`
// holds), then until the loop is idle.
ListFigure timeAction(const std::function<void()>& action, const std::function<bool(QWidget*)>& wanted,
                      const std::function<bool()>& done = {}) {
    listApp().watch(wanted);
    const auto start = ListClock::now();
    if (action) action();
    const double call = msBetween(start, ListClock::now());
    QElapsedTimer timer;
    timer.start();
    while (wanted && !listApp().frame() && timer.elapsed() < 600'000)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    while (!wanted && done && !done() && timer.elapsed() < 60'000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    ListFigure out;
    if (listApp().frame()) out.painted = msBetween(start, *listApp().frame());
    if (!wanted) out.painted = done ? msBetween(start, ListClock::now()) : call;
    // Idle: 300 ms in which no event took more than 2 ms.
    auto quietSince = ListClock::now();
    while (msBetween(quietSince, ListClock::now()) < 300 && timer.elapsed() < 600'000) {
        const auto before = ListClock::now();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (msBetween(before, ListClock::now()) > 2) quietSince = ListClock::now();
    }
    out.held = std::max(call, listApp().longest());
    return out;
}

void listSettle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::string padded(std::size_t i) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%07zu", i);
    return buffer;
}

// Of a clean of `n` items, this many are still in the Trash: every n/1500th one.
constexpr std::size_t kStillInTrash = 1500;

bool stillInTrash(std::size_t i, std::size_t n) {
    return i % std::max<std::size_t>(1, n / kStillInTrash) == 0;
}

// One clean of `n` items, each moved to the Trash.
CleanRecord syntheticRecord(std::size_t n, const std::string& home) {
    std::vector<CleanRecord::Item> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        CleanRecord::Item item;
        item.id = "cache:" + padded(i);
        item.title = "Cache of application " + padded(i);
        item.section = "caches";
        item.bytes = static_cast<std::int64_t>(1'000'000 + i * 977);
        item.how = "Moved to the Trash";
        item.ok = i % 50 != 7;
        item.message = item.ok ? "" : "No permission to remove " + padded(i) + ".";
        item.moved = {Moved(home + "/Library/Caches/app" + padded(i), home + "/.Trash/app" + padded(i))};
        items.push_back(std::move(item));
    }
    return CleanRecord(Date{1'760'000'000}, static_cast<std::int64_t>(n) * 1'000'000, std::move(items));
}

ScanResult syntheticApps(std::size_t n, const std::string& home) {
    ScanResult r;
    r.volume = {"Macintosh HD", 500'000'000'000, 200'000'000'000, 0};
    r.home = home;
    r.fullDiskAccess = true;
    r.apps.reserve(n);
    static const char* const kNames[] = {"Editor", "Browser", "Mail",    "Notes",
                                         "Player", "Studio",  "Terminal"};
    for (std::size_t i = 0; i < n; ++i) {
        AppInfo app;
        app.name = std::string(kNames[i % 7]) + " " + padded(i);
        app.bundleID = "com.example." + std::string(kNames[i % 7]) + padded(i);
        app.path = "/Applications/" + app.name + ".app";
        app.version = "1." + std::to_string(i % 10);
        app.bytes = static_cast<std::int64_t>(10'000'000 + (i * 7919) % 900'000'000);
        if (i % 3) app.lastUsed = Date{1'700'000'000 + static_cast<std::int64_t>(i)};
        app.related = {{home + "/Library/Caches/" + app.bundleID, 1'000'000, "Cache"}};
        r.apps.push_back(std::move(app));
    }
    return r;
}

std::vector<CleanOutcome> syntheticFailures(std::size_t n) {
    std::vector<CleanOutcome> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({"cache:" + padded(i),
                       "Cache of application " + padded(i),
                       false,
                       "The password dialog was cancelled, so this item stayed where it was.",
                       {},
                       std::nullopt,
                       std::nullopt});
    return out;
}

enum ListAction {
    kLogOpen,
    kCountShown,
    kPutBack,
    kPutBackAlone,
    kPutBackAll,
    kExclusionsOpen,
    kProposeAgain,
    kProposeAlone,
    kAppsOpen,
    kAppsFilter,
    kSheetOpen,
    kActions
};
// The two "(store alone)" figures are the same action with another pane shown: what the model
// and its store cost, the list aside.
const char* const kActionNames[kActions] = {
    "open the cleanup log",  "Put Back All N shown",   "Put Back of one row",   "  (store alone)",
    "Put Back All",          "open the exclusions",    "Propose Again",         "  (store alone)",
    "open the applications", "a filter letter (apps)", "open the result sheet",
};

std::vector<ListFigure> runSize(std::size_t n, const std::filesystem::path& scratch) {
    namespace fs = std::filesystem;
    const fs::path base = scratch / ("size-" + std::to_string(n));
    const std::string home = (base / "home").string();
    const std::string support = (base / "support").string();
    fs::create_directories(base / "home" / ".Trash");
    fs::create_directories(base / "home" / "Library" / "Caches");
    for (const fs::path& own : {base, base / "home", base / "home" / ".Trash"})
        fs::permissions(own, fs::perms::owner_all);
    fs::create_directories(support);
    const CleanRecord record = syntheticRecord(n, home);
    std::size_t inTrash = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (stillInTrash(i, n)) {
            std::ofstream(record.items[i].moved.front().to) << "x";
            ++inTrash;
        }
    {
        ModelStores stores(support);
        stores.saveLog(record);
        stores.updateExclusions([n](Exclusions& e) {
            for (std::size_t i = 0; i < n / 2; ++i) e.folders.push_back("/Volumes/Data/project" + padded(i));
            for (std::size_t i = n / 2; i < n; ++i)
                e.items["cache:" + padded(i)] = "Cache of application " + padded(i);
        });
    }

    // The engine's services, and the home folder the system gives for this run.
    const char* ownHome = std::getenv("HOME");
    const std::string savedHome = ownHome ? ownHome : "";
    ::setenv("HOME", home.c_str(), 1);
    AppServices services = AppServices::defaults();
    services.supportDirectory = [support] { return support; };

    std::vector<ListFigure> out(kActions);
    AppModel model(services);
    MainWindow window(model);
    window.resize(1220, 800);
    window.show();
    model.show(syntheticApps(n, home));
    listSettle(300);
    const auto inDetail = [&window](Pane pane, AppModel& m) {
        return [&window, &m, pane](QWidget* w) { return m.pane() == pane && insideOf(w, window.detail()); };
    };

    // The store's part first, with another pane shown; then the same with the list shown. The
    // items put back one by one are in the Trash; Put Back All takes the rest.
    const auto logReady = [&] { return !model.log().empty() && model.pendingTasks() == 0; };
    listSettle(100);
    BenchTime::Clock::time_point waited = BenchTime::Clock::now();
    while (!logReady() && BenchTime::msSince(waited) < 60'000) listSettle(20);
    const CleanRecord logged = model.log().empty() ? record : model.log().front();
    const std::size_t step = std::max<std::size_t>(1, n / kStillInTrash);
    const auto restored = [&](std::size_t i) {
        return !model.log().empty() && model.log().front().items.size() > i &&
               model.log().front().items[i].restored;
    };
    out[kPutBackAlone] =
        timeAction([&] { model.putBack(logged.items[step], logged); }, {}, [&] { return restored(step); });
    listSettle(100);
    if (!restored(step))
        std::fprintf(stderr, "app_bench: Put Back said: %s\n", model.putBackNote().value_or("nothing").c_str());
    const auto logPane = [&]() -> LogPane* { return qobject_cast<LogPane*>(window.detail()); };
    out[kLogOpen] = timeAction([&] { model.setPane(Pane::log); }, inDetail(Pane::log, model));
    // The pane made again, until its header offers the record's items.
    model.setPane(Pane::overview);
    listSettle(100);
    out[kCountShown] = timeAction([&] { model.setPane(Pane::log); },
                                  [&](QWidget* w) {
                                      LogPane* pane = logPane();
                                      return pane && insideOf(w, pane) && pane->rows().rowCount() > 0 &&
                                             pane->rows().putBackCount(0).value_or(0) >= 2;
                                  });
    out[kPutBack] = timeAction([&] { model.putBack(logged.items[0], logged); },
                               [&](QWidget* w) { return restored(0) && insideOf(w, window.detail()); });
    listSettle(100);
    const std::size_t left = inTrash - 2;
    out[kPutBackAll] =
        timeAction([&] { model.putBackAll(model.log().front()); },
                   [&](QWidget* w) {
                       return model.putBackNote() &&
                              model.putBackNote()->starts_with(std::to_string(left) + " items are back") &&
                              insideOf(w, window.detail());
                   });
    if (!restored(step * 3)) std::fprintf(stderr, "app_bench: Put Back All left an item in the Trash\n");
    listSettle(100);
    model.setPane(Pane::overview);
    listSettle(100);

    out[kProposeAlone] = timeAction([&] { model.restoreItem(model.exclusions().items.begin()->first); }, {},
                                    [&] { return model.pendingTasks() == 0; });
    listSettle(100);
    out[kExclusionsOpen] =
        timeAction([&] { model.setPane(Pane::exclusions); }, inDetail(Pane::exclusions, model));
    const std::size_t before = model.exclusions().items.size();
    out[kProposeAgain] = timeAction(
        [&] { model.restoreItem(model.exclusions().items.begin()->first); },
        [&](QWidget* w) { return model.exclusions().items.size() < before && insideOf(w, window.detail()); });
    listSettle(100);

    out[kAppsOpen] =
        timeAction([&] { model.setPane(Pane::applications); }, inDetail(Pane::applications, model));
    out[kAppsFilter] =
        timeAction([&] { model.setSearch("e"); },
                   [&](QWidget* w) { return model.search() == "e" && insideOf(w, window.detail()); });
    model.setSearch("");
    listSettle(100);

    out[kSheetOpen] = timeAction([&] { model.setOutcomes(syntheticFailures(n)); },
                                 [&](QWidget* w) {
                                     QDialog* sheet = window.sheets().dialog();
                                     return sheet && insideOf(w, sheet);
                                 });
    model.setOutcomes(std::nullopt);
    listSettle(100);
    ::setenv("HOME", savedHome.c_str(), 1);
    return out;
}

}  // namespace
}  // namespace brimvale

int runListBench(int argc, char** argv) {
    using namespace brimvale;
    namespace fs = std::filesystem;
    std::vector<std::size_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::atoll(argv[i])));
    if (sizes.empty()) sizes = {100, 10'000, 100'000};

    std::string pattern = (fs::temp_directory_path() / "brimvale-list-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path scratch = pattern;
    for (const char* sub : {"config", "cache", "data", "runtime"}) fs::create_directories(scratch / sub);
    fs::permissions(scratch / "runtime", fs::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::vector<std::vector<ListFigure>> figures;
    {
        ListBenchApplication app(argc, argv);
        Style::apply(app);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, (scratch / "config").c_str());
        for (std::size_t n : sizes) {
            figures.push_back(runSize(n, scratch));
            std::fprintf(stderr, "app_bench: %zu rows done\n", n);
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);

    // Each figure as "painted / held" in ms, and its growth from the previous size.
    std::printf("%-26s", "action (ms: painted/held)");
    for (std::size_t n : sizes) std::printf("%24zu", n);
    std::printf("%10s\n", "met");
    for (int a = 0; a < kActions; ++a) {
        std::printf("%-26s", kActionNames[a]);
        bool met = true;
        for (std::size_t s = 0; s < sizes.size(); ++s) {
            const ListFigure& f = figures[s][static_cast<std::size_t>(a)];
            char cell[64];
            if (s == 0)
                std::snprintf(cell, sizeof cell, "%.1f/%.1f", f.painted, f.held);
            else {
                const ListFigure& p = figures[s - 1][static_cast<std::size_t>(a)];
                std::snprintf(cell, sizeof cell, "%.1f/%.1f (x%.1f)", f.painted, f.held,
                              p.painted > 0 ? f.painted / p.painted : 0.0);
            }
            std::printf("%24s", cell);
            met = met && f.painted >= 0 && f.painted <= 100 && f.held <= 100;
        }
        std::printf("%10s\n", met ? "yes" : "no");
    }
    return 0;
}
