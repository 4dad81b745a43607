// The session on the real subsystems over loopback: the real playlist, media server,
// pipeline with FFmpeg and controllers, against stand-in receivers of each family that
// fetch what they are told to play from the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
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
#include "features/cast_protocols/data/airplay/airplay_cast_controller.h"
#include "features/cast_protocols/data/dlna/dlna_cast_controller.h"
#include "features/cast_protocols/data/google_cast/fake_cast_device.h"
#include "features/cast_protocols/data/google_cast/google_cast_controller.h"
#include "features/cast_protocols/data/recording_http_device.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/playlist/data/playlist_data_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "features/streaming_engine/data/child_process.h"
#include "features/streaming_engine/test_media.h"
#include "support/log_capture.h"
#include "support/loopback_engine.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Status = CastPlaybackStatus;
using testing::DeviceAnswer;
using testing::FakeCastDevice;
using testing::RecordedRequest;
using testing::RecordingHttpDevice;
using testing::ScratchDir;

// What a stand-in receiver was asked to play.
struct Load {
    std::string url;
    std::string contentType;
};

// Returns the text between the first open marker and the first close marker after it. A missing
// open marker gives an empty string. A missing close marker gives everything up to the end,
// because substr clips the huge length computed from npos. With the markers # and a double quote,
// a header ending in #Play" gives Play.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const auto start = text.find(open);
    if (start == std::string::npos) {
        return {};
    }
    const auto end = text.find(close, start + open.size());
    return text.substr(start + open.size(), end - start - open.size());
}

