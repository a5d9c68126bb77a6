#pragma once

// Real Git repositories in a temporary folder, made with the machine's git under a configuration
// of their own so that the user's settings play no part.

#include <gtest/gtest.h>

#include <string>

#include "platform/shell.hpp"
#include "scan/walk.hpp"
#include "support/temp_tree.hpp"

namespace brimvale::test {

class GitFixture : public ::testing::Test {
  protected:
    TempTree tree;
    ScopedEnv global{"GIT_CONFIG_GLOBAL", "/dev/null"};
    ScopedEnv system{"GIT_CONFIG_NOSYSTEM", "1"};
    ScopedEnv authorName{"GIT_AUTHOR_NAME", "Test"};
    ScopedEnv authorEmail{"GIT_AUTHOR_EMAIL", "test@example.invalid"};
    ScopedEnv committerName{"GIT_COMMITTER_NAME", "Test"};
    ScopedEnv committerEmail{"GIT_COMMITTER_EMAIL", "test@example.invalid"};
    ScopedEnv prompt{"GIT_TERMINAL_PROMPT", "0"};

    // Runs a shell script in the tree's root; fails the test when it fails.
    void sh(const std::string& script) {
        auto out = Shell::run({"/bin/sh", "-c", "set -e\n" + script}, 60, tree.root());
        ASSERT_EQ(out.status, 0) << script << "\n" << out.stderr;
    }

    // A clone at `name` of a bare remote "<name>-remote.git", one commit pushed.
    std::string pushedRepo(const std::string& name) {
        sh("git init -q --bare -b main " + name + "-remote.git\n" + "git clone -q " + name + "-remote.git " +
           name + " 2>/dev/null\n" + "cd " + name +
           "\necho one > one.txt\ngit add one.txt\ngit commit -qm one\n" +
           "git push -q -u origin main 2>/dev/null\n");
        return tree.path(name);
    }

    static Artifact repoArtifact(const std::string& workingFolder, std::int64_t bytes = 1000) {
        return {workingFolder + "/.git", ".git", bytes};
    }
};

}  // namespace brimvale::test
