// A seek on a converted DLNA cast, against a real renderer (gmediarender, Debian's own)
// in a network namespace of its own joined to the test's by a veth pair: the live stream
// restarts at the target and the session shows the file's time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/async/timer.h"
#include "core/network/http_client.h"
#include "core/network/network_providers.h"
#include "core/registry/registry.h"
#include "core/storage/file_tree.h"
#include "core/storage/storage_providers.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/cast_protocols/application/session_test_support.h"
#include "features/cast_protocols/data/dlna/dlna_cast_controller.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/discovery/network_namespace.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "support/ffmpeg_children.h"
#include "support/loopback_engine.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Status = CastPlaybackStatus;
using testing::ScratchDir;

// The two ends of the veth pair share one /24, so they reach each other without a further route.
constexpr const char* kTvAddress = "10.77.0.2";
constexpr const char* kPcAddress = "10.77.0.1";
constexpr int kRendererPort = 49494;

// A ten-minute film whose video the renderer takes as it is (remuxed into the live
// stream), or not (re-encoded).
struct Film {
    const char* name;
    // Inserted after the inputs and before the common output options of the ffmpeg command.
    std::vector<std::string> videoArguments;
    // The mode the session's plan must report for this film.
    StreamingMode mode;
};

void PrintTo(const Film& film, std::ostream* out) {
    *out << film.name;
}

class LiveStreamSeekOnARealRenderer : public ::testing::TestWithParam<Film> {};