// Undoes exactly one level of escaping, which is what separates the SOAP body from the metadata
// document embedded in it.
std::string unescapeXml(std::string text) {
    // The ampersand has to come last. Text escaped as &amp;lt; then becomes &lt;, one level
    // undone; decoding &amp; first would expose an &lt; that a later pass turns into a bracket.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
        // Searching on from at + 1 steps past the character just written, so &amp;amp; ends as
        // &amp; and is not decoded twice.
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// A receiver of one family, standing in for a real one.
class StandIn {
  public:
    virtual ~StandIn() = default;
    virtual TvReceiver receiver() const = 0;
    // The load requests received so far, oldest first. It keeps growing over several casts, so the
    // tests pick a cast by its index.
    virtual std::vector<Load> loads() const = 0;
    // The receiver has fetched its stream and starts playing.
    virtual void startPlaying() = 0;
};

// A media renderer: answers its SOAP actions, reports the transport state it is given.
class StandInRenderer : public StandIn {
  public:
    StandInRenderer() {
        device.setResponder([this](const RecordedRequest& request) { return answer(request); });
    }
    TvReceiver receiver() const override {
        TvReceiver r;
        r.name = "Téléviseur";
        r.host = "127.0.0.1";
        r.port = device.port();
        r.protocol = CastProtocolType::dlna;
        r.id = "dlna:127.0.0.1:" + std::to_string(r.port);
        r.avTransportControlUrl = device.url("/upnp/control/AVTransport1");
        // Only a renderer with a Sink list advertises a ConnectionManager. Set sink before calling
        // receiver(), since the URL is put into the result at that moment.
        if (sink) {
            r.connectionManagerControlUrl = device.url("/upnp/control/ConnectionManager1");
        }
        return r;
    }
    std::vector<Load> loads() const override {
        std::vector<Load> result;
        // Built from the recorded requests and not from the answers, so a call that got status 500
        // or error 714 is listed too. The tests count refused offers this way.
        for (const auto& request : requestsFor("SetAVTransportURI")) {
            // The metadata travels as escaped XML inside the SOAP body, so one unescape makes
            // protocolInfo readable as a plain attribute. From http-get:*:video/mp4: the part up
            // to the next colon is video/mp4.
            const std::string meta = unescapeXml(request.body);
            const std::string info = between(meta, "protocolInfo=\"http-get:*:", ":");
            result.push_back(
                {unescapeXml(between(request.body, "<CurrentURI>", "</CurrentURI>")), info});
        }
        return result;
    }
    // Only changes what the next GetTransportInfo answers. The controller learns of it by polling,
    // every 100 ms as start() sets it up.
    void startPlaying() override { transportState = "PLAYING"; }

    std::vector<RecordedRequest> requestsFor(const std::string& action) const {
        std::vector<RecordedRequest> matching;
        for (const auto& request : device.requests()) {
            // Matching from the # to the closing quote compares the whole action name, so a
            // SetNextAVTransportURI call does not count as SetAVTransportURI. A request without
            // the header matches nothing.
            if (request.header("SOAPACTION").value_or("").find("#" + action + "\"") !=
                std::string::npos) {
                matching.push_back(request);
            }
        }
        return matching;
    }

    // Returned word for word by GetTransportInfo. TRANSITIONING is a renderer that accepted the
    // stream but does not play it yet, which the tests expect the session to show as buffering.
    std::string transportState = "TRANSITIONING";
    // Answers to SetAVTransportURI, in order; the last one repeats.
    std::vector<int> setUriStatuses{200};
    // Content types whose SetAVTransportURI gets UPnP error 714.
    std::set<std::string> refusedTypes;
    // The GetProtocolInfo Sink list; absent: the renderer has no ConnectionManager.
    std::optional<std::string> sink;
    // Declared after the strings and lists its responder reads, so it is destroyed before them.
    RecordingHttpDevice device;

  private:
    // The inner text is inserted unescaped, so callers pass finished XML. An empty inner part
    // makes a plain success reply.
    static std::string envelope(const std::string& action, const std::string& inner) {
        return R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><u:)" +
               action + R"(Response xmlns:u="urn:schemas-upnp-org:service:AVTransport:1">)" +
               inner + "</u:" + action + "Response></s:Body></s:Envelope>";
    }
    // The order of the checks matters: a refused type wins over the scripted statuses. Actions
    // without a branch of their own fall through to an empty success reply.
    DeviceAnswer answer(const RecordedRequest& request) {
        const std::string soapAction = request.header("SOAPACTION").value_or("");
        const std::string action = between(soapAction, "#", "\"");
        // This returns before setUriCalls_ is counted, so a refused type uses up none of the
        // scripted statuses. The 714 depends on the offered type alone and repeats for as long as
        // that type is offered.
        if (action == "SetAVTransportURI" &&
            refusedTypes.contains(
                between(unescapeXml(request.body), "protocolInfo=\"http-get:*:", ":"))) {
            return {500,
                    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                    "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                    "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>714"
                    "</errorCode><errorDescription>Illegal MIME-type</errorDescription>"
                    "</UPnPError></detail></s:Fault></s:Body></s:Envelope>"};
        }
        if (action == "GetProtocolInfo") {
            return {200,
                    envelope(action, "<Source></Source><Sink>" + sink.value_or("") + "</Sink>")};
        }
        if (action == "SetAVTransportURI") {
            // The index stops at the last entry: {500, 200} answers 500, then 200 for each later
            // call, and {500} answers 500 every time. The list must hold at least one entry, since
            // size() - 1 is unsigned and would wrap around.
            const int status = setUriStatuses[std::min(setUriCalls_++, setUriStatuses.size() - 1)];
            if (status != 200) {
                return {status, "<s:Envelope><s:Body><s:Fault/></s:Body></s:Envelope>"};
            }
            // A new stream starts over.
            transportState = "TRANSITIONING";
        }
        if (action == "GetPositionInfo") {
            return {200,
                    envelope(action,
                             "<TrackDuration>0:00:03</TrackDuration><RelTime>0:00:01</RelTime>")};
        }
        if (action == "GetTransportInfo") {
            return {200, envelope(action, "<CurrentTransportState>" + transportState +
                                              "</CurrentTransportState><CurrentTransportStatus>"
                                              "OK</CurrentTransportStatus>")};
        }
        return {200, envelope(action, "")};
    }
    std::size_t setUriCalls_ = 0;
};

