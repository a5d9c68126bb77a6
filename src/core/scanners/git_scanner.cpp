#include "scanners/git_scanner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "model/format.hpp"
#include "platform/door.hpp"
#include "scan/clean_commands.hpp"
#include "scan/home_walk.hpp"
#include "scanners/git_guard.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::GitScanner {

namespace {

constexpr std::int64_t kYear = Ages::days365;
constexpr std::int64_t kProbeHistory = 100'000'000;  // .git folders this large are asked for loose objects
constexpr std::int64_t kRepackWorthy = 20'000'000;
constexpr std::int64_t kPlanned = 100'000'000;
constexpr unsigned kAskers = 8;  // repositories asked at once

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty()) out.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return out;
}

bool exists(const std::string& path) {
    return platform::Door::stat(path).has_value();
}

bool hasStash(const std::string& gitFolder) {
    return exists(gitFolder + "/refs/stash") || exists(gitFolder + "/logs/refs/stash");
}

State failedState(bool stash) {
    State s;
    s.failed = true;
    s.stash = stash;
    return s;
}

struct Repo {
    std::string path;
    std::int64_t git = 0;
    std::int64_t total = 0;
    Date touched;
    std::optional<State> state;
    std::int64_t loose = 0;
};

std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Finding gitFinding(const Repo& repo, Date now) {
    const std::string name(Paths::lastComponent(repo.path));
    const std::string history =
        Format::bytes(repo.git) + " of history, last changed " + Format::ago(repo.touched, now) + ".";
    std::string group, detail;
    Safety safety;
    CleanAction action = CleanAction::trash;
    bool inPlan = false;
    if (!repo.state) {
        group = "Changed within the last year";
        detail = history;
        safety = Safety::info;
        action = CleanAction::none;
    } else if (repo.state->hasLocalWork()) {
        group = "Untouched for a year, with work that exists only here";
        detail =
            "Only on this Mac: " + repo.state->summary() + ". Push or archive it before removing. " + history;
        safety = Safety::careful;
    } else {
        group = "Untouched for a year, everything pushed";
        detail =
            "Every branch is on the remote and nothing is uncommitted: cloning it again brings it all back, "
            "except ignored files such as .env. " +
            history;
        safety = Safety::review;
        inPlan = repo.total >= kPlanned;
    }
    return Finding("git:" + repo.path, Section::git, group, name, detail, {repo.path}, repo.total, safety,
                   action, repo.touched, inPlan);
}

Finding repackFinding(const Repo& repo) {
    const std::string name(Paths::lastComponent(repo.path));
    return Finding(
        "gitgc:" + repo.path, Section::git, "Histories worth repacking", name + ": repack",
        Format::bytes(repo.loose) + " of loose objects in a " + Format::bytes(repo.git) +
            " history. Repacking compresses them; how much it frees depends on the content. No commit, "
            "branch or stash is lost.",
        {repo.path + "/.git"}, repo.loose, Safety::safe,
        CleanCommands::action(CleanCommands::Kind::gitRepack, repo.path), std::nullopt,
        repo.loose >= kPlanned);
}

// Whether the working folder `path` has commits, reachable from HEAD or a local branch, that no
// remote-tracking ref reaches; tags do not count. Nothing when Git could not tell.
std::optional<bool> commitsNotPushed(const std::string& path) {
    // An attached HEAD is one of the branches, and may have no commit yet; a detached one is named.
    const Shell::Output current = GitGuard::run(path, {"branch", "--show-current"}, 10);
    if (!current.ok()) return std::nullopt;
    std::vector<std::string> arguments = {"rev-list", "--count", "--branches", "--not", "--remotes"};
    if (Text::trim(current.stdout).empty()) arguments.insert(arguments.begin() + 2, "HEAD");
    const Shell::Output count = GitGuard::run(path, arguments, 20);
    if (!count.ok()) return std::nullopt;
    const std::optional<std::int64_t> n = parseInteger(Text::trim(count.stdout));
    if (!n || *n < 0) return std::nullopt;
    return *n > 0;
}

