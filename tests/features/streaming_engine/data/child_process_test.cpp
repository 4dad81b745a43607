/*
 * Runs small shell scripts as child processes and checks the exit status, the captured output, the
 * descriptors they inherit and what happens on a timeout or a failed start. The calls go through
 * one asynchronous run function, awaited on the main loop. Scratch directories supply the files
 * and carry process ids back to the test.
 */
#include "features/streaming_engine/data/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "features/streaming_engine/test_media.h"
#include "support/process_gone.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::processGone;

// The script is one argument to `sh -c`, so its pipes and redirections are the shell's work, not
// the runner's.
ChildProcess::Output runShell(const std::string& script, ChildProcess::Environment environment = {},
                              std::chrono::milliseconds limit = 10s) {
    return runUntilComplete(ChildProcess::run({"sh", "-c", script}, limit, std::move(environment)));
}

TEST(ChildProcessRun, CollectsBothOutputsAndHowTheProgramEnded) {
    struct Case {
        const char* name;
        std::string script;
        ChildProcess::Environment environment;
        int exitCode;
        std::string output;
        std::string error;
    };
    // A program ended by a signal reports the negated signal number, so SIGTERM cannot be confused
    // with an ordinary exit code.
    const std::vector<Case> cases{
        {"exit code and both outputs", "echo out; echo err >&2; exit 3", {}, 3, "out\n", "err\n"},
        {"ended by a signal", "kill -TERM $$", {}, -SIGTERM, "", ""},
        {"standard input is empty", "cat; echo done", {}, 0, "done\n", ""},
        {"a variable set for it",
         "printf %s \"$PELORA_VALUE\"",
         {{"PELORA_VALUE", "a b"}},
         0,
         "a b",
         ""},
        // Larger than a pipe holds: both pipes are read while the program runs.
        {"outputs larger than a pipe",
         "head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2",
         {},
         0,
         std::string(300000, 'a'),
         std::string(300000, 'b')},
    };
    for (const Case& c : cases) {
        const auto output = runShell(c.script, c.environment);
        EXPECT_EQ(output.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(output.standardOutput, c.output) << c.name;
        EXPECT_EQ(output.standardError, c.error) << c.name;
    }
}

TEST(ChildProcessRun, OnlyTheStandardStreamsAreInherited) {
    testing::ScratchDir dir;
    std::ofstream(dir.join("open.txt")) << "x";
    // A descriptor of this process without close-on-exec.
    FILE* open = std::fopen(dir.join("open.txt").c_str(), "r");
    ASSERT_NE(open, nullptr);
    const int fd = fileno(open);
    // Clearing the flags removes close-on-exec, so the descriptor would reach the child unless the
    // runner closes it.
    ASSERT_EQ(fcntl(fd, F_SETFD, 0), 0);
    const auto output = runShell("ls /proc/self/fd");
    std::fclose(open);
    // The three streams and the descriptor ls opens to list the directory.
    EXPECT_EQ(output.standardOutput, "0\n1\n2\n3\n");
}

TEST(ChildProcessRun, PastTheLimitTheWholeGroupIsKilled) {
    testing::ScratchDir dir;
    const std::string pidFile = dir.join("sleeper.pid");
    const auto start = std::chrono::steady_clock::now();
    // The shell stores the id of its background sleep and then waits, so the limit strikes while a
    // grandchild is running. Killing the shell alone would leave that sleep alive.
    EXPECT_THROW(runShell("sleep 30 & echo $! > '" + pidFile + "'; wait", {}, 300ms), TimeoutError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    int sleeper = 0;
    std::ifstream(pidFile) >> sleeper;
    ASSERT_GT(sleeper, 0);
    // The grandchild may vanish a little after the error is raised, hence the polling.
    EXPECT_TRUE(runUntil([&] { return processGone(sleeper); }, 5s)) << "the grandchild lives";
}

TEST(ChildProcessRun, AProgramThatCannotBeStartedRaisesFileError) {
    testing::ScratchDir dir;
    testing::writeText(dir.join("not-executable"), "#!/bin/sh\n");
    // A bare name is searched for on PATH and the other two are used as paths; all three must fail
    // alike.
    for (const std::string& program :
         {std::string("pelora-no-such-program"), dir.join("missing"), dir.join("not-executable")}) {
        EXPECT_THROW(runUntilComplete(ChildProcess::run({program}, 5s)), FileError) << program;
    }
}

}  // namespace
}  // namespace pelora