// A Cast device running the default media receiver once asked to.
class StandInCastDevice : public StandIn {
  public:
    StandInCastDevice() {
        // Covers the receiver's half of a cast: status and launch requests are answered at once,
        // while a LOAD is only recorded. Other messages are ignored here.
        device.setScript([this](FakeCastDevice& d, const CastMessage& m) {
            const Json payload = Json::parse(m.payloadUtf8);
            if (m.namespace_ == std::string(GoogleCastController::kReceiverNamespace)) {
                if (payload["type"] == "GET_STATUS" || payload["type"] == "LAUNCH") {
                    // Once launched, the application stays listed: a later GET_STATUS leaves the
                    // flag set. Before the first LAUNCH the same request reports no application.
                    appRunning_ = appRunning_ || payload["type"] == "LAUNCH";
                    d.send(m.namespace_, receiverStatus());
                }
            } else if (m.namespace_ == std::string(GoogleCastController::kMediaNamespace) &&
                       payload["type"] == "LOAD") {
                // No reply goes out until startPlaying(). The session therefore stays in buffering
                // long enough for the test to check that state.
                loads_.push_back({payload["media"]["contentId"].get<std::string>(),
                                  payload["media"]["contentType"].get<std::string>()});
            }
        });
    }
    TvReceiver receiver() const override {
        TvReceiver r;
        r.name = "Salon";
        r.host = "127.0.0.1";
        r.port = device.port();
        r.protocol = CastProtocolType::googleCast;
        r.id = "googleCast:127.0.0.1:" + std::to_string(r.port);
        return r;
    }
    std::vector<Load> loads() const override { return loads_; }
    void startPlaying() override {
        // Pushed without being asked, because the controller's own status poll is set to ten
        // minutes and would not come in time. The session number follows the number of loads, so
        // the second cast reports mediaSessionId 2. The last argument has to agree with the
        // transportId given in receiverStatus().
        device.send(std::string(GoogleCastController::kMediaNamespace),
                    {{"type", "MEDIA_STATUS"},
                     {"requestId", 0},
                     {"status", Json::array({{{"mediaSessionId", static_cast<int>(loads_.size())},
                                              {"playerState", "PLAYING"},
                                              {"currentTime", 1.0},
                                              {"media", {{"duration", 3.0}}}}})}},
                    "web-5");
    }

    FakeCastDevice device;

  private:
    // The applications key is left out altogether until the launch, rather than sent as an empty
    // list.
    Json receiverStatus() const {
        Json status = {{"volume", {{"level", 0.5}, {"muted", false}}}};
        if (appRunning_) {
            status["applications"] = Json::array(
                {{{"appId", "CC1AD845"}, {"transportId", "web-5"}, {"sessionId", "s-1"}}});
        }
        return {{"type", "RECEIVER_STATUS"}, {"requestId", 0}, {"status", status}};
    }
    bool appRunning_ = false;
    std::vector<Load> loads_;
};

// An AirPlay video receiver: plays what /play names; reports playing once told to.
class StandInAirPlay : public StandIn {
  public:
    StandInAirPlay() {
        // The rate field carries the playing state: 0.0 until startPlaying(), 1.0 after it. Paths
        // other than /playback-info get a bare 200.
        device.setResponder([this](const RecordedRequest& request) {
            if (request.path == "/playback-info") {
                return DeviceAnswer(
                    200,
                    "<plist><dict><key>duration</key><real>3.0</real><key>position</key>"
                    "<real>1.0</real><key>rate</key><real>" +
                        std::string(playing_ ? "1.0" : "0.0") + "</real></dict></plist>");
            }
            // A new stream starts at rate 0.0, so the second cast is not reported as playing
            // because the first one was.
            if (request.path == "/play") {
                playing_ = false;
            }
            return DeviceAnswer(200);
        });
    }
    TvReceiver receiver() const override {
        TvReceiver r;
        r.name = "Chambre";
        r.host = "127.0.0.1";
        r.port = device.port();
        r.protocol = CastProtocolType::airPlay;
        r.id = "airPlay:127.0.0.1:" + std::to_string(r.port);
        return r;
    }
    std::vector<Load> loads() const override {
        std::vector<Load> result;
        // The URL stands on the Content-Location line of the request body and ends at the line
        // break.
        for (const auto& request : device.requestsTo("/play")) {
            // The family takes HLS and files alike; the type is not part of the request.
            result.push_back({between(request.body, "Content-Location: ", "\n"), ""});
        }
        return result;
    }
    void startPlaying() override { playing_ = true; }

    RecordingHttpDevice device;

  private:
    bool playing_ = false;
};

