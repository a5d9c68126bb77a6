#pragma once

// The first question to a disk that is not local all the way. A thread that waits on a disk whose
// server took the request and never answers cannot be ended, not even by SIGKILL, and a process
// ends only when all its threads have (its descriptors, standard output too, stay open meanwhile).
// So such a disk is first asked by a child process that holds nothing but a pipe back; the answers
// are read here with a limit on the disk's silence, and a child that goes silent is left to itself,
// never waited for. Only a disk that answered is asked by the program's own threads.

#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <optional>
#include <string>
#include <vector>

namespace brimvale::platform::FirstQuestion {

enum class Ask : unsigned char {
    stat,      // stat(2) of the path
    open,      // the folder at the path opened to be listed (kept for the listing that follows)
    listing,   // the first batch of entries of the folder opened last, or else of the one at the path
    capacity,  // statfs(2) of the path
    label,     // the file system's own label (FS_IOC_GETFSLABEL)
};

struct Step {
    Ask ask = Ask::stat;
    std::string path;
};

// What one step was answered: the call's error (0 when it succeeded) and what it gave.
struct Reply {
    int error = 0;
    struct stat st {};
    struct statfs fs {};
    char label[FSLABEL_MAX + 1] = {};
};

struct Answers {
    bool started = false;        // a child could be made to ask
    bool complete = false;       // every step answered
    std::vector<Reply> replies;  // in the steps' order, as many as came
};

// Asks `steps` in order in a child process, a step that fails as much as one that succeeds. The
// disk is given up once it has answered nothing for `silence` seconds: no step's reply, and no
// request answered within a step (a step may send a disk several requests, opening a folder two),
// so a disk that answers each request slowly is still heard. One child at a time asks a disk (the
// path of the first step): while another question's child still waits there, this one waits with
// it, silent as long as that child is, and asks only once that child is done; a disk that stays
// silent so keeps one child however often it is asked. A child that could not be made counts as a
// shortage of memory (see Shortage) and asks nothing. A child left waiting is reaped once it ends.
Answers ask(const std::vector<Step>& steps, double silence);

// The first question of the mount gate: the attributes of the mount's root, then a listing of it,
// as reads will ask. True when it answered in time with no failure of the file system itself, or
// answered so a few seconds ago.
bool answersAsReadsWill(const std::string& mountPoint, double silence);

// Whether `error`, from a call on a path, says the file system itself is failing, not that one
// name is missing or closed to this user. Running short of descriptors or memory is this process's
// state, not the disk's: noted as a shortage, and no failure.
bool failsItself(int error);

// Children left to themselves that have ended since, collected without waiting.
void reapEnded();

// For a program's main: SIGTERM, SIGINT, SIGHUP or SIGQUIT ending the program kill the children still
// waiting first (those whose request a disk never read end so), then end it by that signal as
// before. A signal the program was started to ignore stays ignored. Children still there at the
// program's normal end are killed as well, without this.
void endChildrenOnSignals();

}  // namespace brimvale::platform::FirstQuestion