// Whether the repository checked out at `path` (its ".git" may be a file naming its Git folder)
// holds a stash; nothing when Git could not tell.
std::optional<bool> nestedStash(const std::string& path) {
    const Shell::Output dir = GitGuard::run(path, {"rev-parse", "--absolute-git-dir"}, 10);
    if (!dir.ok() || !dir.stdout.ends_with('\n')) return std::nullopt;
    const std::string gitFolder = dir.stdout.substr(0, dir.stdout.size() - 1);
    // A name that is not valid UTF-8 comes back altered.
    if (gitFolder.empty() || gitFolder.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
    return hasStash(gitFolder);
}

// Asks Git about every repository that needs it: the state of those untouched since `cutoff`, the
// loose objects of large histories. Git's time goes into starting processes and waiting on them, so
// a few repositories are asked at once, on threads of their own rather than on the pool that the
// scan's own computing (the duplicate search runs meanwhile) shares. Each writes only its own slot.
void askAll(std::vector<Repo>& list, Date cutoff) {
    std::vector<Repo*> asked;
    for (Repo& repo : list)
        if (repo.touched < cutoff || repo.git >= kProbeHistory) asked.push_back(&repo);
    const unsigned askers = std::clamp(std::thread::hardware_concurrency(), 2u, kAskers);
    parallelFor(asked.size(), askers, [&](std::size_t i) {
        Repo& repo = *asked[i];
        if (repo.touched < cutoff) repo.state = state(repo.path);
        if (repo.git >= kProbeHistory) repo.loose = loose(repo.path);
    });
}

}  // namespace