// The streams' codecs as a real client reads them from the URL.
std::string codecsAt(const std::string& url) {
    // The csv=p=0 option drops the section names, which leaves one bare codec name per line in
    // stream order.
    const auto result = runUntilComplete(ChildProcess::run(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", url},
        30s));
    // A failed probe is recorded without ending the helper, so the caller still compares whatever
    // was printed.
    EXPECT_EQ(result.exitCode, 0) << url;
    const std::string& out = result.standardOutput;
    // MPEG-TS lists its streams twice, under its program and on their own.
    const auto lastBlock = out.rfind("\n\n");
    // Keeps what follows the last blank line: h264, aac, blank line, h264, aac is cut down to the
    // final h264 and aac. Output without a blank line is returned whole, so HLS and MPEG-TS
    // compare against the same text.
    return lastBlock == std::string::npos ? out : out.substr(lastBlock + 2);
}

// The two media files are made once for the suite. Everything else is built by start() and taken
// down by TearDown(), so one test can run several receivers or cases in a row, each between such a
// pair of calls.
class LanSessionTest : public ::testing::Test {
  protected:
    // The MP4 is the entry that can be sent as it is, the WebM the one that needs converting.
    // start() adds them in this order, which makes them entry(0) and entry(1) in the tests.
    static void SetUpTestSuite() {
        files_ = new ScratchDir();
        testing::makeH264AacMp4(files_->join("direct.mp4"), 3);
        testing::makeVp9OpusWebm(files_->join("converted.webm"), 3);
    }
    static void TearDownTestSuite() {
        delete files_;
        files_ = nullptr;
    }

    // Builds a fresh registry in which the given receiver is the only one and already selected,
    // then fills its playlist. The ASSERT macros return from this function only, so callers check
    // HasFatalFailure() before going on. A previous session has to be torn down first, because its
    // scratch directories are replaced here.
    void start(TvReceiver receiver) {
        PlaybackSessionOptions options;
        options.controllerFactory = [](const TvReceiver& r) -> std::shared_ptr<CastController> {
            switch (r.protocol) {
                case CastProtocolType::googleCast:
                    return std::make_shared<GoogleCastController>(
                        r,
                        GoogleCastTimings{
                            .launchWait = 5s, .statusPoll = 10min, .socket = {.heartbeat = 10min}});
                case CastProtocolType::airPlay:
                    // This family and DLNA are polled, and at 100 ms a call to startPlaying()
                    // shows up well within the 20 seconds waitForStatus() allows.
                    return std::make_shared<AirPlayCastController>(
                        r, nullptr,
                        AirPlayCastControllerTimings{.loadTimeout = 5s,
                                                     .pollTimeout = 2s,
                                                     .controlTimeout = 2s,
                                                     .pollInterval = 100ms});
                case CastProtocolType::dlna:
                    // Leaves the switch for the return below, which also gives the lambda a result
                    // on every path.
                    break;
            }
            return std::make_shared<DlnaCastController>(
                r, nullptr, DlnaCastControllerTimings{.soapTimeout = 5s, .pollInterval = 100ms});
        };
        DiscoveryState receivers{
            .receivers = {receiver}, .selectedReceiverId = receiver.id, .isScanning = false};
        temp_ = std::make_unique<ScratchDir>();
        appData_ = std::make_unique<ScratchDir>();
        const std::string tempPath = temp_->path();
        const std::string appData = appData_->path();
        std::vector<Override> overrides = testing::loopbackEngineOverrides(tempPath, appData);
        // The lambda holds its own copy of the state, so it does not depend on this function's
        // locals when the provider is built.
        overrides.push_back(discoveryProvider.overrideWith(
            [receivers](Ref) { return std::make_shared<testing::InTestDiscovery>(receivers); }));
        overrides.push_back(playbackSessionOptionsProvider.overrideWithValue(
            std::make_shared<PlaybackSessionOptions>(options)));
        // The overrides have to be complete here, since the vector is moved into the registry and
        // the reads below already rely on them.
        registry_ = std::make_unique<Registry>(std::move(overrides));
        playlist_ = registry_->read(playlistProvider);
        session_ = registry_->read(playbackSessionProvider);
        // Added and probed by the real playlist, with the real ffprobe.
        ASSERT_EQ(runUntilComplete(playlist_->addFilesFromPaths(
                      {files_->join("direct.mp4"), files_->join("converted.webm")})),
                  2);
        // Adding the files does not wait for their probes. A pending count of zero alone would not
        // prove that a result was stored, so the codec of the second entry must be present as
        // well. After 30 seconds without both, start() fails.
        ASSERT_TRUE(runUntil(
            [&] {
                return playlist_->pendingProbes() == 0 &&
                       playlist_->state().items.at(1).videoCodec.has_value();
            },
            30s));
    }
    // The tests call this after each case and the framework calls it once more at the end; the
    // registry_ check lets that repeat skip the shutdown. Session and pipeline are stopped while
    // the registry can still supply them, and the shared pointers are dropped before the registry
    // itself.
    void TearDown() override {
        if (registry_) {
            runUntilComplete(session_->stop());
            runUntilComplete(registry_->read(hlsPipelineManagerProvider)->stopAndPurge());
            session_.reset();
            playlist_.reset();
            registry_.reset();
        }
        // Events still queued on the main loop are handled here instead of running into the next
        // case.
        drainPendingEvents();
    }

