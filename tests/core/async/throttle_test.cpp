/*
 * Checks that a throttle merges requests and runs its callback on a later turn of the main loop,
 * at most once per window unless requestNow skips the wait.
 */
#include "core/async/throttle.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/async/main_loop.h"

namespace pelora {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(ThrottleTest, RunsOnceForRequestsOfOneTurnThenWaitsForTheWindowUnlessHurried) {
    int runs = 0;
    // An hour is far longer than the test, so a second run can only come from requestNow or a new
    // window.
    Throttle throttle(hours(1), [&] { ++runs; });
    throttle.request();
    throttle.request();
    EXPECT_EQ(runs, 0) << "never inside the request";
    ASSERT_TRUE(runUntil([&] { return runs == 1; }));
    drainPendingEvents();
    EXPECT_EQ(runs, 1);

    throttle.request();
    drainPendingEvents(milliseconds(50));
    EXPECT_EQ(runs, 1) << "within the window";
    EXPECT_TRUE(throttle.isPending());
    throttle.requestNow();
    ASSERT_TRUE(runUntil([&] { return runs == 2; }));
    drainPendingEvents();
    EXPECT_EQ(runs, 2) << "the hurried run stands for the waiting one";
    EXPECT_FALSE(throttle.isPending());

    throttle.setWindow(milliseconds(0));
    throttle.request();
    ASSERT_TRUE(runUntil([&] { return runs == 3; }));
}

}  // namespace
}  // namespace pelora
