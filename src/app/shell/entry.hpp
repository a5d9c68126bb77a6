#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brimvale {

// The three ways the program runs, chosen by its arguments before anything else is created.
enum class StartMode { application, backgroundCheck, selfTest };

namespace Entry {

// "--background-check" anywhere wins over "--selftest"; each is compared exactly with a whole
// argument. Anything else starts the application.
StartMode startMode(const std::vector<std::string>& arguments);

// Why the window cannot open here, or nothing: Qt aborts without a display, so the program says so
// itself first. A display is there when DISPLAY or WAYLAND_DISPLAY is set, or when a platform is
// chosen (QT_QPA_PLATFORM, or Qt's own "-platform" argument, such as "offscreen").
std::optional<std::string> missingDisplay(const std::vector<std::string>& arguments,
                                          const std::function<const char*(const char*)>& environment);

// Makes the file layer fail any call made on the window's thread once the window comes (for a test
// of the program as a process).
void guardWindowThread();

// Runs the chosen mode and returns the process's exit status. The background check and the
// self-test use a core application object, so they need no display. The window ends the process
// itself when it quits, once the stores are saved, without waiting for its workers.
int main(int argc, char** argv);

}  // namespace Entry

}  // namespace brimvale
