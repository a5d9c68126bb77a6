// Renders every pane and sheet of the window on a fixture result into PNG files, with a fixed
// style, font, locale and window size, so that a person can look at the application without
// running it. Usage: brimvale-screenshots <folder>  |  brimvale-screenshots --write-fixture <file.json>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "model/app_model.hpp"
#include "model/codec.hpp"
#include "panes/history_view.hpp"
#include "panes/storage_map_view.hpp"
#include "screenshots/fixture_result.hpp"
#include "sheets/confirm_sheet.hpp"
#include "sheets/result_sheets.hpp"
#include "sheets/sheet_presenter.hpp"
#include "shell/action_bar.hpp"
#include "shell/main_window.hpp"
#include "shell/menu_bar_item.hpp"
#include "shell/selections_menu.hpp"
#include "store/clean_log.hpp"
#include "store/history.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "widgets/button_rows.hpp"
#include "widgets/finding_list.hpp"
#include "widgets/style.hpp"

using namespace brimvale;

namespace {

// Runs the event loop for at least this long, so that queued signals, timers, repaints and results
// posted by other threads arrive before the next step. The short sleep keeps the wait from
// spinning. A handler that opens a loop of its own can make the call last longer.
void settle(int milliseconds = 60) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Declared ahead because Shooter::snapKeyboardMenu calls it. The default for modifiers belongs
// here and must not be repeated at the definition below.
void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Grabs widgets one by one and composes them into one picture, as no real screen exists to
// capture. It keeps a reference to the window, which must outlive it.
class Shooter {
  public:
    Shooter(QString folder, MainWindow& window) : folder_(std::move(folder)), window_(window) {}

    // The window with whatever dialogs, menus and popovers are open over it.
    void snap(const QString& name) {
        // Lets changes made just before the call reach the widgets, so callers settle on their own
        // only when they need longer or need geometry before the picture.
        settle();
        QPixmap shot = window_.grab();
        QPainter painter(&shot);
        // Subtracting this from a global position gives a position inside the picture of the
        // window.
        const QPoint origin = window_.mapToGlobal(QPoint(0, 0));
        // Where a dialog is drawn as a sheet, and how far that moves it.
        const auto asSheet = [&shot](QWidget* dialog) {
            // Centred, 52 pixels below the top: a dialog 420 wide over a window 1220 wide is drawn
            // at (400, 52), wherever its real window stands.
            return QPoint((shot.width() - dialog->width()) / 2, 52);
        };
        // Sheets first, then what opens over them.
        QWidgetList tops = QApplication::topLevelWidgets();
        // Later widgets are painted over earlier ones, so dialogs must lead or a menu would vanish
        // under its sheet. The stable form keeps the existing order within both groups.
        std::stable_partition(tops.begin(), tops.end(), [](QWidget* w) { return qobject_cast<QDialog*>(w); });
        for (QWidget* w : tops) {
            if (w == &window_ || !w->isVisible()) continue;
            // Example with a menu of a sheet: the menu is really at (300, 400), its dialog really
            // at (100, 100) but drawn at (400, 52). The dialog moves by (300, -48), so the menu is
            // painted at (600, 352).
            QPoint at = w->mapToGlobal(QPoint(0, 0)) - origin;
            if (qobject_cast<QDialog*>(w)) at = asSheet(w);
            // A menu of a sheet moves with it.
            if (QWidget* owner = w->parentWidget(); owner && !qobject_cast<QDialog*>(w))
                if (QWidget* dialog = owner->window(); qobject_cast<QDialog*>(dialog))
                    at += asSheet(dialog) - (dialog->mapToGlobal(QPoint(0, 0)) - origin);
            // The shadow a desktop would add; a sheet draws its edge itself.
            painter.fillRect(QRect(at + QPoint(3, 4), w->size()), QColor(0, 0, 0, 40));
            // Grabbing renders the widget itself, so it works for one lying outside the main
            // window. Whatever falls beyond the edges of the picture is cut off.
            painter.drawPixmap(at, w->grab());
        }
        // Drawing is finished before the pixmap is saved.
        painter.end();
        const QString path = folder_ + "/" + name + ".png";
        if (!shot.save(path))
            std::fprintf(stderr, "brimvale-screenshots: cannot write %s\n", qPrintable(path));
        // Counts pictures taken; a failed save is reported on stderr and the run goes on.
        ++count_;
    }

    int count() const { return count_; }

    // The menu the keyboard opens on the current row, snapped, then closed.
    void snapKeyboardMenu(const QString& name) {
        // Scheduled before the key is sent, because a menu that runs its own event loop holds
        // key() until it closes. The timer then fires inside that loop, takes the picture and
        // closes the menu. The name is captured by copy, since the callback may run after this
        // call has returned.
        QTimer::singleShot(150, [this, name] {
            snap(name);
            // With no popup open there is nothing to close, but the picture has still been taken.
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        });
        key(Qt::Key_Menu);
    }

