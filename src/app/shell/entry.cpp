#include "shell/entry.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <qcoro/qcorotask.h>

#include "model/app_model.hpp"
#include "model/background_check.hpp"
#include "platform/first_question.hpp"
#include "platform/window_thread.hpp"
#include "shell/desktop_services.hpp"
#include "shell/main_app.hpp"
#include "shell/self_test.hpp"
#include "shell/single_instance.hpp"
#include "store/app_support.hpp"
#include "widgets/style.hpp"

namespace brimvale::Entry {

namespace {

// How long a quit may take to save what the stores must keep.
constexpr std::chrono::milliseconds kQuitPatience{4000};

bool guardedWindow = false;

bool has(const std::vector<std::string>& arguments, const char* word) {
    return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
}

// Ends the event loop with the self-test's verdict.
QCoro::Task<> selfTestThenExit() {
    const bool passed = co_await SelfTest::run();
    QCoreApplication::exit(passed ? 0 : 1);
}

constexpr const char* kUnopenedDisplay =
    "Brimvale could not open the display to show its window. Check DISPLAY or WAYLAND_DISPLAY, or start it "
    "from a desktop session. (--background-check and --selftest need no display.)";

// Qt's own messages while the application object is made, said once it stands.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
std::vector<HeldMessage>& heldMessages() {
    static std::vector<HeldMessage> held;
    return held;
}

// A display that is named but cannot be opened ends in Qt's fatal message and an abort: the
// program says it plainly instead, and exits 1.
void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", kUnopenedDisplay);
        std::_Exit(1);
    }
    heldMessages().push_back({type, context.category ? context.category : "", text});
}

int runApplication(int argc, char** argv, const std::vector<std::string>& arguments) {
    // Ended by a logout or a kill, the window takes the children it left waiting on a disk that
    // does not answer along, as the background check does.
    platform::FirstQuestion::endChildrenOnSignals();
    const QtMessageHandler qtOwn = qInstallMessageHandler(holdMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtOwn);
    for (const HeldMessage& m : heldMessages())
        qtOwn(m.type, QMessageLogContext(nullptr, 0, nullptr, m.category.c_str()), m.text);
    heldMessages().clear();
    // One window at a time: a second launch brings the first forward and ends.
    SingleInstance single(AppSupport::directory());
    switch (single.role()) {
        case SingleInstance::Role::forwarded:
            std::puts("Brimvale is already open: its window was brought forward.");
            return 0;
        case SingleInstance::Role::unanswered:
            std::fputs("brimvale: Brimvale is already open, but its window did not answer.\n", stderr);
            return 1;
        case SingleInstance::Role::first:
        case SingleInstance::Role::alone:
            break;
    }
    Style::apply(app);
    MainApp main(desktopServices(), arguments, QSystemTrayIcon::isSystemTrayAvailable());
    if (single.role() == SingleInstance::Role::alone) {
        // Nothing keeps a second window out: the window says so rather than risk it in silence.
        std::fprintf(stderr, "brimvale: %s\n", SingleInstance::aloneNote);
        const std::optional<std::string>& note = main.model().storesNote();
        main.model().setStoresNote(note ? *note + " " + SingleInstance::aloneNote
                                        : SingleInstance::aloneNote);
    }
    QObject::connect(&single, &SingleInstance::activated, &main, [&main] { main.openWindow(); });
    if (guardedWindow) platform::WindowThread::guard();
    main.openWindow();
    const int status = main.exec();
    // Quit: a launch from now on opens a window of its own, and this one ends within seconds,
    // whatever its workers wait for; the stores are saved first.
    single.release();
    main.finish(kQuitPatience);
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(status);
}

}  // namespace

std::optional<std::string> missingDisplay(const std::vector<std::string>& arguments,
                                          const std::function<const char*(const char*)>& environment) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* value = environment(name); value && *value) return std::nullopt;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "-platform" || arguments[i] == "--platform") return std::nullopt;
    return "Brimvale needs a display to open its window, and neither DISPLAY nor WAYLAND_DISPLAY is set. "
           "Start it from a desktop session. (--background-check and --selftest need no display.)";
}

void guardWindowThread() {
    guardedWindow = true;
}

StartMode startMode(const std::vector<std::string>& arguments) {
    if (has(arguments, "--background-check")) return StartMode::backgroundCheck;
    if (has(arguments, "--selftest")) return StartMode::selfTest;
    return StartMode::application;
}

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    QCoreApplication::setApplicationName("Brimvale");
    switch (startMode(arguments)) {
        case StartMode::backgroundCheck: {
            QCoreApplication app(argc, argv);
            // Stopped by the service manager or a logout, it takes the children it left waiting on
            // a disk that does not answer along.
            platform::FirstQuestion::endChildrenOnSignals();
            return BackgroundCheck::run();
        }
        case StartMode::selfTest: {
            QCoreApplication app(argc, argv);
            platform::FirstQuestion::endChildrenOnSignals();
            QTimer::singleShot(0, &app, [] { selfTestThenExit(); });
            return QCoreApplication::exec();
        }
        case StartMode::application:
            break;
    }
    if (auto missing = missingDisplay(arguments, [](const char* name) { return std::getenv(name); })) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return 1;
    }
    return runApplication(argc, argv, arguments);
}

}  // namespace brimvale::Entry