    const MediaItem& entry(std::size_t index) const { return playlist_->state().items.at(index); }
    // Keeps the main loop running while it waits, so polls and messages are processed. Returns
    // false after 20 seconds.
    bool waitForStatus(Status status) {
        return runUntil([&] { return session_->state().status == status; }, 20s);
    }
    std::shared_ptr<HlsPipelineManager> pipeline() {
        return registry_->read(hlsPipelineManagerProvider);
    }

    static ScratchDir* files_;
    // The two directories are declared before registry_, so they outlive it when the members are
    // destroyed in reverse order.
    std::unique_ptr<ScratchDir> temp_;
    std::unique_ptr<ScratchDir> appData_;
    std::unique_ptr<Registry> registry_;
    std::shared_ptr<PlaylistNotifier> playlist_;
    std::shared_ptr<PlaybackSessionNotifier> session_;
};

ScratchDir* LanSessionTest::files_ = nullptr;

// One pass per family: start, direct cast, converted cast, stop, teardown. The second cast is made
// while the first still plays, so the test also covers replacing a running stream without a stop
// in between.
TEST_F(LanSessionTest, EveryFamilyPlaysAFileDirectlyAndAConvertedStream) {
    std::vector<std::unique_ptr<StandIn>> standIns;
    standIns.push_back(std::make_unique<StandInRenderer>());
    standIns.push_back(std::make_unique<StandInCastDevice>());
    standIns.push_back(std::make_unique<StandInAirPlay>());
    for (auto& standIn : standIns) {
        const TvReceiver receiver = standIn->receiver();
        const std::string family(toString(receiver.protocol));
        start(receiver);
        ASSERT_FALSE(HasFatalFailure()) << family;
        HttpClient client;

        // Played as it is: the receiver gets the file itself, ranges included.
        runUntilComplete(session_->castItem(entry(0)));
        ASSERT_TRUE(runUntil([&] { return standIn->loads().size() == 1; })) << family;
        const Load direct = standIn->loads()[0];
        EXPECT_NE(direct.url.find("/media/" + entry(0).id + "/"), std::string::npos) << family;
        if (receiver.protocol != CastProtocolType::airPlay) {
            EXPECT_EQ(direct.contentType, "video/mp4") << family;
        }
        const auto file = runUntilComplete(client.get(direct.url, 10s));
        EXPECT_EQ(file.status, 200) << family;
        // Byte equality rules out a repackaged file, which could still carry the same codecs.
        EXPECT_EQ(file.body, testing::readText(entry(0).filePath)) << family;
        standIn->startPlaying();
        EXPECT_TRUE(waitForStatus(Status::playing)) << family;
        EXPECT_EQ(session_->state().activeMediaId, entry(0).id) << family;
        EXPECT_FALSE(session_->state().isConvertingFormat) << family;

        // VP9 and Opus: converted to H.264 and AAC, live MPEG-TS for the renderer, HLS else.
        runUntilComplete(session_->castItem(entry(1)));
        ASSERT_TRUE(runUntil([&] { return standIn->loads().size() == 2; })) << family;
        const Load converted = standIn->loads()[1];
        const bool live = receiver.protocol == CastProtocolType::dlna;
        EXPECT_NE(converted.url.find(live ? "/stream/" : "/hls/"), std::string::npos) << family;
        if (receiver.protocol != CastProtocolType::airPlay) {
            EXPECT_EQ(converted.contentType, live ? "video/mp2t" : "application/vnd.apple.mpegurl")
                << family;
        }
        // Probed before startPlaying(), so the stream has to be readable while the receiver is
        // still loading and the conversion may still be under way.
        EXPECT_EQ(codecsAt(converted.url), "h264\naac\n") << family;
        // An AirPlay receiver counts as playing as soon as it accepted the stream.
        if (receiver.protocol != CastProtocolType::airPlay) {
            EXPECT_EQ(session_->state().status, Status::buffering) << family;
            EXPECT_TRUE(session_->state().isConvertingFormat) << family;
        }
        EXPECT_EQ(session_->state().activeMediaId, entry(1).id) << family;
        EXPECT_EQ(playlist_->state().activeItemId, entry(1).id) << family;
        standIn->startPlaying();
        EXPECT_TRUE(waitForStatus(Status::playing)) << family;
        // Converting a format is not a fallback in itself. The flag marks the second attempt after
        // a refusal, which the next test covers.
        EXPECT_FALSE(session_->state().isCompatibilityFallback) << family;

        runUntilComplete(session_->stop());
        EXPECT_EQ(session_->state().status, Status::idle) << family;
        EXPECT_FALSE(pipeline()->currentSessionId()) << family;
        EXPECT_FALSE(pipeline()->backend()->isProcessRunning()) << family;
        // A 404 and not a failed connection shows that the server still answers while the stopped
        // stream is gone from it.
        EXPECT_EQ(runUntilComplete(client.get(converted.url, 5s)).status, 404) << family;
        // The session goes before its receiver does.
        TearDown();
    }
}

