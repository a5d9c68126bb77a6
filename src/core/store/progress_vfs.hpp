#pragma once

// SQLite's file calls, each marked as progress for the door's watchdog once it returns: a database
// on a slow disk that answers every request is read, however long the whole takes; only a call that
// does not return is silence. Once the scan is cancelled, no file is opened or read any more.

namespace brimvale::ProgressVfs {

// The name of the file system layer to open connections with: the process's default one, every
// call of it followed by a progress mark. Registered with SQLite on first use.
const char* name();

// For tests: called on the reading thread after each file call returns, before its mark.
void setAfterCall(void (*call)());

}  // namespace brimvale::ProgressVfs
