// brimvale_fixture_app: the desktop program with the system folders moved below a fixture, for
// the tests that run it as a process.
//
//   brimvale_fixture_app ROOT [--quit-after SECONDS] [--cancel-after SECONDS] [--stalls] [ARGUMENT]...
//
// The system folders are moved below ROOT/system and the tools looked for in ROOT/bin alone, as the
// tests' fixtures do; the home folder is $HOME. The file layer fails any call made on the window's
// thread. With --quit-after, the program is asked to quit (as its Quit command does) that long after
// it started, and "quit chosen" is written to standard error then; with --cancel-after, its "Cancel Scan"
// command is chosen then. With --stalls, the longest time its event loop did not turn is written to standard
// error when it quits, as "longest stall: N ms". The ARGUMENTs go to the program, whose exit status this is.
// BRIMVALE_TEST_PATIENCE is taken (see support/test_patience.hpp).

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "shell/entry.hpp"
#include "support/fixture_system.hpp"
#include "support/test_patience.hpp"

namespace {

double quitAfter = -1;
double cancelAfter = -1;
bool stalls = false;

void chooseCancelScan() {
    for (QWidget* window : QApplication::topLevelWidgets())
        for (QAction* action : window->findChildren<QAction*>())
            if (action->text() == "Cancel Scan" && action->isEnabled()) {
                action->trigger();
                return;
            }
}

// The longest gap between two turns of a timer that asks to run every 10 ms.
void measureStalls() {
    auto* clock = new QElapsedTimer;
    auto* longest = new qint64(0);
    clock->start();
    auto* tick = new QTimer(QCoreApplication::instance());
    tick->setTimerType(Qt::PreciseTimer);
    tick->setInterval(10);
    QObject::connect(tick, &QTimer::timeout,
                     [clock, longest] { *longest = std::max(*longest, clock->restart()); });
    tick->start();
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [clock, longest] {
        *longest = std::max(*longest, clock->elapsed());
        std::fprintf(stderr, "longest stall: %lld ms\n", static_cast<long long>(*longest));
        std::fflush(stderr);
    });
}

void schedule() {
    if (stalls) measureStalls();
    if (cancelAfter >= 0)
        QTimer::singleShot(static_cast<int>(cancelAfter * 1000), QCoreApplication::instance(),
                           chooseCancelScan);
    if (quitAfter >= 0)
        QTimer::singleShot(static_cast<int>(quitAfter * 1000), Qt::PreciseTimer, QCoreApplication::instance(),
                           [] {
                               std::fputs("quit chosen\n", stderr);
                               std::fflush(stderr);
                               QCoreApplication::quit();
                           });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(schedule)

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(
            "usage: brimvale_fixture_app ROOT [--quit-after SECONDS] [--cancel-after SECONDS] [--stalls] "
            "[ARGUMENT]...\n",
            stderr);
        return 2;
    }
    brimvale::SystemLocations::set(brimvale::test::fixtureSystem(std::string(argv[1])));
    brimvale::test::takeTestPatience();
    int first = 2;
    for (; first < argc; ++first) {
        const std::string_view option = argv[first];
        if (option == "--stalls") {
            stalls = true;
        } else if ((option == "--quit-after" || option == "--cancel-after") && first + 1 < argc) {
            (option == "--quit-after" ? quitAfter : cancelAfter) = std::atof(argv[++first]);
        } else {
            break;
        }
    }
    brimvale::Entry::guardWindowThread();
    // The program's own name first, then its arguments.
    std::vector<char*> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + first, argv + argc);
    arguments.push_back(nullptr);
    return brimvale::Entry::main(static_cast<int>(arguments.size()) - 1, arguments.data());
}