  private:
    QString folder_;
    MainWindow& window_;
    int count_ = 0;
};

// The first visible list anywhere below the current pane, or null when the pane shows none;
// callers test for that.
FindingList* visibleList(MainWindow& window) {
    for (FindingList* list : window.detail()->findChildren<FindingList*>())
        if (list->isVisible()) return list;
    return nullptr;
}

// A click where a list row answers, as the pointer would give it.
void click(QWidget* target, QPoint at) {
    // The position is in the target's own coordinates. For an item view the target is the
    // viewport, since row rectangles are given in viewport coordinates.
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      {});
    // The set of buttons still held is empty here, because the left button is already up when a
    // release is delivered.
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, {}, {});
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

// A key as the keyboard gives it to whatever has the focus.
void key(int key, Qt::KeyboardModifiers modifiers) {
    // Without a focused widget the key is dropped silently, so callers call focus() first and
    // check its answer.
    QWidget* target = QApplication::focusWidget();
    if (!target) return;
    // The event carries no text, so it serves for navigation and menu keys, not for typing into a
    // field.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

// Gives a list (or a line) the keyboard, as Tab would.
bool focus(QWidget* list) {
    // Null is accepted so that the result of a lookup such as visibleRows can be passed straight
    // in.
    if (!list) return false;
    // A widget gets the real focus only in the active window, so the window is activated first and
    // the events are given time to arrive. The answer is what hasFocus says afterwards, not what
    // was asked for.
    list->window()->activateWindow();
    list->setFocus(Qt::TabFocusReason);
    settle(30);
    return list->hasFocus();
}

ButtonRowsView* visibleRows(QWidget& in) {
    for (ButtonRowsView* list : in.findChildren<ButtonRowsView*>())
        if (list->isVisible()) return list;
    return nullptr;
}

// Goes from the top and stops at the first match; -1 means that no row matched.
int rowWhere(FindingList& list, const std::function<bool(const FindingListModel::Row&)>& wanted) {
    for (int i = 0; i < list.rows().rowCount(); ++i)
        if (wanted(list.rows().row(i))) return i;
    return -1;
}

// Stand-ins for the engine's cleaning: every item goes to the Trash except one the system keeps,
// the administrator batch is cancelled, Chrome is open, and the third item takes its time.
struct CleanFakes {
    // Guards inTrash and failing, which the clean reads or changes on another thread while the
    // main thread goes on with the pictures.
    std::mutex lock;
    // Full paths inside the pretend Trash. This set takes the place of the disk: cleaning adds to
    // it, putting back removes from it, and the existence checks look it up.
    std::set<std::string> inTrash;
    std::set<std::string> failing;  // ids whose clean fails
    // Counts items over the whole run of the program, not per clean.
    std::atomic<int> runs = 0;
    std::atomic<bool> release = false;

    // The returned functions hold a pointer to this object, so it must outlive every copy of the
    // services and the models using them. Services not assigned here keep their defaults.
    CleanServices services() {
        CleanServices s = CleanServices::defaults();
        s.run = [this](const Finding& f, bool permanent, const std::optional<std::string>&,
                       const std::optional<std::string>&, const Cleaner::BeforeMove&) {
            // The third item waits for release, which holds the cleaning sheet at a fixed point
            // for its picture. The wait comes before the lock is taken, so the main thread can
            // still use the sets meanwhile. Later items pass at once, because the counter has
            // moved beyond 3.
            if (++runs == 3)
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            CleanOutcome out{f.id, f.title, true, "Done.", {}, std::nullopt, std::nullopt};
            // Matched by the start of the id and failed whatever the options. No move is recorded,
            // so this item has nothing to put back.
            if (f.id.starts_with("large:~/Movies/Wedding")) {
                out.ok = false;
                out.message = "Wedding raw footage.mov: Operation not permitted.";
                return out;
            }
            std::lock_guard guard(lock);
            // The message names the last component of the first path, so an id in this set must
            // belong to a finding with at least one path. A path ending in /shop gives "shop:
            // Operation not permitted."
            if (failing.contains(f.id)) {
                out.ok = false;
                out.message =
                    std::string(Paths::lastComponent(f.paths.front())) + ": Operation not permitted.";
                return out;
            }
            // Moves are recorded only for Trash findings cleaned without the permanent option:
            // /home/alex/Code/shop becomes /home/alex/.Trash/shop. Other findings succeed with an
            // empty list, so the log has no place to bring them back from.
            for (const std::string& path : f.paths)
                if (!permanent && f.action.kind == CleanAction::trash) {
                    const std::string to = std::string(ScreenshotFixture::home) + "/.Trash/" +
                                           std::string(Paths::lastComponent(path));
                    out.moved.push_back({path, to});
                    inTrash.insert(to);
                }
            return out;
        };
        // The batch is cancelled, so nothing is planned for the Trash.
        s.trashPlan = [](const std::vector<Finding>& trash) { return Admin::TrashPlan(trash.size()); };
        // Answers for both lists, Trash items first, with one failed outcome per finding, so no
        // finding handed to the administrator batch is left without a result.
        s.admin = [](const std::vector<Finding>& admin, const std::vector<Finding>& trash, bool,
                     const Admin::TrashPlan&) {
            std::vector<CleanOutcome> out;
            for (const auto* list : {&trash, &admin})
                for (const Finding& f : *list)
                    out.push_back({f.id,
                                   f.title,
                                   false,
                                   "The password dialog was cancelled.",
                                   {},
                                   std::nullopt,
                                   std::nullopt});
            return out;
        };
        // Leaves the findings as they are, so the sheets show the sizes of the fixture.
        s.measureReclaim = [](std::vector<Finding>&, const std::set<std::string>&) {};
        s.quit = [](const std::string&, const std::optional<std::string>&, double) { return true; };
        s.runningApps = [] {
            return std::vector<RunningApps::App>{
                {"Google Chrome", "/Applications/Google Chrome.app", "com.google.Chrome"}};
        };
        s.bundleIdentifier = [](const std::string&) { return std::optional<std::string>(); };
        s.needsTrashAsAdmin = [](const std::string& path) { return path == "/Applications/Old Game.app"; };
        // This and the next rule are opposites: a path under /Library/ is refused to the user and
        // allowed to the administrator. Only the system folder matches, since the test is on the
        // start of the path; /home/alex/Library/Caches counts as the user's own.
        s.adminAllows = [](const std::string& path) { return path.starts_with("/Library/"); };
        s.deletable = [](const std::string& path) { return !path.starts_with("/Library/"); };
        // Knows only the pretend Trash, so the place an item came from is reported as free.
        s.exists = [this](const std::string& path) {
            std::lock_guard guard(lock);
            return inTrash.contains(path);
        };
        s.device = [](const std::string&) { return std::optional<std::uint64_t>(); };
        // Counts only paths that were still in the set, so putting the same item back twice
        // restores nothing the second time.
        s.putBack = [this](const CleanRecord::Item& item, const std::string&) {
            std::lock_guard guard(lock);
            Restorer::Result out;
            for (const Moved& m : item.moved) out.restored += inTrash.erase(m.to) ? 1 : 0;
            return out;
        };
        // One remaining path is enough for yes; an item without recorded moves gives no.
        s.inTrash = [this](const CleanRecord::Item& item, const std::string&) {
            std::lock_guard guard(lock);
            for (const Moved& m : item.moved)
                if (inTrash.contains(m.to)) return true;
            return false;
        };
        s.defaultArchiveFolder = [] {
            return std::string(ScreenshotFixture::home) + "/Documents/Brimvale Archives";
        };
        return s;
    }
};

// The notification service of this machine is never asked: the permission is whatever the
// screenshots say.
class StillNotifier : public Notifier {
  public:
    QCoro::Task<std::string> status() override {
        std::string now = permission;
        co_return now;
    }
    QCoro::Task<> requestAuthorization() override { co_return; }
    // Answers that nothing was posted, and nothing is.
    QCoro::Task<bool> post(std::string, std::string) override { co_return false; }

    // Read anew at each status call. The services share this object with main, which changes the
    // value before the monitoring pictures.
    std::string permission = "unknown";
};

// Keeps the event loop running while it polls, so the condition may depend on results delivered to
// the main thread. It gives up after five seconds and returns the last answer; a caller that
// ignores it simply goes on.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) settle(20);
    return done();
}

