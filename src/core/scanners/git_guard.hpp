#pragma once

// Asking Git about a repository found on disk without letting the repository decide what runs.
// A repository's own configuration can name programs that Git starts (filter drivers, a
// file-system monitor, hooks, the programs of a remote reached by a lazy fetch), and Git searches
// upward from the folder it is given when that folder's ".git" is not a repository. Every command
// here names the repository explicitly, turns off what can be turned off from the command line,
// and refuses every network transport; `askable` tells the repositories that must not be asked at all.

#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace brimvale::GitGuard {

// The argument list that runs `arguments` as a Git command about the working folder `workFolder`
// (absolute, with its Git folder or file at "<workFolder>/.git"): "git", the guarding switches,
// "-C", the working folder, "--git-dir" and "--work-tree" named, then `arguments`.
std::vector<std::string> command(const std::string& workFolder, const std::vector<std::string>& arguments);

// What every guarded command changes in the inherited environment: the variables that point Git at
// another repository, index or configuration are removed, lazy fetches and prompts are switched
// off, and the search for a repository stops at the working folder's parent.
Shell::Environment environment(const std::string& workFolder);

// `command` run through the shell runner with `environment`.
Shell::Output run(const std::string& workFolder, const std::vector<std::string>& arguments, double timeout);

// Whether guarded commands may be run about `workFolder`: its ".git" is a repository, and neither
// its own configuration nor that of any repository checked out inside it that Git descends into
// (read in that repository's own context, so conditional includes resolve as Git resolves them)
// defines a filter driver, makes it a partial clone, or (for a nested one) hides a submodule's
// changes. The user's global and system settings are the user's choice and do not count. Runs
// only guarded commands that start no program of the repository; false when any of them fails.
bool askable(const std::string& workFolder);

// When `workFolder` is askable: `workFolder`, then the working folders of the repositories checked
// out inside it that Git descends into (each before those inside it), all of which may be asked.
// Nothing otherwise.
std::optional<std::vector<std::string>> repositories(const std::string& workFolder);

}  // namespace brimvale::GitGuard
