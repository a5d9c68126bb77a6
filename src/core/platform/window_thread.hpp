#pragma once

// The thread that draws a window must never wait on a disk: a disk that answers slowly, or not at
// all, would freeze the window with it. The application names that thread; each entry point of the
// file layer (Files, the door, the file operations, the home folder, the Trash, the stores) asks
// `check` first, and a call made on the named thread ends the program with the entry point's name,
// so that a test or a benchmark that makes one fails at once. Nothing is named unless the
// application's tests, its benchmarks or a test build of the program ask for it.

namespace brimvale::platform::WindowThread {

// Names the calling thread; `release` names none again.
void guard();
void release();

// Ends the program when called on the named thread outside an `Allowed` scope. `entry`: what was
// called ("Files::read").
void check(const char* entry);

// A test's own work on the named thread (making its fixture files, reading what the program wrote)
// for as long as it lives.
class Allowed {
  public:
    Allowed();
    ~Allowed();
    Allowed(const Allowed&) = delete;
    Allowed& operator=(const Allowed&) = delete;
};

}  // namespace brimvale::platform::WindowThread