// A wider selection reviewed, cleaned and put back; then an application to uninstall.
void cleanThenPutBack(AppModel& model, MainWindow& window, Shooter& shooter, CleanFakes& fakes) {
    model.setPane(Pane::plan);
    // The plan sets the base selection, then the project is toggled on top of it, so the order of
    // the two matters.
    model.selectPlan(Safety::careful);
    for (const Finding& f : model.findings())
        if (f.id == "project:~/Code/shop") model.toggle(f);
    window.actionBar().reviewButton().click();
    shooter.snap("51-confirm-sheet-warnings");
    // Null both when no dialog is open and when another kind is; the steps below would then have
    // nothing to work on.
    auto* confirm = qobject_cast<ConfirmSheet*>(window.sheets().dialog());
    if (!confirm) return;
    confirm->permanentBox().setChecked(true);
    shooter.snap("52-confirm-sheet-for-good");
    // Unticked again before cleaning: a clean for good records no moves, and the Put Back part
    // below would find nothing.
    confirm->permanentBox().setChecked(false);
    confirm->cleanButton().click();
    // At the third start the fake is blocked, so the sheet is pictured with the clean under way.
    // Release must come after the picture, and without it the wait for the outcomes would run into
    // its time limit.
    waitFor([&] { return fakes.runs >= 3; });
    shooter.snap("53-cleaning-sheet");
    fakes.release = true;
    waitFor([&] { return model.outcomes().has_value(); });
    shooter.snap("54-result-sheet");
    if (auto* result = qobject_cast<ResultSheet*>(window.sheets().dialog());
        result && focus(&result->failures())) {
        // Moves to a row first, since the menu key acts on the current row.
        key(Qt::Key_Down);
        shooter.snapKeyboardMenu("54a-result-sheet-failure-menu");
        result->failures().clearFocus();
    }
    // The button is found by its visible text, so a change of that label must be made here and in
    // the other function that looks for it.
    for (QPushButton* b : window.sheets().dialog()->findChildren<QPushButton*>())
        if (b->text() == "Show Cleanup Log") b->click();
    settle(150);
    shooter.snap("55-cleanup-log");
    // A copy, because putting an item back may change the log while the loop still walks the
    // record's items.
    const CleanRecord record = model.log().front();
    // Stops after the first item that can be put back, so the picture shows one restored item
    // among the others.
    for (const CleanRecord::Item& item : record.items)
        if (model.canPutBack(item)) {
            model.putBack(item, record);
            break;
        }
    settle(150);
    shooter.snap("56-cleanup-log-put-back");
    // The note is state of the model and would otherwise carry over into later pictures.
    model.setPutBackNote(std::nullopt);

    model.setPane(Pane::applications);
    for (const AppInfo& app : model.result()->apps)
        if (app.name == "Old Game") model.setUninstalling(app);
    shooter.snap("57-uninstall-sheet");
    if (QDialog* sheet = window.sheets().dialog()) sheet->reject();
}

