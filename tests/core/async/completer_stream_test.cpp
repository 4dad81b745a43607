/*
 * Pins down when waiters and listeners run relative to the call that feeds them. The tests feed a
 * Completer or a BroadcastStream, check that nothing has been delivered yet, then turn the main
 * loop and compare a log of what arrived and in which order. Log entries carry the name of the
 * receiver, so one vector shows both content and order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/broadcast_stream.h"
#include "core/async/completer.h"
#include "core/async/errors.h"
#include "core/async/main_loop.h"

namespace pelora {
namespace {

// Logs "name=value" on success and "name!message" on a timeout. The completer and the name are
// taken by value because the detached coroutine outlives the calling expression; `out` must stay
// alive until the coroutine has finished.
Task<void> record(Completer<std::string> c, std::vector<std::string>* out, std::string name) {
    try {
        out->push_back(name + "=" + co_await c.wait());
    } catch (const TimeoutError& e) {
        out->push_back(name + "!" + e.what());
    }
}

TEST(Completer, WakesEveryWaiterOnALaterTurnAndOnlyOnce) {
    Completer<std::string> c;
    std::vector<std::string> out;
    record(c, &out, "a").detach();
    record(c, &out, "b").detach();
    EXPECT_TRUE(c.complete("x"));
    EXPECT_TRUE(out.empty()) << "waiters resume later, never inside complete()";
    // The first completion wins: a second value or a late error is refused with false, and the
    // waiters still get "x".
    EXPECT_FALSE(c.complete("y"));
    EXPECT_FALSE(c.completeError(std::make_exception_ptr(TimeoutError("late"))));
    EXPECT_TRUE(runUntil([&] { return out.size() == 2; }));
    EXPECT_EQ(out, (std::vector<std::string>{"a=x", "b=x"}));

    // A waiter that comes after completion gets the value at once.
    record(c, &out, "c").detach();
    // Checked without turning the loop, which shows that a wait on a completed Completer does not
    // suspend until a later turn.
    EXPECT_EQ(out.back(), "c=x");
}

TEST(Completer, DeliversFailures) {
    Completer<std::string> c;
    std::vector<std::string> out;
    record(c, &out, "a").detach();
    c.completeError(std::make_exception_ptr(TimeoutError("trop tard")));
    EXPECT_TRUE(runUntil([&] { return !out.empty(); }));
    EXPECT_EQ(out, std::vector<std::string>{"a!trop tard"});
}

TEST(Completer, VoidCompleter) {
    Completer<> c;
    // The future is taken before completion and awaited after it, so the result has to be kept in
    // between.
    auto t = c.future();
    c.complete();
    EXPECT_NO_THROW(runUntilComplete(std::move(t)));
}

TEST(BroadcastStream, DeliversLaterInEmissionOrderToEveryListener) {
    BroadcastStream<int> stream;
    std::vector<std::string> seen;
    auto a = stream.listen([&](int v) { seen.push_back("a" + std::to_string(v)); });
    auto b = stream.listen([&](int v) { seen.push_back("b" + std::to_string(v)); },
                           [&] { seen.push_back("b done"); });
    // Two events for two listeners plus one done callback make the five entries awaited below.
    // Each event reaches both listeners before the next one, and the close comes after the events
    // queued ahead of it.
    stream.add(1);
    stream.add(2);
    EXPECT_TRUE(seen.empty()) << "delivery is asynchronous";
    stream.close();
    stream.add(3);  // dropped: the stream is closed
    EXPECT_TRUE(runUntil([&] { return seen.size() == 5; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "a2", "b2", "b done"}));
    EXPECT_TRUE(stream.isClosed());
}

TEST(BroadcastStream, CancelledListenerHearsNothingMoreEvenIfAlreadyQueued) {
    BroadcastStream<int> stream;
    std::vector<int> seen;
    Subscription sub = stream.listen([&](int v) { seen.push_back(v); });
    stream.add(1);
    // Event 1 is queued but not yet delivered here, so cancelling has to suppress it as well as
    // event 2.
    sub.cancel();
    stream.add(2);
    drainPendingEvents();
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(stream.hasListener());
}

TEST(BroadcastStream, ListenerSeesOnlyEventsAddedAfterItSubscribed) {
    BroadcastStream<int> stream;
    std::vector<int> early;
    std::vector<int> late;
    auto a = stream.listen([&](int v) { early.push_back(v); });
    stream.add(1);
    // Event 1 is still undelivered when this listener joins; what counts is the moment an event is
    // added, not the moment it is delivered.
    auto b = stream.listen([&](int v) { late.push_back(v); });
    stream.add(2);
    drainPendingEvents();
    EXPECT_EQ(early, (std::vector<int>{1, 2}));
    EXPECT_EQ(late, std::vector<int>{2});
}

TEST(BroadcastStream, EventsAddedDuringDeliveryKeepTheirOrder) {
    BroadcastStream<int> stream;
    std::vector<int> seen;
    auto sub = stream.listen([&](int v) {
        seen.push_back(v);
        // Handling 1 adds 2 and handling 2 adds 3, where the chain stops; three entries are
        // therefore expected from a single outside add.
        if (v < 3) {
            stream.add(v + 1);
        }
    });
    stream.add(1);
    EXPECT_TRUE(runUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(BroadcastStream, SurvivesTheStreamBeingDestroyedWithEventsQueued) {
    std::vector<int> seen;
    // Declared outside the block so that the subscription outlives the stream. The queued 5 must
    // still arrive, and the cancel at the end must work with the stream already gone.
    Subscription sub;
    {
        BroadcastStream<int> stream;
        sub = stream.listen([&](int v) { seen.push_back(v); });
        stream.add(5);
    }
    drainPendingEvents();
    EXPECT_EQ(seen, std::vector<int>{5});
    sub.cancel();
}

}  // namespace
}  // namespace pelora
