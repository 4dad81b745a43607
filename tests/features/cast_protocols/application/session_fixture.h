/*
 * Puts a cast playback session into a private registry whose network, storage, conversion,
 * playlist and discovery inputs the test controls. A test fills in the public fields first; the
 * first call to session() then copies or captures them into overrides, builds the registry and
 * starts recording state changes in history. Afterwards the test drives the session with cast(),
 * feeds it receiver snapshots through report() and the fake controllers, and waits on the main
 * loop for the outcome. TearDown() unwinds this in a fixed order, and restart() does the same
 * between the cases of a table.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/lifecycle/lifecycle_providers.h"
#include "core/network/network_providers.h"
#include "core/registry/registry.h"
#include "core/storage/storage_providers.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/cast_protocols/application/session_test_support.h"
#include "features/cast_protocols/domain/cast_exception.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace pelora {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the enum; in pelora::testing failure messages would not pick it up.
inline void PrintTo(CastPlaybackStatus status, std::ostream* out) {
    *out << toString(status);
}
inline void PrintTo(CastErrorCode code, std::ostream* out) {
    *out << toString(code);
}

namespace testing {

using namespace std::chrono_literals;
using Status = CastPlaybackStatus;

inline TvReceiver makeReceiver(CastProtocolType protocol, std::string name = "Salon",
                               int port = 8009) {
    TvReceiver receiver;
    receiver.name = std::move(name);
    receiver.host = "127.0.0.1";
    receiver.port = port;
    receiver.protocol = protocol;
    receiver.id =
        std::string(toString(protocol)) + ":" + receiver.host + ":" + std::to_string(receiver.port);
    return receiver;
}

// The session in a registry of its own: fake controllers, the real pipeline manager over
// a fake conversion backend, the real media server on loopback, a playlist and a receiver
// list set by the test, a keep-awake with no desktop behind it.
class SessionFixture : public ::testing::Test {
  public:
    // Entries: "a.mp4" plays directly, "b.mkv" is remuxed, "c.webm" is transcoded.
    MediaItem item(const std::string& name) {
        MediaItem item;
        item.id = "id-" + name;
        // Everything before the first dot becomes the title: "a.mp4" gives "a", and a name without
        // a dot is kept whole, because find() then returns npos.
        item.title = name.substr(0, name.find('.'));
        item.filePath = media.join(name);
        // An existing file is left alone, so a test can write its own content first and ask for
        // the same item several times.
        if (!g_file_test(item.filePath.c_str(), G_FILE_TEST_EXISTS)) {
            media.writeFile(name, "x");
        }
        const bool vp9 = name.ends_with(".webm");
        item.videoCodec = vp9 ? "vp9" : "h264";
        item.audioCodec = vp9 ? "opus" : "aac";
        return item;
    }
    void setItems(std::vector<MediaItem> items, bool autoplay = true) {
        playlistState.items = std::move(items);
        playlistState.autoplay = autoplay;
        playlistState.isLoading = false;
        // The first entry becomes the active one, and an empty list clears the selection. This
        // reaches the session through the copy taken when the playlist is built; to change a
        // running playlist, call put() on it.
        playlistState.activeItemId = playlistState.items.empty()
                                         ? std::nullopt
                                         : std::optional<std::string>(playlistState.items[0].id);
    }
    void selectReceivers(std::vector<TvReceiver> receivers, bool select = true) {
        discoveryState.receivers = std::move(receivers);
        discoveryState.isScanning = false;
        // With select false, or with an empty list, selectedReceiverId keeps the value it had
        // before.
        if (select && !discoveryState.receivers.empty()) {
            discoveryState.selectedReceiverId = discoveryState.receivers[0].id;
        }
    }

    // Builds the registry on the first call and returns the same session afterwards. The timings,
    // rendererSink, backend and background service are taken at that moment, so set them earlier.
    PlaybackSessionNotifier& session() {
        if (!registry) {
            PlaybackSessionOptions options;
            options.timings = timings;
            // prepareController is looked up through the fixture for each new controller, so a
            // test may swap it between casts. It runs before the session gets the controller,
            // early enough to script a failing connect or load. The controllers list shares
            // ownership, so a fake can still be inspected after the session lets go of it.
            options.controllerFactory = [this](const TvReceiver& receiver) {
                auto controller = std::make_shared<FakeCastController>(receiver);
                if (prepareController) {
                    prepareController(*controller);
                }
                controllers.push_back(controller);
                return controller;
            };
            if (rendererSink) {
                // The sink text is copied into the closure, and later changes to rendererSink are
                // not seen. The coroutine reads it through that closure, which must therefore
                // outlive the running task.
                options.protocolInfoFetcher =
                    [sink = *rendererSink](TvReceiver,
                                           auto) -> Task<std::optional<RendererProtocolInfo>> {
                    co_return RendererProtocolInfo::fromSink(sink);
                };
            }
            const std::string tempPath = temp.path();
            auto fakeBackend = backend;
            std::vector<Override> overrides{
                localIpResolverProvider.overrideWithValue(std::make_shared<LocalIpResolver>(
                    [] { return std::vector<NetworkInterface>{}; })),
                localHttpServerOptionsProvider.overrideWithValue(
                    std::make_shared<LocalHttpServerOptions>(
                        LocalHttpServerOptions{.preferredPort = 0})),
                tempStorageManagerProvider.overrideWithValue(
                    std::make_shared<TempStorageManager>(tempPath)),
                mediaBackendProvider.overrideWithValue(fakeBackend),
                hlsPipelineManagerProvider.overrideWith([](Ref ref) {
                    // The manager takes its backend, server and storage from the same registry, so
                    // server() returns the very instance the pipeline publishes through.
                    return std::make_shared<HlsPipelineManager>(
                        ref.read(mediaBackendProvider), ref.read(localHttpServerProvider),
                        ref.read(tempStorageManagerProvider),
                        HlsPipelineTimings{.manifestWait = 10s,
                                           .pollInterval = 5ms,
                                           .endedConversionGrace = 50ms,
                                           .bridge = {}});
                }),
                playlistProvider.overrideWith([this](Ref) {
                    // The playlist pointer is filled in when the registry builds the provider;
                    // until then it is null. The discovery pointer works the same way.
                    auto p = std::make_shared<InTestPlaylist>(playlistState);
                    playlist = p;
                    return p;
                }),
                discoveryProvider.overrideWith([this](Ref) {
                    auto d = std::make_shared<InTestDiscovery>(discoveryState);
                    discovery = d;
                    return d;
                }),
                wakelockOptionsProvider.overrideWithValue(std::make_shared<WakelockOptions>(
                    WakelockOptions{.busAddress = "unix:path=/nonexistent/pelora-test-bus"})),
                mobileBackgroundServiceProvider.overrideWithValue(background),
                playbackSessionOptionsProvider.overrideWithValue(
                    std::make_shared<PlaybackSessionOptions>(options)),
            };
            registry = std::make_unique<Registry>(std::move(overrides));
            sessionPtr = registry->read(playbackSessionProvider);
            // Listening starts before session() returns, so the changes a test goes on to cause
            // are kept in history in order.
            historySubscription =
                registry->listen(playbackSessionProvider,
                                 [this](const CastSessionState&, const CastSessionState& next) {
                                     history.push_back(next);
                                 });
        }
        return *sessionPtr;
    }

    void TearDown() override {
        // The pipeline is stopped while the registry can still resolve it. The subscription is
        // cancelled next because its callback writes to this fixture, and the session is released
        // before the registry that made it. Without a registry just the final drain runs, so a
        // second call does no harm.
        if (registry) {
            runUntilComplete(pipeline()->stopAndPurge());
            historySubscription.cancel();
            sessionPtr.reset();
            registry.reset();
        }
        drainPendingEvents();
    }

    // A fresh registry and fresh fakes, for the next case of a table.
    void restart() {
        // The old session has to be gone before its fakes are replaced. The timings, rendererSink
        // and both scratch directories carry over to the next case.
        TearDown();
        controllers.clear();
        history.clear();
        playlist.reset();
        discovery.reset();
        prepareController = {};
        playlistState = {};
        discoveryState = {};
        backend = std::make_shared<FakeMediaBackend>();
        background = std::make_shared<RecordingBackgroundService>();
    }
    bool everShowed(Status status) const {
        return std::any_of(history.begin(), history.end(),
                           [&](const CastSessionState& s) { return s.status == status; });
    }

    // Builds the session if needed, whereas pipeline(), server() and wakelock() dereference the
    // registry and need session() to have run.
    const CastSessionState& state() { return session().state(); }
    std::shared_ptr<HlsPipelineManager> pipeline() {
        return registry->read(hlsPipelineManagerProvider);
    }
    std::shared_ptr<LocalHttpServer> server() { return registry->read(localHttpServerProvider); }
    std::shared_ptr<WakelockService> wakelock() { return registry->read(wakelockServiceProvider); }
    FakeCastController& controller(std::size_t index = 0) {
        // The expectation records a readable failure but does not leave the method; at() then
        // throws instead of reading past the end.
        EXPECT_GT(controllers.size(), index);
        return *controllers.at(index);
    }

    void cast(std::optional<MediaItem> entry = std::nullopt) {
        runUntilComplete(session().castItem(std::move(entry)));
    }
    // Lets snapshots already emitted reach the session.
    void settle() { drainPendingEvents(50ms); }
    bool waitFor(const std::function<bool()>& condition) {
        return runUntil(condition, std::chrono::seconds(10));
    }
    // Emits a snapshot and waits until the session has taken it in.
    void report(FakeCastController& c, const CastSessionStateChanges& changes) {
        // The size is taken before emitting, so a change delivered at once counts too. The changes
        // must alter the session's state, otherwise the wait lasts its full ten seconds.
        const std::size_t before = history.size();
        c.emit(changes);
        waitFor([&] { return history.size() > before; });
    }

    ScratchDir media;
    ScratchDir temp;
    // An hour keeps the watchdog and the position tick from firing during a test; a test about
    // either one shortens it before session().
    PlaybackSessionTimings timings{.startupWatchdog = 1h, .positionTick = 1h};
    PlaylistState playlistState{};
    DiscoveryState discoveryState{};
    std::shared_ptr<FakeMediaBackend> backend = std::make_shared<FakeMediaBackend>();
    std::shared_ptr<RecordingBackgroundService> background =
        std::make_shared<RecordingBackgroundService>();
    std::function<void(FakeCastController&)> prepareController;
    // What a DLNA receiver answers to GetProtocolInfo; absent: it is not asked.
    std::optional<std::string> rendererSink;
    std::vector<std::shared_ptr<FakeCastController>> controllers;
    std::vector<CastSessionState> history;
    Subscription historySubscription;
    std::shared_ptr<InTestPlaylist> playlist;
    std::shared_ptr<InTestDiscovery> discovery;
    // Doubles as the flag that the session is built: session(), TearDown() and their callers go by
    // whether it is null.
    std::unique_ptr<Registry> registry;
    std::shared_ptr<PlaybackSessionNotifier> sessionPtr;
};

inline std::exception_ptr rejection(const std::string& message = "HTTP 500") {
    return std::make_exception_ptr(CastException(CastErrorCode::tvRejectedMedia, message));
}

}  // namespace testing
}  // namespace pelora