// At the smallest window, each painted list of a pane reached by the keyboard: its current row,
// then the row's menu at the row.
void keyboardAtTheSmallestWindow(AppModel& model, MainWindow& window, Shooter& shooter) {
    struct Shown {
        Pane pane;
        const char* name;
        int down;  // rows down from the first one shown
    };
    const Shown panes[] = {{Pane::applications, "applications", 2},
                           {Pane::log, "cleanup-log", 1},
                           {Pane::exclusions, "exclusions", 2},
                           {Pane::developer, "developer", 0}};
    int shot = 0;
    for (const auto& [pane, name, down] : panes) {
        model.setPane(pane);
        settle();
        // A pane without a visible list, or one that refuses the focus, is skipped and uses up no
        // picture numbers.
        if (!focus(visibleRows(*window.detail()))) continue;
        for (int i = 0; i < down; ++i) key(Qt::Key_Down);
        // One counter runs through all panes: applications gives A0-applications-keyboard and
        // A1-applications-keyboard-menu, and the cleanup log goes on with A2 and A3.
        shooter.snap(QString("A%1-%2-keyboard").arg(shot++).arg(name));
        shooter.snapKeyboardMenu(QString("A%1-%2-keyboard-menu").arg(shot++).arg(name));
    }
}

// A file ticked for the Trash inside a folder ticked for deletion: the file goes first, each card
// counts what its action takes, and the log counts every byte once.
void cleanWhatLiesInside(AppModel& model, MainWindow& window, Shooter& shooter, const ScanResult& fixture) {
    model.show(fixture);
    // The second id names a file within the folder of the first. Setting the selection outright
    // leaves no other finding ticked.
    model.setSelected({"build:~/Code/tool/target", "large:~/Code/tool/target/debug/tool.rlib"});
    model.setPane(Pane::plan);
    window.actionBar().reviewButton().click();
    shooter.snap("58-confirm-sheet-inside-a-folder");
    auto* confirm = qobject_cast<ConfirmSheet*>(window.sheets().dialog());
    if (!confirm) return;
    confirm->cleanButton().click();
    waitFor([&] { return model.outcomes().has_value(); });
    for (QPushButton* b : window.sheets().dialog()->findChildren<QPushButton*>())
        if (b->text() == "Show Cleanup Log") b->click();
    settle(150);
    shooter.snap("59-cleanup-log-inside-a-folder");
}

