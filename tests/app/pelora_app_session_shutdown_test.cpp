#include <gtest/gtest.h>

#include <memory>

#include "app/pelora_app.h"
#include "features/cast_protocols/application/session_fixture.h"

namespace pelora {
namespace {

class ShutdownWithACastTest : public testing::SessionFixture {};

// Quitting while casting ends the cast on the receiver first, while its stream still
// exists, then the conversion, the temporary storage and the server.
TEST_F(ShutdownWithACastTest, TheSessionStopsBeforeItsStreamGoes) {
    setItems({item("b.mkv")});
    selectReceivers({testing::makeReceiver(CastProtocolType::googleCast)});
    bool streamAliveAtStop = false;
    prepareController = [this, &streamAliveAtStop](testing::FakeCastController& c) {
        c.onStop = [this, &streamAliveAtStop] {
            streamAliveAtStop = backend->isProcessRunning() && pipeline()->currentSessionId();
        };
    };
    cast();
    report(controller(), {.status = testing::Status::playing});
    ASSERT_TRUE(wakelock()->isEnabled());

    PeloraApp app(*registry, {});
    runUntilComplete(app._cleanupBeforeExit());
    EXPECT_EQ(controller().count("stop"), 1);
    EXPECT_TRUE(streamAliveAtStop);
    EXPECT_EQ(state().status, testing::Status::idle);
    EXPECT_FALSE(wakelock()->isEnabled());
    EXPECT_FALSE(pipeline()->currentSessionId());
    EXPECT_FALSE(server()->isRunning());

    // Teardown runs the disposal actions: the controller is let go.
    historySubscription.cancel();
    auto kept = controllers[0];
    sessionPtr.reset();
    registry.reset();
    EXPECT_EQ(kept->calls.back(), "disconnect");
}

}  // namespace
}  // namespace pelora
