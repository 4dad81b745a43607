/*
 * Checks that an environment variable decides whether demo receivers are listed beside an ordinary
 * one, and that a cast to a demo receiver plays without a real controller. start() sets the
 * variable, builds the engine on loopback with fake discovery sources, reports one receiver and
 * waits for the scan to end. The tests then read the receiver list, the controller factory and the
 * session from the same registry. TearDown() stops the session before disposing of the registry
 * and clears the variable, which is shared by the whole process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/registry/registry.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/cast_protocols/data/dummy/dummy_cast_controller.h"
#include "features/cast_protocols/data/google_cast/google_cast_controller.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/streaming_engine/test_media.h"
#include "support/fake_receiver_browser.h"
#include "support/fake_receiver_scanner.h"
#include "support/loopback_engine.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Status = CastPlaybackStatus;
using testing::ScratchDir;

// The engine as the window builds it, on loopback, with the network's own discovery
// sources replaced by fakes that find one ordinary receiver.
class StandInReceiversTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // A table test calls this itself after each case and GoogleTest calls it once more at the
        // end; the check makes that last call harmless.
        if (registry) {
            runUntilComplete(registry->read(playbackSessionProvider)->stop());
            registry->dispose();
            registry.reset();
        }
        unsetenv(DummyReceiverSource::kEnvironmentVariable);
        drainPendingEvents();
    }

    // value absent: the variable is not set.
    void start(const std::optional<std::string>& value) {
        // The variable is settled before the registry exists, so anything built from it sees this
        // case's value. An empty string still sets the variable, unlike an absent value, and the
        // table covers both.
        if (value) {
            setenv(DummyReceiverSource::kEnvironmentVariable, value->c_str(), 1);
        } else {
            unsetenv(DummyReceiverSource::kEnvironmentVariable);
        }
        TvReceiver ordinary;
        ordinary.name = "Hall TV";
        ordinary.host = "10.0.0.7";
        ordinary.port = 8009;
        // The protocol field is not assigned and keeps the default of TvReceiver; the first test
        // relies on it when it expects a Google Cast controller for this receiver.
        ordinary.id = "googleCast:10.0.0.7:8009";
        browser = std::make_shared<testing::FakeReceiverBrowser>();
        std::vector<Override> overrides =
            testing::loopbackEngineOverrides(temp.path(), support.path());
        overrides.push_back(mdnsDiscoverySourceProvider.overrideWithValue(browser));
        overrides.push_back(ssdpDiscoverySourceProvider.overrideWithValue(
            std::make_shared<testing::FakeReceiverScanner>()));
        registry = std::make_unique<Registry>(std::move(overrides));
        discovery = registry->read(discoveryProvider);
        // Draining first gives discovery the chance to begin browsing before the fake browser
        // reports its find.
        drainPendingEvents();
        browser->found(ordinary);
        // A failed assertion leaves just this helper, not the test that called it, so a caller
        // that cannot go on has to check HasFatalFailure().
        ASSERT_TRUE(runUntil([&] { return !discovery->state().isScanning; }, 5s));
        drainPendingEvents();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& receiver : discovery->state().receivers) {
            out.push_back(receiver.name);
        }
        return out;
    }

    ScratchDir temp;
    ScratchDir support;
    ScratchDir files;
    std::shared_ptr<testing::FakeReceiverBrowser> browser;
    std::unique_ptr<Registry> registry;
    std::shared_ptr<DiscoveryNotifier> discovery;
};

TEST_F(StandInReceiversTest, AreListedOnlyWhenTheEnvironmentAsksForThem) {
    const std::vector<std::string> ordinaryOnly{"Hall TV"};
    const std::vector<std::string> withStandIns{"Bedroom TV (demo)", "Hall TV", "Kitchen TV (demo)",
                                                "Living Room TV (demo)"};
    struct Case {
        std::optional<std::string> value;
        std::vector<std::string> expected;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, ordinaryOnly},
                                           {"", ordinaryOnly},
                                           {"0", ordinaryOnly},
                                           {"yes", ordinaryOnly},
                                           {"1", withStandIns}}) {
        const std::string label = c.value.value_or("(unset)");
        start(c.value);
        EXPECT_EQ(names(), c.expected) << label;
        // Both the reference and the factory belong to this case's registry, so they must not be
        // used after the TearDown() at the end of the loop.
        const auto& factory = registry->read(playbackSessionOptionsProvider)->controllerFactory;
        // Off, the session keeps the families' own controllers.
        EXPECT_EQ(static_cast<bool>(factory), c.expected == withStandIns) << label;
        if (factory) {
            // Made, not connected: nothing is sent.
            EXPECT_TRUE(std::dynamic_pointer_cast<DummyCastController>(
                factory(DummyReceiverSource::receivers().back())));
            EXPECT_TRUE(std::dynamic_pointer_cast<GoogleCastController>(
                factory(discovery->state().receivers.at(1))))
                << "an ordinary receiver keeps its family's controller";
        }
        TearDown();
    }
}

TEST_F(StandInReceiversTest, ACastToTheStandInCastReceiverPlaysAndAdvances) {
    start("1");
    ASSERT_FALSE(HasFatalFailure());
    const TvReceiver standIn = DummyReceiverSource::receivers().front();
    ASSERT_EQ(standIn.protocol, CastProtocolType::googleCast);
    discovery->selectReceiver(standIn.id);
    // Never a real controller: the stand-in's address must see no traffic.
    ASSERT_TRUE(std::dynamic_pointer_cast<DummyCastController>(
        registry->read(playbackSessionOptionsProvider)->controllerFactory(standIn)));

    auto playlist = registry->read(playlistProvider);
    // Restoring has to finish before the clip is added, so that the count of one added file and
    // the entry at index 0 refer to this clip.
    runUntilComplete(playlist->whenRestored());
    const std::string clip = testing::makeH264AacMp4(files.join("clip.mp4"), 3);
    ASSERT_EQ(runUntilComplete(playlist->addFilesFromPaths({clip})), 1);
    // The duration arrives some time after the entry is added. It is dereferenced and compared
    // with the session's duration further down, so the cast waits for it.
    ASSERT_TRUE(runUntil([&] { return playlist->state().items.at(0).duration.has_value(); }, 30s));

    auto session = registry->read(playbackSessionProvider);
    runUntilComplete(session->castItem());
    EXPECT_EQ(session->controllerReceiver(), standIn);
    // castItem() finishing does not yet mean that the receiver plays, hence the separate wait for
    // the status.
    ASSERT_TRUE(runUntil([&] { return session->state().status == Status::playing; }, 10s));
    EXPECT_EQ(session->state().activeMediaId, playlist->state().items.at(0).id);
    EXPECT_EQ(session->state().duration, *playlist->state().items.at(0).duration)
        << "the stand-in plays the entry for its own length";
    EXPECT_FALSE(session->state().errorCode);
    // A status alone could be set once and stay; a position of at least one second shows that
    // playback time really moves on.
    ASSERT_TRUE(runUntil([&] { return session->state().position >= 1s; }, 10s));

    runUntilComplete(session->togglePlayPause());
    EXPECT_TRUE(runUntil([&] { return session->state().status == Status::paused; }, 5s));
}

}  // namespace
}  // namespace pelora
