// brimvale_fixture_app: the desktop program with the system folders moved below a fixture, for
// the tests that run it as a process.
//
//   brimvale_fixture_app ROOT [--quit-after SECONDS] [ARGUMENT]...
//
// The system folders are moved below ROOT/system and the tools looked for in ROOT/bin alone, as the
// tests' fixtures do; the home folder is $HOME. With --quit-after, the program is asked to quit
// (as its Quit command does) that long after it started. The ARGUMENTs go to the program, whose
// exit status this is. BRIMVALE_TEST_PATIENCE is taken (see support/test_patience.hpp).

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/entry.hpp"
#include "support/fixture_system.hpp"
#include "support/test_patience.hpp"

namespace {

double quitAfter = -1;

void scheduleQuit() {
    if (quitAfter < 0) return;
    QTimer::singleShot(static_cast<int>(quitAfter * 1000), QCoreApplication::instance(),
                       &QCoreApplication::quit);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(scheduleQuit)

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: brimvale_fixture_app ROOT [--quit-after SECONDS] [ARGUMENT]...\n", stderr);
        return 2;
    }
    brimvale::SystemLocations::set(brimvale::test::fixtureSystem(std::string(argv[1])));
    brimvale::test::takeTestPatience();
    int first = 2;
    if (argc > 3 && std::strcmp(argv[2], "--quit-after") == 0) {
        quitAfter = std::atof(argv[3]);
        first = 4;
    }
    // The program's own name first, then its arguments.
    std::vector<char*> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + first, argv + argc);
    arguments.push_back(nullptr);
    return brimvale::Entry::main(static_cast<int>(arguments.size()) - 1, arguments.data());
}
