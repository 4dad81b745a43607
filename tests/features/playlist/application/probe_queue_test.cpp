/*
 * Tests the queue that hands a limited number of slots to waiting coroutines. A waiter suspends in
 * acquire() and gets true with a slot, or false once the queue is closed. The helper stores each
 * answer by position, so a test can tell who was told and when. The main loop is turned by hand,
 * because release() alone does not resume anyone.
 */
#include "features/playlist/application/probe_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/async/main_loop.h"

namespace pelora {
namespace {

// Records what each waiting probe was told, in the order they were told.
struct Waiters {
    // An empty entry means the waiter has not been told yet.
    std::vector<std::optional<bool>> answers;
    std::vector<Task<void>> tasks;

    void add(ProbeQueue& queue) {
        const std::size_t index = answers.size();
        answers.emplace_back();
        // The lambda captures nothing because its coroutine outlives the lambda object; what it
        // needs is passed as parameters, which live in the coroutine's frame.
        tasks.push_back(
            [](ProbeQueue& q, std::vector<std::optional<bool>>& out, std::size_t i) -> Task<void> {
                out[i] = co_await q.acquire();
            }(queue, answers, index));
    }
    int told() const {
        int count = 0;
        for (const auto& answer : answers) {
            count += answer.has_value() ? 1 : 0;
        }
        return count;
    }
};

TEST(ProbeQueueTest, SlotsGivenBackTogetherPassOnOneTurnEachInOrder) {
    ProbeQueue queue(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(runUntilComplete(queue.acquire()));
    }
    Waiters waiters;
    waiters.answers.reserve(4);
    for (int i = 0; i < 4; ++i) {
        waiters.add(queue);
    }
    EXPECT_EQ(queue.queued(), 4u);

    for (int i = 0; i < 3; ++i) {
        queue.release();
    }
    EXPECT_EQ(waiters.told(), 0);
    int previous = 0;
    // Three slots for four waiters: the first three are told one at a time and the fourth keeps
    // its empty entry. A slot on its way to a waiter still counts as running, so the number stays
    // at 3.
    for (int turn = 0; turn < 10; ++turn) {
        g_main_context_iteration(nullptr, FALSE);
        EXPECT_LE(waiters.told() - previous, 1) << "turn " << turn;
        previous = waiters.told();
        EXPECT_EQ(queue.running(), 3u);
    }
    EXPECT_EQ(waiters.answers, (std::vector<std::optional<bool>>{true, true, true, std::nullopt}));
    // Lets the fourth waiter finish before the queue it waits on is destroyed.
    queue.close();
    drainPendingEvents();
}

TEST(ProbeQueueTest, CloseTellsWaitersNoAndFreesSlotsBeingPassedOn) {
    ProbeQueue queue(1);
    ASSERT_TRUE(runUntilComplete(queue.acquire()));
    Waiters waiters;
    waiters.answers.reserve(2);
    waiters.add(queue);
    waiters.add(queue);

    // The slot is already meant for the first waiter, but the queue closes before the loop turns,
    // so that waiter gets false too and the slot is freed.
    queue.release();
    queue.close();
    drainPendingEvents();

    EXPECT_EQ(waiters.answers, (std::vector<std::optional<bool>>{false, false}));
    EXPECT_EQ(queue.running(), 0u);
    EXPECT_EQ(queue.queued(), 0u);
}

}  // namespace
}  // namespace pelora