std::string State::summary() const {
    if (failed) return "Git could not read it";
    std::vector<std::string> parts;
    if (noRemote) parts.push_back("no remote");
    if (changes >= 1)
        parts.push_back(std::to_string(changes) + " uncommitted or untracked file" +
                        (changes == 1 ? "" : "s"));
    if (unpushed) parts.push_back("commits not pushed");
    // Without any remote the branches are covered by "no remote".
    if (localOnly >= 1 && !noRemote)
        parts.push_back(std::to_string(localOnly) + " branch" + (localOnly == 1 ? "" : "es") +
                        " never pushed");
    if (stash) parts.push_back("a stash");
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// `work` on a thread of its own where one can be had, else when its answer is asked for.
template <class Work>
std::future<std::invoke_result_t<Work>> started(Work work) {
    using Result = std::invoke_result_t<Work>;
    try {
        // The scan's door goes along: Git is looked for and started through it.
        auto slot = std::make_shared<std::optional<Result>>();
        std::function<void()> run = platform::Door::carry([slot, work] { slot->emplace(work()); });
        return std::async(std::launch::async, [slot, run = std::move(run)] {
            run();
            return std::move(**slot);
        });
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}

State state(const std::string& path) {
    const bool stash = hasStash(path + "/.git");
    const std::optional<std::vector<std::string>> repositories = GitGuard::repositories(path);
    if (!repositories) return failedState(stash);

    // Once the guard has let the repository in, the questions below only read it and do not depend
    // on each other: Git's time is mostly starting processes, so they are asked at once.
    auto ask = [&path](std::vector<std::string> arguments, double limit) {
        return started([&path, arguments = std::move(arguments), limit] {
            return GitGuard::run(path, arguments, limit);
        });
    };
    // The repository's own settings must not hide untracked files or submodule changes.
    auto statusAsked = ask(
        {"status", "--porcelain=v2", "--branch", "--untracked-files=normal", "--ignore-submodules=none"}, 20);
    auto branchesAsked =
        ask({"for-each-ref", "--format=%(upstream:short)|%(upstream:track)", "refs/heads"}, 10);
    auto remotesAsked = ask({"remote"}, 10);
    const std::string& top = repositories->front();
    auto topNotPushed = started([&top] { return commitsNotPushed(top); });
    const Shell::Output status = statusAsked.get();
    const Shell::Output branches = branchesAsked.get();
    const Shell::Output remotes = remotesAsked.get();
    const std::optional<bool> topAnswer = topNotPushed.get();
    if (!status.ok() || !branches.ok() || !remotes.ok()) return failedState(stash);

    State s;
    s.stash = stash;
    for (std::string_view line : lines(status.stdout))
        if (line[0] != '#') ++s.changes;  // headers of the porcelain format begin with "#"
    s.noRemote = Text::trim(remotes.stdout).empty();
    for (std::string_view line : lines(branches.stdout)) {
        size_t bar = line.find('|');
        std::string_view upstream = line.substr(0, bar);
        std::string_view track = bar == std::string_view::npos ? std::string_view{} : line.substr(bar + 1);
        if (upstream.empty())
            ++s.localOnly;
        else if (track.find("ahead") != std::string_view::npos ||
                 track.find("gone") != std::string_view::npos)
            s.unpushed = true;
    }

    // Upstream tracking misses commits of a detached HEAD, and the status command misses commits and
    // stashes that a nested repository holds but never pushed to its own remote.
    for (const std::string& repository : *repositories) {
        const bool nested = &repository != &repositories->front();
        const std::optional<bool> notPushed = nested ? commitsNotPushed(repository) : topAnswer;
        if (!notPushed) return failedState(s.stash);
        // Without a remote, "no remote" already says that every commit is only here.
        if (*notPushed && (nested || !s.noRemote)) s.unpushed = true;
        if (!nested) continue;
        const std::optional<bool> nestedStashed = nestedStash(repository);
        if (!nestedStashed) return failedState(s.stash);
        s.stash = s.stash || *nestedStashed;
    }
    return s;
}

std::int64_t looseBytes(const std::string& countObjectsOutput) {
    std::int64_t sum = 0;
    for (std::string_view line : lines(countObjectsOutput)) {
        std::vector<std::string> pieces;
        size_t start = 0;
        while (start <= line.size()) {
            size_t colon = line.find(':', start);
            std::string_view piece =
                line.substr(start, colon == std::string_view::npos ? line.npos : colon - start);
            if (!piece.empty()) pieces.push_back(Text::trim(piece));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        if (pieces.size() != 2 || (pieces[0] != "size" && pieces[0] != "size-garbage")) continue;
        std::int64_t added = parseInteger(pieces[1]).value_or(0);
        if (__builtin_add_overflow(sum, added, &sum)) return 0;
    }
    std::int64_t bytes = 0;  // Git counts these in KiB
    return __builtin_mul_overflow(sum, std::int64_t{1024}, &bytes) ? 0 : bytes;
}

std::int64_t loose(const std::string& path) {
    return looseBytes(GitGuard::run(path, {"count-objects", "-v"}, 15).stdout);
}

std::vector<Finding> scan(const std::vector<Artifact>& repos, SizeIndex& index, const Touched& touched) {
    return scan(repos, index, touched, Date::now());
}

std::vector<Finding> scan(const std::vector<Artifact>& repos, SizeIndex& index, const Touched& touched,
                          Date now) {
    const Date cutoff = now - kYear;
    std::vector<Repo> list;
    list.reserve(repos.size());
    for (const auto& artifact : repos) {
        Repo repo;
        repo.path = std::string(Paths::parent(artifact.path));
        repo.git = artifact.bytes;
        repo.total = index.size(repo.path);
        repo.touched = touched(repo.path);
        list.push_back(std::move(repo));
    }

    askAll(list, cutoff);

    std::vector<Finding> findings;
    for (const auto& repo : list) {
        findings.push_back(gitFinding(repo, now));
        if (repo.loose >= kRepackWorthy) findings.push_back(repackFinding(repo));
    }
    return findings;
}

}  // namespace brimvale::GitScanner
