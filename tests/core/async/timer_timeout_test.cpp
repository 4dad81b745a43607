/*
 * Exercises timers, delays, timeouts, joined tasks and the GIO adapter against the real main loop,
 * mostly with waits of a few milliseconds. Cancellation ties them together: a Cancellable handed
 * to delay or to a GIO call ends the wait with CancelledError once cancelled, and withTimeout
 * cancels the one it is given when time runs out. Where nothing should happen, runUntil gets a
 * predicate that is never true, so the loop turns for the whole given time.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/async/completer.h"
#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "core/async/gio_awaiter.h"
#include "core/async/main_loop.h"
#include "core/async/timer.h"
#include "core/async/with_timeout.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

TEST(Timer, OneShotFiresOnceThenIsInactive) {
    int fired = 0;
    Timer timer = Timer::oneShot(5ms, [&] { ++fired; });
    EXPECT_TRUE(timer.isActive());
    EXPECT_TRUE(runUntil([&] { return fired == 1; }));
    EXPECT_FALSE(timer.isActive());
    runUntil([] { return false; }, 30ms);
    EXPECT_EQ(fired, 1);
}

TEST(Timer, CancelledTimersNeverFire) {
    int fired = 0;
    Timer cancelled = Timer::oneShot(5ms, [&] { ++fired; });
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isActive());
    {
        Timer dropped = Timer::oneShot(5ms, [&] { ++fired; });
    }
    // dropped was destroyed with its block before its 5 ms had passed, which has to count as a
    // cancellation; 40 ms leaves both timers ample time to fire if they were still armed.
    runUntil([] { return false; }, 40ms);
    EXPECT_EQ(fired, 0);
}

TEST(Timer, PeriodicTimerCanCancelAndDestroyItselfFromItsCallback) {
    int ticks = 0;
    // Held by pointer so the callback can destroy the Timer while that same callback is still
    // running; ticks then has to stay at 3.
    auto timer = std::make_unique<Timer>();
    *timer = Timer::periodic(2ms, [&] {
        if (++ticks == 3) {
            timer.reset();
        }
    });
    EXPECT_TRUE(runUntil([&] { return ticks == 3; }));
    runUntil([] { return false; }, 30ms);
    EXPECT_EQ(ticks, 3);
}

TEST(Delay, ResumesAfterTheTimeOrFailsWhenCancelled) {
    EXPECT_NO_THROW(runUntilComplete(delay(2ms)));

    Cancellable cancellable;
    Task<void> waiting = delay(10s, cancellable);
    // canceller needs a name, because a Timer destroyed at the end of its statement would never
    // fire. The 10 s delay has already started, as tasks run eagerly, and is cut off after about 5
    // ms.
    Timer canceller = Timer::oneShot(5ms, [cancellable] { cancellable.cancel(); });
    EXPECT_THROW(runUntilComplete(std::move(waiting)), CancelledError);

    Cancellable already;
    already.cancel();
    EXPECT_THROW(runUntilComplete(delay(10s, already)), CancelledError);
}

Task<int> valueAfter(std::chrono::milliseconds wait, int value) {
    co_await delay(wait);
    co_return value;
}

TEST(WithTimeout, PassesThroughAResultInTime) {
    EXPECT_EQ(runUntilComplete(withTimeout(valueAfter(1ms, 4), 1s)), 4);
    EXPECT_EQ(runUntilComplete(withTimeout(valueAfter(0ms, 5), 1s)), 5);
}

TEST(WithTimeout, RaisesTimeoutErrorAndCancelsTheAbandonedOperation) {
    Cancellable cancellable;
    try {
        // The same cancellable goes to the delay and to withTimeout, so the timeout can stop the
        // operation it gives up on.
        runUntilComplete(withTimeout(delay(10s, cancellable), 5ms, cancellable, "Lecture"));
        FAIL() << "expected a timeout";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(std::string(e.what()), "Lecture : délai de 5 ms dépassé");
    }
    EXPECT_TRUE(cancellable.isCancelled());
    // The abandoned delay unwinds through its cancellation without any report.
    drainPendingEvents();
}

TEST(WithTimeout, PassesThroughTheTaskFailure) {
    auto failing = []() -> Task<int> {
        co_await delay(1ms);
        throw FormatError("mauvais JSON");
    };
    EXPECT_THROW(runUntilComplete(withTimeout(failing(), 1s)), FormatError);
}

TEST(WhenAll, WaitsForAllAndKeepsTheirOrder) {
    // The tasks finish in the order 2, 3, 1 (after 1, 5 and 15 ms), yet the results follow the
    // order of the vector.
    std::vector<Task<int>> tasks;
    tasks.push_back(valueAfter(15ms, 1));
    tasks.push_back(valueAfter(1ms, 2));
    tasks.push_back(valueAfter(5ms, 3));
    EXPECT_EQ(runUntilComplete(whenAll(std::move(tasks))), (std::vector<int>{1, 2, 3}));
}

TEST(WhenAll, RaisesTheFirstFailureByPositionAfterAllFinished) {
    int finished = 0;
    auto job = [](int* count, std::chrono::milliseconds wait, bool fail) -> Task<void> {
        co_await delay(wait);
        ++*count;
        if (fail) {
            throw StateError(std::to_string(wait.count()));
        }
    };
    std::vector<Task<void>> tasks;
    // The second job fails first in time, after 1 ms, but the first one in the vector gives the
    // reported error, so the text is 10. The count of 3 shows that the 20 ms job was not cut
    // short.
    tasks.push_back(job(&finished, 10ms, true));
    tasks.push_back(job(&finished, 1ms, true));
    tasks.push_back(job(&finished, 20ms, false));
    try {
        runUntilComplete(whenAll(std::move(tasks)));
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(std::string(e.what()), "10");
    }
    EXPECT_EQ(finished, 3);
}

// A real GIO operation through the adapter: connecting to a closed loopback port.
Task<void> connectTo(guint16 port, Cancellable cancellable) {
    GSocketClient* client = g_socket_client_new();
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_socket_client_connect_to_host_async(client, "127.0.0.1", port, cancellable.get(), cb,
                                              data);
    });
    GError* error = nullptr;
    GSocketConnection* connection =
        g_socket_client_connect_to_host_finish(client, result.get(), &error);
    // client is kept until finish has used it, and both objects are released before throwIfGError,
    // since a throw would skip any later release. connection is null when the connect failed.
    g_object_unref(client);
    if (connection) {
        g_object_unref(connection);
    }
    throwIfGError(error, ErrorContext::network);
}

guint16 closedLoopbackPort() {
    GSocket* socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system pick a free port, which is read back from the bound address.
    GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
    g_socket_bind(socket, any, TRUE, nullptr);
    GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
    const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(loopback);
    g_object_unref(socket);  // bound but never listening, then closed: connections are refused
    return port;
}

TEST(GioAwaiter, AGioFailureBecomesItsCategory) {
    EXPECT_THROW(runUntilComplete(connectTo(closedLoopbackPort(), Cancellable())), SocketError);
}

TEST(GioAwaiter, CancellingAbandonsTheOperation) {
    Cancellable cancellable;
    cancellable.cancel();
    EXPECT_THROW(runUntilComplete(connectTo(closedLoopbackPort(), cancellable)), CancelledError);
}

}  // namespace
}  // namespace pelora