// The first load is refused by a scripted status 500 that names no reason, unlike the 714 fault,
// which concerns the content type. The session must then try once more with the converted live
// stream and stop there.
TEST_F(LanSessionTest, ARendererRefusingTheUriGetsExactlyOneUniversalRecast) {
    struct Case {
        const char* name;
        std::vector<int> answers;
        bool recastAccepted;
    };
    const std::vector<Case> cases{
        {"recast accepted", {500, 200}, true},
        {"recast refused too", {500}, false},
    };
    for (const auto& c : cases) {
        StandInRenderer renderer;
        renderer.setUriStatuses = c.answers;
        start(renderer.receiver());
        ASSERT_FALSE(HasFatalFailure()) << c.name;
        testing::LogCapture logs;
        // An MP4 the renderer should play as it is.
        runUntilComplete(session_->castItem(entry(0)));
        EXPECT_TRUE(logs.contains("Rejet immédiat par Téléviseur (")) << c.name;
        const auto loads = renderer.loads();
        // Exactly two in both cases: with {500} the recast is refused as well, and that must not
        // set off a third attempt.
        ASSERT_EQ(loads.size(), 2u) << c.name;
        EXPECT_NE(loads[0].url.find("/media/"), std::string::npos) << c.name;
        EXPECT_NE(loads[1].url.find("/stream/"), std::string::npos) << c.name;
        EXPECT_EQ(loads[1].contentType, "video/mp2t") << c.name;
        if (c.recastAccepted) {
            EXPECT_EQ(codecsAt(loads[1].url), "h264\naac\n") << c.name;
            EXPECT_EQ(session_->state().status, Status::buffering) << c.name;
            // The flag is already set while buffering and has to survive the change to playing,
            // hence the second check below.
            EXPECT_TRUE(session_->state().isCompatibilityFallback) << c.name;
            renderer.startPlaying();
            EXPECT_TRUE(waitForStatus(Status::playing)) << c.name;
            EXPECT_TRUE(session_->state().isCompatibilityFallback) << c.name;
        } else {
            // A refused recast leaves nothing running: the session reports the rejection and the
            // pipeline has no current session.
            EXPECT_EQ(session_->state().status, Status::error) << c.name;
            EXPECT_EQ(session_->state().errorCode, CastErrorCode::tvRejectedMedia) << c.name;
            EXPECT_FALSE(pipeline()->currentSessionId()) << c.name;
        }
        EXPECT_EQ(renderer.requestsFor("SetAVTransportURI").size(), 2u) << c.name;
        TearDown();
    }
}

// Compares the exact sequence of types offered through SetAVTransportURI, refused ones included,
// because loads() reads them from the requests. The entry is the WebM, so a live stream is needed
// in each case.
TEST_F(LanSessionTest, TheLiveStreamTypeFollowsWhatTheRendererListsAndRefuses) {
    const std::vector<std::string> allTypes{"video/mp2t", "video/vnd.dlna.mpeg-tts", "video/mpeg"};
    struct Case {
        const char* name;
        // Without a value the renderer has no ConnectionManager URL, so no GetProtocolInfo call is
        // expected; with one, exactly one call is.
        std::optional<std::string> sink;
        std::set<std::string> refused;
        std::vector<std::string> offered;  // in the order of the SetAVTransportURI calls
        bool plays;
    };
    const std::vector<Case> cases{
        {"714 for video/mp2t: one retry with the next type",
         std::nullopt,
         {"video/mp2t"},
         {"video/mp2t", "video/vnd.dlna.mpeg-tts"},
         true},
        {"listed video/mpeg only: offered first",
         "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_EU",
         {},
         {"video/mpeg"},
         true},
        // Every type, then the universal recast's every type: the fault ends the cast.
        {"714 for every type",
         std::nullopt,
         {allTypes.begin(), allTypes.end()},
         {"video/mp2t", "video/vnd.dlna.mpeg-tts", "video/mpeg", "video/mp2t",
          "video/vnd.dlna.mpeg-tts", "video/mpeg"},
         false},
    };
    for (const auto& c : cases) {
        StandInRenderer renderer;
        // Both settings come before receiver(), which looks at sink to decide whether to give out
        // a ConnectionManager URL.
        renderer.sink = c.sink;
        renderer.refusedTypes = c.refused;
        start(renderer.receiver());
        ASSERT_FALSE(HasFatalFailure()) << c.name;
        testing::LogCapture logs;
        runUntilComplete(session_->castItem(entry(1)));
        std::vector<std::string> offered;
        for (const auto& load : renderer.loads()) {
            offered.push_back(load.contentType);
        }
        EXPECT_EQ(offered, c.offered) << c.name;
        EXPECT_EQ(renderer.requestsFor("GetProtocolInfo").size(), c.sink ? 1u : 0u) << c.name;
        if (c.plays) {
            EXPECT_EQ(session_->state().status, Status::buffering) << c.name;
            // Trying the next type still belongs to the first cast. Only the universal recast sets
            // the fallback flag.
            EXPECT_FALSE(session_->state().isCompatibilityFallback) << c.name;
            // The server names the stream as the renderer was told.
            HttpClient client;
            // A HEAD request gets the headers without reading a live stream that may still be
            // growing.
            HttpRequest head;
            head.method = "HEAD";
            head.url = renderer.loads().back().url;
            const auto answer = runUntilComplete(client.send(head));
            // The renderer was told the last type offered, so the server has to use that one and
            // not the type it would name by default.
            EXPECT_EQ(answer.header("Content-Type"), c.offered.back()) << c.name;
            EXPECT_EQ(answer.header("realTimeInfo.dlna.org"), "DLNA.ORG_TLAG=*") << c.name;
        } else {
            EXPECT_EQ(session_->state().status, Status::error) << c.name;
            EXPECT_EQ(session_->state().errorCode, CastErrorCode::tvRejectedMedia) << c.name;
            EXPECT_TRUE(logs.contains("UPnP 714 Illegal MIME-type")) << c.name;
        }
        TearDown();
    }
}

TEST_F(LanSessionTest, AFileTypeTheRendererDoesNotListIsRepackagedInsteadOfSent) {
    StandInRenderer renderer;
    renderer.sink = "http-get:*:video/mpeg:*,http-get:*:audio/*:*";
    start(renderer.receiver());
    ASSERT_FALSE(HasFatalFailure());
    runUntilComplete(session_->castItem(entry(0)));
    const auto loads = renderer.loads();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_NE(loads[0].url.find("/stream/"), std::string::npos);
    // The live stream carries the listed type as well, so the renderer is not offered video/mp2t
    // first.
    EXPECT_EQ(loads[0].contentType, "video/mpeg");
    // Remuxing changes the container and keeps the encoded streams, which is why H.264 and AAC
    // come out as they went in.
    EXPECT_EQ(session_->currentPlan()->mode, StreamingMode::remux);
    EXPECT_EQ(codecsAt(loads[0].url), "h264\naac\n");
    // Asked once for the run: the next cast reuses the answer.
    runUntilComplete(session_->castItem(entry(1)));
    EXPECT_EQ(renderer.requestsFor("GetProtocolInfo").size(), 1u);
}

}  // namespace
}  // namespace pelora