TEST_P(LiveStreamSeekOnARealRenderer, RestartsTheStreamAtTheTargetAndKeepsTheFilesTime) {
    ScratchDir files;
    const std::string film = files.join("film.mkv");
    // A synthetic picture and tone of 600 s each, long enough for the seek to 480 s and for
    // playing on after it.
    std::vector<std::string> make{"ffmpeg",    "-hide_banner",
                                  "-loglevel", "error",
                                  "-nostdin",  "-y",
                                  "-f",        "lavfi",
                                  "-i",        "testsrc=size=160x120:rate=10:duration=600",
                                  "-f",        "lavfi",
                                  "-i",        "sine=frequency=440:duration=600"};
    make.insert(make.end(), GetParam().videoArguments.begin(), GetParam().videoArguments.end());
    // At 10 frames per second, -g 25 puts key frames at most 2.5 s apart, so video that is copied
    // without re-encoding has a starting point near any target.
    make.insert(make.end(), {"-g", "25", "-c:a", "aac", "-shortest", film});
    ASSERT_TRUE(testing::runCommand(make));

    testing::NetworkNamespace tv{"t"};
    testing::NetworkNamespace pc{"p"};
    ASSERT_TRUE(tv.created() && pc.created());
    // The process id keeps parallel runs apart. The modulo holds it to five digits, so a name has
    // at most seven characters, within Linux's limit of 15 for interface names.
    const std::string tvLink = "st" + std::to_string(getpid() % 100000);
    const std::string pcLink = "sp" + std::to_string(getpid() % 100000);
    ASSERT_TRUE(testing::linkNamespaces(tv, tvLink, std::string(kTvAddress) + "/24", pc, pcLink,
                                        std::string(kPcAddress) + "/24"));
    // The last group of a UUID has twelve digits, and adding the process id to 100000000000 keeps
    // that width: 4242 gives 100000004242. The fake sinks need neither screen nor sound, but
    // sync=true makes them consume the stream at playing speed, so the position advances in real
    // time.
    testing::BackgroundProcess renderer(tv.exec(
        {"gmediarender", "-I", tvLink, "-p", std::to_string(kRendererPort), "-u",
         "6c0b5f0e-2a4f-4c1e-9a57-" + std::to_string(100000000000 + getpid()), "-f", "Salon",
         "--gstout-videopipe", "fakesink sync=true", "--gstout-audiopipe", "fakesink sync=true"}));

    // Held until the test ends, so the probe and the session work from the pc side of the link,
    // where the renderer's address can be reached.
    testing::EnterNamespace inPc(pc);
    const std::string base =
        "http://" + std::string(kTvAddress) + ":" + std::to_string(kRendererPort);
    HttpClient probe;
    ASSERT_TRUE(runUntil(
        [&] {
            // Until the renderer has opened its port the request throws, which counts as "not yet"
            // and lets the wait go on for up to 20 s.
            try {
                return runUntilComplete(probe.get(base + "/description.xml", 1s)).status == 200;
            } catch (...) {
                return false;
            }
        },
        20s))
        << "gmediarender did not come up";

    // Filled in by hand, as no discovery runs here; the control addresses must match the
    // renderer's own paths.
    TvReceiver receiver{
        .id = "dlna:" + std::string(kTvAddress) + ":" + std::to_string(kRendererPort),
        .name = "Salon",
        .host = kTvAddress,
        .port = kRendererPort,
        .protocol = CastProtocolType::dlna,
        .avTransportControlUrl = base + "/upnp/control/rendertransport1",
        .renderingControlUrl = base + "/upnp/control/rendercontrol1"};
    PlaybackSessionOptions options;
    options.controllerFactory = [](const TvReceiver& r) -> std::shared_ptr<CastController> {
        // Polling every 250 ms makes changes of state and position show up well within the waits
        // below.
        return std::make_shared<DlnaCastController>(
            r, nullptr, DlnaCastControllerTimings{.soapTimeout = 5s, .pollInterval = 250ms});
    };
    ScratchDir temp;
    ScratchDir appData;
    // The first entry is overwritten next, so the order in which these overrides are returned
    // matters.
    std::vector<Override> overrides = testing::loopbackEngineOverrides(temp.path(), appData.path());
    // The server is reached on the test's end of the link.
    overrides.front() =
        localIpResolverProvider.overrideWithValue(std::make_shared<LocalIpResolver>([] {
            // The renderer lives in another namespace and could not fetch the stream from a
            // loopback address, so the pc end of the link is the only one offered.
            return std::vector<NetworkInterface>{{.name = "eth0", .ipv4Addresses = {kPcAddress}}};
        }));
    // The receiver is already selected, so casting has a target without a scan.
    const DiscoveryState receivers{
        .receivers = {receiver}, .selectedReceiverId = receiver.id, .isScanning = false};
    overrides.push_back(discoveryProvider.overrideWith(
        [receivers](Ref) { return std::make_shared<testing::InTestDiscovery>(receivers); }));
    overrides.push_back(playbackSessionOptionsProvider.overrideWithValue(
        std::make_shared<PlaybackSessionOptions>(options)));
    {
        Registry registry(std::move(overrides));
        auto playlist = registry.read(playlistProvider);
        auto session = registry.read(playbackSessionProvider);
        auto pipeline = registry.read(hlsPipelineManagerProvider);
        ASSERT_EQ(runUntilComplete(playlist->addFilesFromPaths({film})), 1);
        // The duration is filled in by a probe that ends after the file was added, and the
        // comparisons below read it.
        ASSERT_TRUE(runUntil(
            [&] {
                return playlist->pendingProbes() == 0 &&
                       playlist->state().items.at(0).duration.has_value();
            },
            30s));
        const MediaItem item = playlist->state().items.at(0);

        runUntilComplete(session->castItem(item));
        ASSERT_TRUE(runUntil([&] { return session->state().status == Status::playing; }, 30s))
            << toString(session->state().status);
        ASSERT_TRUE(session->currentPlan().has_value());
        EXPECT_EQ(session->currentPlan()->mode, GetParam().mode);
        // Copied so that the seek can be shown to have started a different stream.
        const std::string firstStream = *pipeline->currentSessionId();
        EXPECT_EQ(session->state().duration, *item.duration);

        runUntilComplete(session->seek(480s));
        EXPECT_NE(*pipeline->currentSessionId(), firstStream);
        // Playing again, from the target: the renderer counts from the new stream's start,
        // the session from the file's.
        ASSERT_TRUE(runUntil(
            [&] {
                const auto& s = session->state();
                // Passing 481 s takes more than a second of real play after the target. A position
                // counted from the new stream's start would begin near zero and not get there
                // within the wait.
                return s.status == Status::playing && s.position > 481s;
            },
            30s))
            << toString(session->state().status) << " at " << session->state().position.count();
        // Adding the target twice would give about 960 s and break this bound.
        EXPECT_LT(session->state().position, 500s);
        EXPECT_EQ(session->state().duration, *item.duration);
        EXPECT_LE(testing::runningFfmpegChildren(), 1);

        // Twenty seeks in two seconds: one conversion at most at any time, and the last
        // target wins.
        std::vector<Task<void>> seeks;
        for (int i = 0; i < 20; ++i) {
            // Targets run from 30 s to 30 + 20 * 19 = 410 s. The tasks are kept without being
            // awaited, so a new seek can arrive while earlier ones are still under way.
            seeks.push_back(session->seek(std::chrono::seconds(30 + 20 * i)));
            runUntilComplete(delay(100ms));
            EXPECT_LE(testing::runningFfmpegChildren(), 1);
        }
        for (auto& seek : seeks) {
            // Seeks overtaken by a later one must finish as well, and without an error, since an
            // exception would surface here.
            runUntilComplete(std::move(seek));
        }
        ASSERT_TRUE(runUntil(
            [&] {
                const auto& s = session->state();
                // Just past the last target of 410 s; together with the bound of 430 s below, this
                // shows that playback went on from there.
                return s.status == Status::playing && s.position > 411s;
            },
            30s))
            << toString(session->state().status) << " at " << session->state().position.count();
        EXPECT_LT(session->state().position, 430s);
        EXPECT_LE(testing::runningFfmpegChildren(), 1);

        runUntilComplete(session->stop());
        // Once stop has completed, no conversion may be running and, as checked next, no session
        // directory may be left under the root.
        EXPECT_EQ(testing::runningFfmpegChildren(), 0);
        const auto storage = registry.read(tempStorageManagerProvider);
        EXPECT_TRUE(runUntilComplete(listDirectory(storage->ensureRoot())).empty());
        registry.dispose();
    }
    // Runs after the block has released the registry and the session, so events they left queued
    // are handled while the scratch directories still exist.
    drainPendingEvents();
}

INSTANTIATE_TEST_SUITE_P(
    Films, LiveStreamSeekOnARealRenderer,
    ::testing::Values(Film{"Remuxed",
                           {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                           StreamingMode::remux},
                      Film{"Reencoded", {"-c:v", "mpeg4"}, StreamingMode::transcode}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelora
