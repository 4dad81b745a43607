// The session against Debian's own media renderers, each running in a network namespace
// of its own, linked to the test's namespace: the real playlist, server, pipeline with
// FFmpeg and DLNA controller, the receiver read from the renderer's own description.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/lifecycle/lifecycle_providers.h"
#include "core/network/http_client.h"
#include "core/network/network_providers.h"
#include "core/registry/registry.h"
#include "core/storage/storage_providers.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/cast_protocols/application/session_test_support.h"
#include "features/cast_protocols/data/dlna/dlna_cast_controller.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/discovery/data/ssdp_discovery_source.h"
#include "features/discovery/network_namespace.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/playlist/data/playlist_data_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "support/file_contents.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Status = CastPlaybackStatus;
using testing::ScratchDir;

constexpr const char* kPcAddress = "10.233.1.1";
constexpr const char* kTvAddress = "10.233.1.2";

// A four-second clip of test pattern and tone, encoded as the arguments say.
void makeClip(const std::string& path, std::vector<std::string> codecs) {
    // FFmpeg applies options to the file that follows them, so the codec arguments have to come
    // after both inputs and before the output path. At 10 frames per second for 4 seconds the clip
    // has 40 frames.
    std::vector<std::string> argv{"ffmpeg",    "-hide_banner",
                                  "-loglevel", "error",
                                  "-nostdin",  "-y",
                                  "-f",        "lavfi",
                                  "-i",        "testsrc=size=160x120:rate=10:duration=4",
                                  "-f",        "lavfi",
                                  "-i",        "sine=frequency=440:duration=4"};
    argv.insert(argv.end(), codecs.begin(), codecs.end());
    argv.insert(argv.end(), {"-shortest", path});
    // A failed assertion returns from this function only; the caller carries on with its next
    // step.
    ASSERT_TRUE(testing::runCommand(argv)) << path;
}

// Runs the main loop while waiting, so polls, timers and the local server go on working; a plain
// sleep would stall those that depend on the loop.
void pause(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

enum class Renderer { rygelPlaybin, gmediarender };

const char* nameOf(Renderer renderer) {
    return renderer == Renderer::rygelPlaybin ? "rygel-playbin" : "gmediarender";
}

// Puts the session in one namespace and the renderer in another. A test calls receiverFor first,
// which starts the renderer and reads its description, then startSession with the receiver it got;
// TearDown undoes both.
class RealRendererTest : public ::testing::Test {
  protected:
    // Encodes the clips once per test suite, since encoding for each test would be slow. The
    // parameterized suite derived from this class runs it again for itself.
    static void SetUpTestSuite() {
        files_ = new ScratchDir();
        makeClip(files_->join("converted.webm"),
                 {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k",
                  "-c:a", "libopus"});
        // A keyframe every 10 frames at 10 frames per second means one per second.
        makeClip(files_->join("ac3.mkv"), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                           "yuv420p", "-g", "10", "-c:a", "ac3"});
    }
    static void TearDownTestSuite() {
        delete files_;
        files_ = nullptr;
    }

    void SetUp() override {
        // A failure in SetUp skips the test body but not TearDown, which therefore has to cope
        // with a half-built fixture.
        ASSERT_TRUE(tv.created() && pc.created());
        // The process id keeps interface names of parallel runs apart: id 4242 gives "pr4242t" and
        // "pr4242p". Linux allows 15 characters for such a name, so the affixes must stay short.
        const std::string id = std::to_string(getpid());
        tvInterface = "pr" + id + "t";
        ASSERT_TRUE(testing::linkNamespaces(tv, tvInterface, std::string(kTvAddress) + "/24", pc,
                                            "pr" + id + "p", std::string(kPcAddress) + "/24"));
        // Held until the end of TearDown, so that the description request, the session and its
        // server all work from the pc side.
        inPc = std::make_unique<testing::EnterNamespace>(pc);
    }
    // The order matters: the session stops while the registry and the renderer are still there to
    // serve it, the pipeline is purged, and the handles go before the registry that supplied them.
    // The namespace is left last.
    void TearDown() override {
        // Null when the test ended before startSession, for example because the renderer did not
        // start.
        if (registry) {
            runUntilComplete(session->stop());
            runUntilComplete(registry->read(hlsPipelineManagerProvider)->stopAndPurge());
            session.reset();
            playlist.reset();
            registry.reset();
        }
        drainPendingEvents();
        renderer.stop();
        inPc.reset();
    }

    // Starts the renderer in its namespace and returns the description's URL once it answers.
    std::optional<std::string> startRenderer(Renderer kind) {
        // Stays empty for Rygel until its device id is known; gmediarender's URL is fixed by the
        // port given to it.
        std::string description;
        if (kind == Renderer::gmediarender) {
            renderer = testing::BackgroundProcess(
                tv.exec({"gmediarender", "-I", tvInterface, "-p", "49494", "-u",
                         "0b1c2d3e-0000-4000-8000-00000000a001", "-f", "Test GMR",
                         // Sinks that keep to the clock, as a screen and speakers would.
                         "--gstout-videosink=fakevideosink", "--gstout-audiosink=fakeaudiosink",
                         "--logfile=" + rygelHome.join("gmediarender.log")}));
            description = std::string("http://") + kTvAddress + ":49494/description.xml";
        } else {
            const std::string config = rygelHome.join("rygel.conf");
            // The temporary stream closes at the end of this statement, so the file is complete
            // before Rygel is started with it.
            std::ofstream(config)
                << ("[general]\nipv6=false\nenable-transcoding=false\n"
                    "media-engine=librygel-media-engine-gst.so\nlog-level=*:3\n"
                    "allow-upload=false\nallow-deletion=false\n"
                    "acl-fallback-policy=true\n"
                    "[MediaExport]\nenabled=false\n[Tracker]\nenabled=false\n"
                    "[Tracker3]\nenabled=false\n[LMS]\nenabled=false\n"
                    "[GstLaunch]\nenabled=false\n[MPRIS]\nenabled=false\n"
                    "[External]\nenabled=false\n"
                    "[Playbin]\nenabled=true\ntitle=Test Playbin\n");
            // Serves as HOME and the configuration directory, which keeps the user's own settings
            // out of the test. The loop below looks for Rygel's device file under this same
            // directory.
            const std::string home = rygelHome.path();
            // No session bus, no display: the renderer plays into sinks that keep to the clock.
            renderer = testing::BackgroundProcess(
                tv.exec({"env",
                         "-u",
                         "DBUS_SESSION_BUS_ADDRESS",
                         "-u",
                         "DISPLAY",
                         "-u",
                         "WAYLAND_DISPLAY",
                         "GST_PLUGIN_FEATURE_RANK=fakevideosink:MAX,fakeaudiosink:MAX",
                         "HOME=" + home,
                         "XDG_CONFIG_HOME=" + home,
                         "XDG_CACHE_HOME=" + home + "/cache",
                         "XDG_DATA_HOME=" + home + "/data",
                         "rygel",
                         "-c",
                         config,
                         "-n",
                         tvInterface,
                         "-p",
                         "49500",
                         "-d",
                         "MediaExport"}));
        }
        HttpClient client;
        // The pauses alone add up to 20 seconds (200 times 100 ms); requests that time out add up
        // to a second each.
        for (int attempt = 0; attempt < 200; ++attempt) {
            // Rygel's description path contains its device id, so the id has to be read from the
            // file Rygel writes, which may take several rounds to appear.
            if (kind == Renderer::rygelPlaybin && description.empty()) {
                const std::string udn = testing::readFile(rygelHome.join("Rygel/Playbin.xml"));
                const auto at = udn.find("<UDN>uuid:");
                if (at != std::string::npos) {
                    description = std::string("http://") + kTvAddress + ":49500/" +
                                  udn.substr(at + 10, udn.find('<', at + 10) - at - 10) + ".xml";
                }
            }
            if (!description.empty()) {
                // A refused connection or a timeout is expected while the renderer is starting, so
                // exceptions only lead to the next attempt.
                try {
                    const auto answer = runUntilComplete(client.get(description, 1s));
                    if (answer.status == 200) {
                        // Kept for receiverFor, which parses this text along with the returned
                        // URL.
                        descriptionText = answer.body;
                        return description;
                    }
                } catch (...) {
                }
            }
            pause(100ms);
        }
        return std::nullopt;
    }

    // advertised: the address the server gives receivers; absent: the namespace's own.
    void startSession(const TvReceiver& receiver,
                      std::optional<std::string> advertised = std::nullopt,
                      PlaybackSessionTimings timings = {}) {
        PlaybackSessionOptions options;
        options.timings = timings;
        options.controllerFactory = [](const TvReceiver& r) -> std::shared_ptr<CastController> {
            return std::make_shared<DlnaCastController>(
                r, nullptr, DlnaCastControllerTimings{.soapTimeout = 6s, .pollInterval = 500ms});
        };
        // Discovery is replaced by a fixed result with the receiver already selected, so no
        // network scan takes part in the test.
        DiscoveryState receivers{
            .receivers = {receiver}, .selectedReceiverId = receiver.id, .isScanning = false};
        const std::string tempPath = temp.path();
        const std::string support = appData.path();
        std::vector<Override> overrides{
            // The namespace's own interfaces: the server advertises its address on the link.
            localIpResolverProvider.overrideWithValue(
                advertised ? std::make_shared<LocalIpResolver>([advertised] {
                    // A made-up interface list makes the server advertise an address that need not
                    // exist on this machine.
                    return std::vector<NetworkInterface>{{"eth9", {*advertised}}};
                })
                           : std::make_shared<LocalIpResolver>()),
            localHttpServerOptionsProvider.overrideWithValue(
                std::make_shared<LocalHttpServerOptions>(
                    LocalHttpServerOptions{.preferredPort = 0})),
            tempStorageManagerProvider.overrideWithValue(
                std::make_shared<TempStorageManager>(tempPath)),
            playlistRepositoryProvider.overrideWithValue(
                std::make_shared<PlaylistRepository>(support)),
            wakelockOptionsProvider.overrideWithValue(std::make_shared<WakelockOptions>(
                WakelockOptions{.busAddress = "unix:path=/nonexistent/pelora-test-bus"})),
            discoveryProvider.overrideWith(
                [receivers](Ref) { return std::make_shared<testing::InTestDiscovery>(receivers); }),
            playbackSessionOptionsProvider.overrideWithValue(
                std::make_shared<PlaybackSessionOptions>(options)),
        };
        // The overrides go in with the constructor, so they are in place before the first provider
        // is read.
        registry = std::make_unique<Registry>(std::move(overrides));
        playlist = registry->read(playlistProvider);
        session = registry->read(playbackSessionProvider);
        // The tests pick items by index, 0 for the WebM clip and 1 for the Matroska one, so both
        // files must have been accepted.
        ASSERT_EQ(runUntilComplete(playlist->addFilesFromPaths(
                      {files_->join("converted.webm"), files_->join("ac3.mkv")})),
                  2);
        // Probing goes on after the files are added. Waiting for it here lets the tests copy items
        // whose codecs are already known. These assertions only leave startSession, which is why
        // callers check HasFatalFailure afterwards.
        ASSERT_TRUE(runUntil(
            [&] {
                return playlist->pendingProbes() == 0 &&
                       playlist->state().items.at(1).audioCodec.has_value();
            },
            30s));
    }

    // The receiver as discovery builds it from the renderer's description.
    std::optional<TvReceiver> receiverFor(Renderer kind) {
        const auto description = startRenderer(kind);
        if (!description) {
            // ASSERT macros need a function returning void, so the failure is recorded by hand and
            // the caller must check for nullopt.
            ADD_FAILURE() << nameOf(kind) << " did not start";
            return std::nullopt;
        }
        return SsdpDiscoverySource::parseUpnpDeviceDescription(descriptionText, *description);
    }

    // Returns false when the limit passes without the status being seen, leaving the caller to
    // decide how to report it.
    bool waitForStatus(Status status, std::chrono::milliseconds limit = 30s) {
        return runUntil([&] { return session->state().status == status; }, limit);
    }

    static ScratchDir* files_;
    // Members are destroyed in reverse order, so both namespaces, declared first, outlive the
    // entered scope and the renderer process that use them.
    testing::NetworkNamespace tv{"tv"};
    testing::NetworkNamespace pc{"pc"};
    std::string tvInterface;
    std::unique_ptr<testing::EnterNamespace> inPc;
    testing::BackgroundProcess renderer;
    ScratchDir rygelHome;
    ScratchDir temp;
    ScratchDir appData;
    std::string descriptionText;
    // Declared before the two notifiers, so that even without TearDown they would be released
    // before the registry.
    std::unique_ptr<Registry> registry;
    std::shared_ptr<PlaylistNotifier> playlist;
    std::shared_ptr<PlaybackSessionNotifier> session;
};

ScratchDir* RealRendererTest::files_ = nullptr;

class ConvertedFilesOnRealRenderers : public RealRendererTest,
                                      public ::testing::WithParamInterface<Renderer> {};

// Casts both clips one after the other through the same session, and each has to reach its end
// without the compatibility fallback.
TEST_P(ConvertedFilesOnRealRenderers, PlayToTheirEndUnderTheMpegTsNameTheRendererLists) {
    const auto receiver = receiverFor(GetParam());
    ASSERT_TRUE(receiver.has_value());
    // In UPnP the ConnectionManager service is where a renderer lists the formats it accepts, and
    // the MPEG-TS name checked below depends on that list.
    ASSERT_TRUE(receiver->connectionManagerControlUrl.has_value());
    startSession(*receiver);
    ASSERT_FALSE(HasFatalFailure());
    const auto server = registry->read(localHttpServerProvider);
    for (std::size_t index : {0u, 1u}) {
        const MediaItem item = playlist->state().items.at(index);
        SCOPED_TRACE(item.title);
        // A fresh capture per item, so lines logged for the first clip cannot satisfy the checks
        // on the second.
        testing::LogCapture logs;
        runUntilComplete(session->castItem(item));
        // Seeing playing first ensures that a finished status left over from the previous clip is
        // not taken for this one's end. If playback never starts, the second wait is skipped.
        const bool played = waitForStatus(Status::playing);
        EXPECT_TRUE(played && waitForStatus(Status::finished)) << [&] {
            std::string text = "status " + std::string(toString(session->state().status)) + "\n";
            for (const auto& line : logs.lines()) {
                text += line + "\n";
            }
            return text;
        }();
        EXPECT_FALSE(session->state().isCompatibilityFallback);
        // Both list MPEG-TS only as video/mpeg; the stream went out under that name.
        EXPECT_TRUE(logs.contains("(video/mpeg) au rendu")) << "not offered as video/mpeg";
        // 714 is the AVTransport error for an illegal MIME type, the refusal to expect if the
        // stream were offered under a name the renderer does not list.
        EXPECT_FALSE(logs.contains("UPnP 714"));
        EXPECT_TRUE(logs.contains("http://" + std::string(kPcAddress) + ":"));
    }
}

// A TV that cannot reach the advertised address (here one nobody holds) still reports
// PLAYING at 0:00:00, forever: the session ends the cast instead of believing it.
TEST_F(RealRendererTest, ARendererThatNeverFetchesItsUrlEndsInAnErrorWithoutARecast) {
    const auto receiver = receiverFor(Renderer::gmediarender);
    ASSERT_TRUE(receiver.has_value());
    constexpr auto kWatchdog = 3s;
    startSession(*receiver, "10.233.1.77", PlaybackSessionTimings{.startupWatchdog = kWatchdog});
    ASSERT_FALSE(HasFatalFailure());
    testing::LogCapture logs;
    runUntilComplete(session->castItem(playlist->state().items.at(0)));
    // The watchdog's time plus one poll, and some slack for a loaded machine.
    EXPECT_TRUE(waitForStatus(Status::error, kWatchdog + 500ms + 3s));
    EXPECT_EQ(session->state().errorCode, CastErrorCode::tvUnreachable);
    EXPECT_TRUE(logs.contains(" n'a jamais demandé http://10.233.1.77:"));
    EXPECT_FALSE(logs.contains("Repli automatique"));
    // It stays ended: the renderer was stopped and nothing was recast.
    pause(1500ms);
    EXPECT_EQ(session->state().status, Status::error);
    // Counts the log lines that announce a send; exactly one means that only the original cast
    // took place.
    std::size_t loads = 0;
    for (const auto& line : logs.lines()) {
        loads += line.find("Envoi de ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(loads, 1u);
}

INSTANTIATE_TEST_SUITE_P(Debian, ConvertedFilesOnRealRenderers,
                         ::testing::Values(Renderer::rygelPlaybin, Renderer::gmediarender),
                         [](const auto& info) {
                             // GoogleTest allows no hyphen in a parameter name, so the strings
                             // from nameOf cannot be used here.
                             return info.param == Renderer::rygelPlaybin ? "RygelPlaybin"
                                                                         : "Gmediarender";
                         });

}  // namespace
}  // namespace pelora
