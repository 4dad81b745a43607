#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/async/main_loop.h"
#include "core/async/subscription.h"
#include "features/cast_protocols/domain/cast_session_state.h"

namespace pelora::testing {

// Fixture base for a controller that polls its device over HTTP: records every state it
// emits, and at teardown disconnects it and waits for the polls still holding it.
template <typename Controller>
class RecordingControllerTest : public ::testing::Test {
  protected:
    void watch(std::shared_ptr<Controller> created) {
        controller = std::move(created);
        subscription = controller->stateStream().listen(
            [this](const CastSessionState& state) { states.push_back(state); },
            [this] { streamDone = true; });
    }
    void TearDown() override {
        if (controller) {
            ::pelora::runUntilComplete(controller->disconnect());
            waitForPollsInFlight();
        }
        subscription.cancel();
        controller.reset();
        ::pelora::drainPendingEvents();
    }

    // Every poll in flight holds the controller; waits for them to end.
    void waitForPollsInFlight() {
        ::pelora::runUntil([this] { return controller.use_count() == 1; });
    }
    // True when polling has ended: nothing in flight, and no new poll (as counted by
    // pollCount) for several periods.
    bool pollingStopped(const std::function<std::size_t()>& pollCount) {
        waitForPollsInFlight();
        const std::size_t polls = pollCount();
        idle();
        return pollCount() == polls;
    }
    bool waitForStates(std::size_t count) {
        return ::pelora::runUntil([&] { return states.size() >= count; }, std::chrono::seconds(5));
    }
    // Lets several poll periods pass.
    static void idle(std::chrono::milliseconds span = std::chrono::milliseconds(250)) {
        ::pelora::runUntil([] { return false; }, span);
    }

    std::shared_ptr<Controller> controller;
    std::vector<CastSessionState> states;
    Subscription subscription;
    bool streamDone = false;
};

}  // namespace pelora::testing
