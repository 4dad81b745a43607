/*
 * Pins down how a Task starts, resumes, fails and is dropped. A coroutine runs inside the call
 * that creates it up to its first suspension; the rest runs as runUntilComplete or runUntil turns
 * the main loop. The trace vectors record that order, and LogCapture shows whether a failure
 * nobody awaited was reported.
 */
#include "core/async/task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/completer.h"
#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "support/log_capture.h"

namespace pelora {
namespace {

Task<int> immediate(int v) {
    co_return v;
}

Task<int> afterTurn(int v, std::vector<std::string>* trace) {
    trace->push_back("start " + std::to_string(v));
    co_await nextTurn();
    trace->push_back("end " + std::to_string(v));
    co_return v;
}

Task<int> failing() {
    co_await nextTurn();
    throw SocketError("connexion refusée");
}

Task<void> failsAtOnce() {
    throw FormatError("trame invalide");
    co_return;
}

Task<int> sum(std::vector<std::string>* trace) {
    int a = co_await afterTurn(1, trace);
    int b = co_await afterTurn(2, trace);
    // immediate(3) is already finished when awaited, so it adds no turn, and the sum is 1 + 2 + 3
    // = 6.
    co_return a + b + co_await immediate(3);
}

TEST(Task, RunsEagerlyUntilItsFirstSuspension) {
    std::vector<std::string> trace;
    Task<int> task = afterTurn(7, &trace);
    EXPECT_EQ(trace, std::vector<std::string>{"start 7"});
    EXPECT_FALSE(task.isReady());
    EXPECT_EQ(runUntilComplete(std::move(task)), 7);
    EXPECT_EQ(trace, (std::vector<std::string>{"start 7", "end 7"}));
}

TEST(Task, AwaitChainsResultsInOrder) {
    std::vector<std::string> trace;
    EXPECT_EQ(runUntilComplete(sum(&trace)), 6);
    EXPECT_EQ(trace, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
}

TEST(Task, AwaitRethrowsTheFailureWithItsType) {
    auto wrapper = []() -> Task<std::string> {
        try {
            co_await failing();
        } catch (const SocketError& e) {
            co_return std::string("caught: ") + e.what();
        }
        co_return "not caught";
    };
    EXPECT_EQ(runUntilComplete(wrapper()), "caught: connexion refusée");
}

TEST(Task, DetachedTaskRunsToItsEndAndFreesItself) {
    Completer<int> gate;
    int seen = 0;
    // The lambda captures nothing and takes gate and out as parameters: a coroutine copies its
    // parameters into its frame, while captures would live in the lambda object. The copy of gate
    // shares its state with the original, or complete(42) would not wake the waiter.
    auto waiter = [](Completer<int> g, int* out) -> Task<void> { *out = co_await g.wait(); };
    waiter(gate, &seen).detach();
    gate.complete(42);
    EXPECT_TRUE(runUntil([&] { return seen == 42; }));
}

TEST(Task, UnobservedFailureIsLoggedAndNeverThrown) {
    testing::LogCapture logs;
    failing().detach();
    EXPECT_TRUE(runUntil([&] { return logs.contains("connexion refusée"); }));
    EXPECT_TRUE(logs.contains("Task: "));

    // Finished with a failure, then dropped without being awaited.
    auto done = failsAtOnce();
    ASSERT_TRUE(done.isReady());
    { auto dropped = std::move(done); }
    // The moved task died at the end of the inner block, so the report comes from its destruction,
    // without a turn of the loop.
    EXPECT_TRUE(logs.contains("trame invalide"));
}

TEST(Task, ObservedFailureIsNotLogged) {
    testing::LogCapture logs;
    EXPECT_THROW(runUntilComplete(failing()), SocketError);
    EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace pelora
