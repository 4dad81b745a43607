/*
 * Checks two async helpers through the main loop. Small coroutines that succeed or throw, at once
 * or a turn later, are wrapped by outcomeOf and run to completion, and a failure is then read from
 * the result instead of being caught around the run. A second test takes attempt tokens through
 * newer attempts, a stop and the loss of their counter.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/async/attempt_counter.h"
#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "core/async/outcome.h"

namespace pelora {
namespace {

Task<std::string> answerLater(std::string text) {
    co_await nextTurn();
    co_return text;
}

Task<std::string> failLater() {
    co_await nextTurn();
    throw SocketError("connexion refusée");
}

Task<void> failAtOnce() {
    throw FormatError("trame invalide");
    // Never reached, but it makes the function a coroutine, so the exception is stored in the Task
    // instead of leaving the call itself.
    co_return;
}

Task<void> succeedLater() {
    co_await nextTurn();
}

TEST(OutcomeTest, HandsBackTheValueOrTheFailureInsteadOfRaisingIt) {
    const auto value = runUntilComplete(outcomeOf(answerLater("prêt")));
    ASSERT_TRUE(value.succeeded());
    EXPECT_EQ(value.value, "prêt");

    const auto failed = runUntilComplete(outcomeOf(failLater()));
    ASSERT_FALSE(failed.succeeded());
    EXPECT_FALSE(failed.value.has_value());
    EXPECT_THROW(std::rethrow_exception(failed.failure), SocketError);

    EXPECT_TRUE(runUntilComplete(outcomeOf(succeedLater())).succeeded());
    const auto failedAtOnce = runUntilComplete(outcomeOf(failAtOnce()));
    EXPECT_THROW(std::rethrow_exception(failedAtOnce.failure), FormatError);
}

TEST(AttemptCounterTest,
     ATokenIsCurrentUntilANewerAttemptOrAStopAndSafeToAskAfterItsCounterIsGone) {
    // Declared outside the block so that it outlives attempts; no attempt or stop follows its own
    // begin, so it stays current.
    AttemptToken survivor;
    {
        AttemptCounter attempts;
        const AttemptToken first = attempts.begin();
        EXPECT_TRUE(first.isCurrent());
        const AttemptToken second = attempts.begin();
        EXPECT_FALSE(first.isCurrent());
        EXPECT_TRUE(second.isCurrent());
        attempts.invalidate();
        EXPECT_FALSE(second.isCurrent());
        survivor = attempts.begin();
        EXPECT_TRUE(survivor.isCurrent());
    }
    EXPECT_TRUE(survivor.isCurrent());
    EXPECT_FALSE(AttemptToken().isCurrent());
}

}  // namespace
}  // namespace pelora
