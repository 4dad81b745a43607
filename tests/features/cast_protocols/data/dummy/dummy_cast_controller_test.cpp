/*
 * Drives DummyCastController on the real main loop and checks the state snapshots it emits.
 * Operations are tasks run to completion, while snapshots arrive on later loop turns and are
 * appended to one shared history. A test must therefore let them arrive, or wait for a status,
 * before it reads the latest one. A controller is connected before each test, and tests needing
 * another media length disconnect it and make a new one.
 */
#include "features/cast_protocols/data/dummy/dummy_cast_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/async/main_loop.h"
#include "features/discovery/data/dummy_receiver_source.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using Status = CastPlaybackStatus;

class DummyCastControllerTest : public ::testing::Test {
  protected:
    // A 400 ms media that starts 20 ms after its load, reported every 10 ms.
    void SetUp() override { make(400ms); }
    // Disconnects while the listener's target still exists, then drains the loop so that leftover
    // events do not run into the next test.
    void TearDown() override {
        if (controller) {
            runUntilComplete(controller->disconnect());
        }
        drainPendingEvents();
    }

    // Replaces the controller, so a caller disconnects the old one first. The recorded states are
    // kept, which means entries from an earlier controller stay in the history.
    void make(std::optional<microseconds> duration,
              DummyCastControllerTimings timings = {
                  .startDelay = 20ms, .reportInterval = 10ms, .defaultDuration = 5s}) {
        controller = std::make_shared<DummyCastController>(
            DummyReceiverSource::receivers().front(),
            [duration](const CastMediaRequest&) { return duration; }, timings);
        // Listening starts before connect, so that no snapshot emitted while connecting is missed.
        subscription = controller->stateStream().listen(
            [this](const CastSessionState& state) { states.push_back(state); });
        runUntilComplete(controller->connect());
    }
    // Returns when the load operation completes, which does not mean that playback has begun;
    // tests wait for the playing status themselves.
    void load(microseconds from = 0us) {
        runUntilComplete(controller->loadMedia({.mediaId = "m1",
                                                .url = "http://127.0.0.1:1/media/m1/video",
                                                .title = "Clip",
                                                .startPosition = from}));
    }
    // Runs an operation and lets its snapshots arrive.
    void act(Task<void> operation) {
        runUntilComplete(std::move(operation));
        deliverSnapshots();
    }
    // The stream delivers on a later turn, in order with what is posted after it: once a
    // call posted now has run, every snapshot emitted so far has arrived.
    void deliverSnapshots() {
        bool delivered = false;
        postToLoop([&delivered] { delivered = true; });
        // A failed ASSERT leaves only this helper, so after a timeout the calling test records the
        // failure and carries on.
        ASSERT_TRUE(runUntil([&] { return delivered; }, 5s));
    }
    // Needs at least one recorded state, since back() on an empty vector is undefined. waitFor
    // checks this first because some tests clear the history.
    const CastSessionState& last() const { return states.back(); }
    // Looks only at the latest state: a status that has already been replaced does not count. Use
    // everShowed to search the whole history.
    bool waitFor(Status status) {
        return runUntil([&] { return !states.empty() && last().status == status; }, 5s);
    }
    bool everShowed(Status status) const {
        for (const auto& state : states) {
            if (state.status == status) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<DummyCastController> controller;
    Subscription subscription;
    std::vector<CastSessionState> states;
};

TEST_F(DummyCastControllerTest, PlaysFromBufferingThroughAnAdvancingPositionToFinished) {
    load();
    deliverSnapshots();
    ASSERT_GE(states.size(), 2u);
    // Index 0 was recorded before the load's own snapshots, so buffering is expected at index 1.
    EXPECT_EQ(states[1].status, Status::buffering);
    EXPECT_EQ(states[1].activeMediaId, "m1");
    EXPECT_EQ(states[1].activeMediaTitle, "Clip");
    EXPECT_EQ(states[1].duration, 400ms);

    ASSERT_TRUE(waitFor(Status::playing));
    // A position past 100 ms of 400 shows that progress is reported on the way, rather than one
    // jump to the end.
    ASSERT_TRUE(runUntil([&] { return last().position > 100ms; }, 5s));
    ASSERT_TRUE(waitFor(Status::finished));
    EXPECT_EQ(last().position, 400ms);
    // Positions only ever grow and stay within the media.
    microseconds previous{0};
    for (const auto& state : states) {
        EXPECT_GE(state.position, previous);
        EXPECT_LE(state.position, 400ms);
        previous = state.position;
    }
}

TEST_F(DummyCastControllerTest, HonoursPauseSeekVolumeAndTheStartPosition) {
    // Long enough that a loaded machine cannot reach its end before the pause.
    runUntilComplete(controller->disconnect());
    make(1h);
    load(150ms);
    ASSERT_TRUE(waitFor(Status::playing));
    // A lower bound, because playback may have advanced past 150 ms by the time the snapshot is
    // read.
    EXPECT_GE(last().position, 150ms);

    act(controller->pause());
    EXPECT_EQ(last().status, Status::paused);
    const microseconds frozen = last().position;
    // Five report intervals of 10 ms, enough for a position that was still moving to show up.
    drainPendingEvents(50ms);
    EXPECT_EQ(last().position, frozen) << "a paused receiver stands still";

    // Two hours are cut to the media's one hour. Reaching the end this way does not finish a
    // paused media: after the next seek it is still paused.
    act(controller->seek(2h));
    EXPECT_EQ(last().position, 1h) << "clamped to the media's length";
    act(controller->seek(50ms));
    EXPECT_EQ(last().position, 50ms);
    EXPECT_EQ(last().status, Status::paused);

    act(controller->setVolume(1.7));
    EXPECT_EQ(last().volume, 1.0);
    act(controller->setVolume(0.25));
    EXPECT_EQ(last().volume, 0.25);

    act(controller->play());
    EXPECT_EQ(last().status, Status::playing);
    // Playback resumes from the 50 ms set by the last seek, so passing 80 ms takes real progress.
    ASSERT_TRUE(runUntil([&] { return last().position > 80ms; }, 5s));
    EXPECT_EQ(last().volume, 0.25);
}

TEST_F(DummyCastControllerTest, StopEndsThePlaybackEvenDuringTheLoad) {
    // The first round stops straight after the load, the second once playing. Both use the same
    // controller, so the second also shows that a stopped one can load again.
    for (const bool whilePlaying : {false, true}) {
        states.clear();
        load();
        if (whilePlaying) {
            ASSERT_TRUE(waitFor(Status::playing));
        }
        act(controller->stop());
        EXPECT_EQ(last().status, Status::idle) << whilePlaying;
        EXPECT_EQ(last().position, 0us) << whilePlaying;
        EXPECT_FALSE(last().activeMediaId) << whilePlaying;
        states.clear();
        // 60 ms outlasts the 20 ms start delay and several reports, so a timer that survived the
        // stop would leave a state here.
        drainPendingEvents(60ms);
        EXPECT_TRUE(states.empty()) << "nothing follows a stop, " << whilePlaying;
    }
}

TEST_F(DummyCastControllerTest, AMediaOfUnknownLengthPlaysForTheDefaultDuration) {
    runUntilComplete(controller->disconnect());
    make(std::nullopt);
    load();
    ASSERT_TRUE(waitFor(Status::playing));
    // The length comes from defaultDuration in the timings that make() passes when it gets none.
    EXPECT_EQ(last().duration, 5s);
    EXPECT_FALSE(everShowed(Status::error));
}

}  // namespace
}  // namespace pelora