// A project cleaned with its node_modules: Put Back refuses the inner row while the project is in
// the Trash, and Put Back All brings both back outside-in. Then the project fails while its
// node_modules goes: the project's row and the plan keep only what stayed. Then an export fails.
void nestedCleans(AppModel& model, Shooter& shooter, CleanFakes& fakes, const ScanResult& fixture,
                  std::optional<std::string>& exportTo) {
    // Outer folder first, inner one second; the code below picks them by index.
    const std::vector<std::string> nested{"project:~/Code/shop", "build:~/Code/shop/node_modules"};
    // Starts from the whole fixture again and cleans without the confirm sheet. The outcomes are
    // left set on return, so the caller can picture the result sheet or clear them before going to
    // the log.
    const auto cleanAndShowLog = [&] {
        model.show(fixture);
        model.setSelected({nested.begin(), nested.end()});
        model.clean(false, false, false);
        waitFor([&] { return model.outcomes().has_value(); });
    };
    cleanAndShowLog();
    model.setOutcomes(std::nullopt);
    model.setPane(Pane::log);
    const CleanRecord record = model.log().front();
    for (const CleanRecord::Item& item : record.items)
        if (item.id == nested[1]) model.putBack(item, record);
    settle(150);
    shooter.snap("5A-cleanup-log-put-back-outer-first");
    model.putBackAll(model.log().front());
    settle(150);
    shooter.snap("5B-cleanup-log-put-back-all-nested");
    model.setPutBackNote(std::nullopt);

    {
        // The lock is held for this block only. Kept during the clean that follows, it would block
        // the fake on its thread while this one waits for the outcomes.
        std::lock_guard guard(fakes.lock);
        // The id stays in the set, so every later clean of this project fails too.
        fakes.failing.insert(nested[0]);
    }
    cleanAndShowLog();
    shooter.snap("5C-result-sheet-outer-failed");
    model.setOutcomes(std::nullopt);
    model.setPane(Pane::developer);
    shooter.snap("5D-developer-after-outer-failed");
    model.setPane(Pane::log);
    shooter.snap("5E-cleanup-log-outer-failed");

    exportTo = "/nonexistent/folder/Brimvale.md";
    model.exportReport(false);
    settle(150);
    shooter.snap("5F-result-sheet-failed-export");
    model.setOutcomes(std::nullopt);
    // Back to no answer, as if the user had cancelled the dialog.
    exportTo.reset();
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before any Qt application exists, as writing the fixture needs no window. Three
    // arguments with another first word fall through to the usage message and exit code 2.
    if (argc == 3 && std::string(argv[1]) == "--write-fixture") {
        const bool ok = Files::writeAtomically(argv[2], ScanResults::toJsonText(ScreenshotFixture::result()));
        return ok ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: brimvale-screenshots <folder> | --write-fixture <file.json>\n");
        return 2;
    }
    // Must precede the QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Set before the window is built, so numbers formatted with the default locale look alike on
    // every machine: 1284311 becomes 1,284,311.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    Style::apply(app);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // Holds all stores of this run and is removed at the end. Declared before the model, it is
    // destroyed after it, so the folder exists as long as the model does. The same order protects
    // the flags that the services capture by reference.
    QTemporaryDir support;

    // The scan waits until the screenshots let it go, so that the scanning view stays.
    std::atomic<bool> release = false;
    bool fullDiskAccess = false;
    const ScanResult fixture = ScreenshotFixture::result();
    AppServices services = AppServices::defaults();
    // The flag is captured by reference so main can lift it; the fixture is captured by copy. The
    // loop does not look at cancellation, so only the flag ends it.
    services.scan = [&release, fixture](ScanProgress&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return fixture;
    };
    services.volume = [fixture] { return fixture.volume; };
    services.hasFullDiskAccess = [&fullDiskAccess] { return fullDiskAccess; };
    services.supportDirectory = [path = support.path().toStdString()] { return path; };
    services.homeFolder = [] { return std::string(ScreenshotFixture::home); };
    // A fixed present, so ages and dates come out the same in each run. The newest history entry
    // below carries the same instant.
    services.now = [] { return Date{1'718'000'000}; };
    CleanFakes cleanFakes;
    services.clean = cleanFakes.services();
    auto notifier = std::make_shared<StillNotifier>();
    services.notifier = notifier;
    services.executable = [] { return std::optional<std::string>(); };
    std::optional<std::string> exportTo;
    services.chooseSaveFile = [&exportTo](const std::string&) { return exportTo; };
    // Saved before the model is built, so that the log is already there when the model reads its
    // stores.
    CleanLogStore(support.path().toStdString() + "/cleanups").save(ScreenshotFixture::earlierClean());
    // Paths from the earlier clean are put into the pretend Trash too; otherwise its items would
    // be reported as gone. The loop keeps the temporary record alive because items is a member of
    // it, which would not hold for a function returning a reference.
    for (const CleanRecord::Item& item : ScreenshotFixture::earlierClean().items)
        for (const Moved& m : item.moved) cleanFakes.inTrash.insert(m.to);
    // The map lists the external disk from the fixture; any other folder waits until the end.
    std::atomic<bool> listingsDone = false;
    // The comparison is exact, so a folder below the disk's root waits as well until listingsDone
    // is set.
    services.listFolder = [&listingsDone](const std::string& folder) {
        if (folder != "/media/backup")
            while (!listingsDone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ScreenshotFixture::listing(folder);
    };
    services.mapRoot = [](const MountedVolume& volume) { return volume.path; };
    // Nothing of this machine is ever ejected or measured here.
    services.eject = [](const MountedVolume&) {
        return platform::Ejected{false, "umount: /media/backup: target is busy."};
    };
    std::atomic<bool> passwordGiven = false;
    // Held back so the measuring state can be pictured; then it returns no sizes, only a note.
    services.clean.measureAccounts = [&passwordGiven](const std::vector<std::string>&) {
        while (!passwordGiven) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Admin::Measured{{}, "The password dialog was closed: nothing was measured."};
    };
    // The map's display mode is kept beside the other stores, not in this user's settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, support.path());
    for (const HistoryEntry& entry : ScreenshotFixture::history())
        HistoryStore(support.filePath("history").toStdString()).save(entry);
    // The fixture itself is kept as the newest scan, so the history ends at the result that the
    // other panes show.
    HistoryStore(support.filePath("history").toStdString()).save(HistoryEntry(fixture, Date{1'718'000'000}));

    AppModel model(services);
    MainWindow window(model);
    window.resize(1220, 860);
    window.show();
    Shooter shooter(folder, window);

    // Before the first scan.
    shooter.snap("01-overview-before-scan");
    // Taken here despite its number, because it needs a model in which nothing has been excluded
    // yet.
    model.setPane(Pane::exclusions);
    shooter.snap("06-exclusions-empty");
    model.setPane(Pane::overview);
    model.setPane(Pane::plan);
    shooter.snap("02-plan-before-scan");
    model.setPane(Pane::largeFiles);
    shooter.snap("03-large-files-before-scan");
    // The access flag is still false at this point; it is turned on below, before the second
    // attempt.
    model.scan(false);  // without access: the alert
    shooter.snap("04-access-alert");
    if (QMessageBox* alert = window.accessAlert()) alert->done(QMessageBox::Cancel);
    fullDiskAccess = true;
    model.scan(false);
    // The waiting scan reports nothing by itself, so the figures of the scanning view are supplied
    // here.
    model.progress()->add(1'284'311);
    model.progress()->setStage("Comparing files and reading repositories");
    settle(300);
    shooter.snap("05-scanning");
    // Cancelled while it still waits, then let go so its thread can end. In the other order it
    // could finish as an ordinary scan and deliver its result.
    model.cancelScan();
    release = true;

    // A result.
    model.show(fixture);
    // Walks the fixture's findings rather than the model's, since excluding may change the model's
    // own list during the loop. An id without a finding has no effect.
    for (const Finding& f : fixture.findings)
        for (const std::string& id : ScreenshotFixture::excludedIds())
            if (f.id == id) model.exclude(f);
    model.setPane(Pane::plan);
    shooter.snap("10-plan");
    for (const PaneGroup& group : Panes::groups())
        for (Pane pane : group.panes) {
            // The plan already has its picture, 10-plan.
            if (pane == Pane::plan) continue;
            model.setPane(pane);
            shooter.snap(QString("20-%1").arg(Style::qt(Panes::rawValue(pane))));
        }

    // Filtering.
    model.setPane(Pane::caches);
    // The outer spaces and the capital are passed on as typed, so the picture depends on how the
    // model treats them.
    model.setSearch("  Cache ");
    shooter.snap("30-caches-filtered");
    model.setSearch("zzz");
    shooter.snap("31-caches-no-match");
    // The search text is kept in the model and would go on filtering the panes that follow.
    model.setSearch("");

    // Ticking a group, the action bar's total follows.
    model.setPane(Pane::duplicates);
    // The list needs its layout before the rectangle of a link can be asked for.
    settle();
    if (FindingList* list = visibleList(window)) {
        const int header =
            rowWhere(*list, [](const auto& r) { return r.kind == FindingListModel::Kind::header; });
        click(list->viewport(), list->linkRect(header).center());
    }
    shooter.snap("32-duplicates-group-ticked");

    // Saved selections and export.
    model.savePreset("Weekly clean");
    // The selection changes between the two saves, so the presets hold different ones.
    model.selectPlan(Safety::review);
    model.savePreset("big and safe");
    settle();
    // Rebuilt after both saves so that the menu lists them. It is opened with popup, which returns
    // at once, so the picture can be taken on the next line.
    window.selections().rebuild();
    window.selections().menu()->popup(
        window.selections().mapToGlobal(QPoint(0, window.selections().height())));
    shooter.snap("40-selections-menu");
    window.selections().menu()->hide();
    for (QAction* action : window.selections().menu()->actions())
        if (action->text().startsWith("Save Current")) action->trigger();
    if (NamingDialog* naming = window.selections().naming()) naming->field().setText("Before the trip");
    shooter.snap("41-naming-alert");
    if (NamingDialog* naming = window.selections().naming()) naming->reject();
    window.exportButton().menu()->popup(
        window.exportButton().mapToGlobal(QPoint(0, window.exportButton().height())));
    shooter.snap("42-export-menu");
    window.exportButton().menu()->hide();

    // A row's context menu (a command finding) and a breakdown popover.
    model.setPane(Pane::developer);
    settle();
    if (FindingList* list = visibleList(window)) {
        const int row =
            rowWhere(*list, [](const auto& r) { return r.finding && r.finding->id == "tool:npm"; });
        const QPoint at = list->visualRect(list->rows().index(row)).center();
        // Set before the event is sent, for the same reason as in snapKeyboardMenu: sending it may
        // not return until the menu is closed.
        QTimer::singleShot(150, [&] {
            shooter.snap("43-row-context-menu");
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
    }
    model.setPane(Pane::system);
    settle();
    if (FindingList* list = visibleList(window)) {
        const int row = rowWhere(*list, [](const auto& r) { return r.finding && r.finding->breakdown; });
        click(list->viewport(), list->breakdownRect(row).center());
        shooter.snap("44-breakdown-popover");
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }

    // The confirm sheet is asked for by the action bar.
    model.setPane(Pane::plan);
    window.actionBar().reviewButton().click();
    shooter.snap("50-confirm-sheet");
    // Closed without cleaning, so the next function can open a fresh sheet.
    if (QDialog* sheet = window.sheets().dialog()) sheet->reject();
    // Must be the first clean of the run. The fake counts items from the start of the program, and
    // an earlier clean would use up the third one that holds the cleaning sheet.
    cleanThenPutBack(model, window, shooter, cleanFakes);
    cleanWhatLiesInside(model, window, shooter, fixture);
    nestedCleans(model, shooter, cleanFakes, fixture, exportTo);

    // A scan without Full Disk Access: the notice in the panes that depend on it.
    ScanResult withoutAccess = fixture;
    withoutAccess.fullDiskAccess = false;
    // The mail pane is left without findings, so the next two pictures tell an empty section from
    // a search without a match.
    std::erase_if(withoutAccess.findings, [](const Finding& f) { return f.section == Section::mail; });
    model.show(withoutAccess);
    model.setPane(Pane::caches);
    shooter.snap("60-caches-without-access");
    model.setPane(Pane::mail);
    shooter.snap("61-mail-without-access-empty");
    model.setSearch("inbox");
    shooter.snap("62-mail-without-access-no-match");
    model.setSearch("");

    // Nothing in the plan.
    ScanResult nothing = fixture;
    // The findings remain in the result; only the plan loses them.
    for (Finding& f : nothing.findings) f.inPlan = false;
    model.show(nothing);
    model.setPane(Pane::plan);
    shooter.snap("63-plan-empty");

    // The storage map, the disks and the history.
    model.show(fixture);
    for (const Finding& f : fixture.findings)
        for (const std::string& id : ScreenshotFixture::excludedIds())
            if (f.id == id) model.exclude(f);
    model.excludeFolder(std::string(ScreenshotFixture::home) + "/Virtual Machines");
    model.excludeFolder(std::string(ScreenshotFixture::home) + "/Code/thesis");
    model.setPane(Pane::exclusions);
    shooter.snap("80-exclusions");
    model.setPane(Pane::overview);
    settle();
    // The scroll range is known only after layout, hence the settle before this loop.
    for (auto* page : window.detail()->findChildren<QScrollArea*>())
        page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    shooter.snap("81-overview-heaviest-items");
    model.setPane(Pane::map);
    model.openMap(std::string(ScreenshotFixture::home) + "/Library");
    shooter.snap("82-map-library");
    // The mode is stored first, then the pane is left and entered again, so the map is entered
    // with the new mode in place.
    StorageMapView::storeMode("list");
    model.setPane(Pane::overview);
    model.mapHome();
    model.setPane(Pane::map);
    shooter.snap("83-map-list");
    StorageMapView::storeMode("treemap");
    // Not the external disk, so a listing of this folder stays pending and the waiting state can
    // be pictured.
    model.openMap(std::string(ScreenshotFixture::home) + "/Music");
    model.setPane(Pane::overview);
    model.setPane(Pane::map);
    shooter.snap("84-map-waiting");
    // Lets the pending listings finish. Without it their loops would never end.
    listingsDone = true;
    settle(200);
    model.setPane(Pane::volumes);
    shooter.snap("85-volumes");
    // Takes the second volume, so the fixture must have at least two.
    model.openInMap(fixture.volumes[1]);
    settle(300);
    shooter.snap("86-map-volume");
    model.setPane(Pane::volumes);
    model.measureAccounts();
    shooter.snap("87-volumes-measuring");
    passwordGiven = true;
    settle(300);
    shooter.snap("88-volumes-accounts-note");
    model.setPane(Pane::history);
    shooter.snap("89-history");
    // A folder's line of the comparison, from the keyboard, with its menu.
    for (QWidget* line : window.detail()->findChildren<QWidget*>())
        if (line->accessibleName() == "~/Movies" && line->focusPolicy() == Qt::StrongFocus && focus(line)) {
            shooter.snapKeyboardMenu("89a-history-folder-keyboard-menu");
            line->clearFocus();
            break;
        }
    if (auto* view = qobject_cast<HistoryView*>(window.detail())) {
        view->setShowFolders(false);
        // The oldest kept scan. The date must be that of a saved entry, and history() gives the
        // same one that was stored above.
        view->setBaseline(ScreenshotFixture::history().front().date);
    }
    shooter.snap("90-history-findings-against-the-first");
    ScanResult lonely = fixture;
    lonely.notes = {"Docker did not answer in time: its data is measured as a folder."};
    lonely.fullDiskAccess = false;
    model.show(lonely);
    model.setPane(Pane::overview);
    shooter.snap("91-overview-without-access");
    // Comes after the other history pictures of this window, since it removes the scans they draw.
    model.clearHistory();
    model.setPane(Pane::history);
    shooter.snap("92-history-cleared");

    // Monitoring after a background check, with notifications allowed, and the menu-bar item's menu.
    notifier->permission = "allowed";
    Settings checked;
    checked.monitor = false;
    // Fits the note below: 48.2 GB free is under a limit of 60.
    checked.thresholdGB = 60;
    checked.menuBar = true;
    checked.lastCheck = Date{1'717'931'400};
    checked.lastCheckNote =
        "48.2 GB free, 6.4 GB safe to clean. Under the limit, but notifications are not allowed for "
        "Brimvale.";
    // Written to the store as well as set in the model, so both hold the same settings.
    checked.save(support.filePath("settings.json").toStdString());
    model.show(fixture);
    model.setSettings(checked);
    model.setPane(Pane::overview);
    model.setPane(Pane::monitor);
    settle(150);
    shooter.snap("95-monitor-after-a-check");
    QMenu menuBar;
    MenuBarItem::fill(menuBar, model, {[] {}, [] {}});
    // The size is asked for after filling, when the entries are known. With a window 1220 wide and
    // a menu 300 wide it opens at x = 908, leaving 12 pixels on the right.
    menuBar.popup(window.mapToGlobal(QPoint(window.width() - menuBar.sizeHint().width() - 12, 30)));
    shooter.snap("96-menu-bar-menu");
    menuBar.hide();

    // A settings file that cannot be read is set aside at the next save, and the window says so.
    Files::writeAtomically(support.filePath("settings.json").toStdString(), R"({"thresholdGB": 20.5})");
    model.setPane(Pane::overview);
    model.saveSettings();
    settle(150);
    shooter.snap("98-store-set-aside");
    model.setStoresNote(std::nullopt);

    // A result opened from a file is shown read-only.
    const QString saved = support.filePath("saved-scan.json");
    // The same text that --write-fixture produces, so loading it also takes the fixture through
    // the codec and back.
    Files::writeAtomically(saved.toStdString(), ScanResults::toJsonText(fixture));
    model.load(saved.toStdString());
    model.setPane(Pane::developer);
    shooter.snap("70-loaded-read-only");

    // The window at its smallest: the plan's header wraps its subtitle beside its buttons.
    model.show(fixture);
    model.setPane(Pane::plan);
    // The window keeps this size from here on, which the keyboard pictures below rely on.
    window.resize(window.minimumSize());
    shooter.snap("97-minimum-size-plan");
    for (Pane pane : {Pane::applications, Pane::log, Pane::exclusions, Pane::developer, Pane::largeFiles}) {
        model.setPane(pane);
        shooter.snap(QString("97-minimum-size-%1").arg(Style::qt(Panes::rawValue(pane))));
    }
    keyboardAtTheSmallestWindow(model, window, shooter);

    // Fifty-nine scans close together, in a window of their own at the smallest size.
    int dense = 0;
    // Shooter paints every visible top-level widget other than its own window, so this one would
    // be drawn over the dense chart if it stayed visible.
    window.hide();
    {
        // A separate store, so these scans do not mix with the ones kept so far. Declared first in
        // the block, it is removed after the window and the model are gone.
        QTemporaryDir denseSupport;
        for (const HistoryEntry& entry : ScreenshotFixture::denseHistory())
            HistoryStore(denseSupport.filePath("history").toStdString()).save(entry);
        AppServices denseServices = services;
        // Only the folder differs; the copied services still share the fakes and flags of the
        // first window.
        denseServices.supportDirectory = [path = denseSupport.path().toStdString()] { return path; };
        AppModel denseModel(denseServices);
        MainWindow denseWindow(denseModel);
        denseWindow.resize(denseWindow.minimumSize());
        denseWindow.show();
        denseModel.setPane(Pane::history);
        // Waits until the model holds as many scans as were saved, so the chart is not pictured
        // half loaded; after five seconds it goes on regardless.
        waitFor([&] { return denseModel.history().size() == ScreenshotFixture::denseHistory().size(); });
        Shooter denseShooter(folder, denseWindow);
        denseShooter.snap("99-history-dense");
        // Read here because this shooter and its count end with the block.
        dense = denseShooter.count();
        denseWindow.close();
        // Gives events left by the closed window time to be handled while its model still exists.
        settle(200);
    }

    std::printf("%d screenshots in %s\n", shooter.count() + dense, qPrintable(folder));
    return 0;
}
