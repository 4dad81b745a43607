/*
 * Drives GoogleCastController against the TLS device and checks two records: the messages it sent,
 * as lines from sent(), and the session states it emitted, collected in states. The fixture's
 * script answers GET_STATUS and LAUNCH on the receiver namespace, while media status comes from
 * the tests themselves. Request ids run in a single sequence per controller, so an expected id
 * also proves which requests came before it. States and messages arrive through the main loop, so
 * tests wait for a count or a condition before they compare.
 */
#include "features/cast_protocols/data/google_cast/google_cast_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "fake_cast_device.h"
#include "features/cast_protocols/domain/cast_error_mapper.h"
#include "support/log_capture.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testing::FakeCastDevice;
using testing::runFor;

const std::string kReceiverNs = "urn:x-cast:com.google.cast.receiver";
const std::string kMediaNs = "urn:x-cast:com.google.cast.media";
const std::string kLoadUrl = "http://192.168.1.20:8089/hls/ab12cd34/playlist.m3u8";

std::string shortNamespace(const std::string& ns) {
    // "urn:x-cast:com.google.cast.tp.connection" becomes "connection"; a name without a dot is
    // returned whole.
    const auto dot = ns.rfind('.');
    return dot == std::string::npos ? ns : ns.substr(dot + 1);
}

// One line per state, so that a wrong sequence reads at a glance.
std::string describe(const CastSessionState& s) {
    // Positions and durations are counted in microseconds, and the division cuts them to whole
    // milliseconds. The volume keeps four characters, so 0.5 reads "0.50".
    std::string text = std::string(toString(s.status)) +
                       " pos=" + std::to_string(s.position.count() / 1000) +
                       "ms dur=" + std::to_string(s.duration.count() / 1000) +
                       "ms vol=" + std::to_string(s.volume).substr(0, 4);
    if (s.activeMediaId) {
        text += " media=" + *s.activeMediaId + "/" + s.activeMediaTitle.value_or("-");
    }
    if (s.errorCode) {
        text += " error=" + std::string(toString(*s.errorCode));
    }
    return text;
}

// The ampersand in the title must reach the device unescaped, as the expected LOAD message shows.
CastMediaRequest tomAndJerry() {
    return CastMediaRequest{.mediaId = "m-1",
                            .url = kLoadUrl,
                            .title = "Tom & Jerry",
                            .contentType = "application/vnd.apple.mpegurl"};
}

// Builds the device's status report. Another application comes first in the list, so the
// controller has to look for appId CC1AD845 and cannot take the first entry. The requestId is 0
// even in an answer, so the controller has to recognise the report without matching it to a
// request.
Json receiverStatus(bool appRunning, double volume = 0.5) {
    Json status = {{"volume", {{"level", volume}, {"muted", false}}}};
    if (appRunning) {
        status["applications"] =
            Json::array({{{"appId", "E8C28D3C"}, {"transportId", "backdrop-1"}},
                         {{"appId", "CC1AD845"}, {"transportId", "web-5"}, {"sessionId", "s-1"}}});
    }
    return {{"type", "RECEIVER_STATUS"}, {"requestId", 0}, {"status", status}};
}

class GoogleCastControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The device reports the media application once it was asked to launch it.
        device.setScript([this](FakeCastDevice& d, const CastMessage& m) {
            // Media and connection messages get no answer from the script.
            if (m.namespace_ != kReceiverNs) {
                return;
            }
            const Json payload = Json::parse(m.payloadUtf8);
            if (payload["type"] == "GET_STATUS") {
                d.send(kReceiverNs, receiverStatus(appRunning));
            } else if (payload["type"] == "LAUNCH" && answerLaunch) {
                appRunning = true;
                d.send(kReceiverNs, receiverStatus(true));
            }
        });
        // Ten minutes for polls and heartbeats keeps both out of the recorded traffic; a test that
        // needs polling makes its own controller.
        make({.launchWait = 2s, .statusPoll = 10min, .socket = {.heartbeat = 10min}});
    }
    void TearDown() override {
        // Also runs after tests that have disconnected already, so a second disconnect() has to
        // work.
        runUntilComplete(controller->disconnect());
        drainPendingEvents();
    }
    // Replaces the controller and starts an empty list of states. The device's record of messages
    // is not cleared, so sent() covers every controller of the test. Port 0 stands for the
    // fixture's own device.
    void make(GoogleCastTimings timings, int port = 0) {
        TvReceiver receiver;
        receiver.name = "Salon";
        receiver.host = "127.0.0.1";
        receiver.port = port != 0 ? port : device.port();
        receiver.protocol = CastProtocolType::googleCast;
        receiver.id = "googleCast:127.0.0.1:" + std::to_string(receiver.port);
        controller = std::make_shared<GoogleCastController>(receiver, timings);
        states.clear();
        subscription = controller->stateStream().listen(
            [this](const CastSessionState& state) { states.push_back(state); });
    }

    // What the controller sent, heartbeats left out: "destination namespace payload".
    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        for (const CastMessage& m : device.received()) {
            // Heartbeats depend on timing, so leaving them out keeps the indexes of the other
            // messages stable.
            if (shortNamespace(m.namespace_) != "heartbeat") {
                lines.push_back(m.destinationId + " " + shortNamespace(m.namespace_) + " " +
                                m.payloadUtf8);
            }
        }
        return lines;
    }
    bool waitForSent(std::size_t count) {
        return runUntil([&] { return sent().size() >= count; }, 5s);
    }
    bool waitForStates(std::size_t count) {
        return runUntil([&] { return states.size() >= count; }, 5s);
    }
    std::vector<std::string> described(std::size_t from = 0) const {
        std::vector<std::string> lines;
        for (std::size_t i = from; i < states.size(); ++i) {
            lines.push_back(describe(states[i]));
        }
        return lines;
    }
    // Connects, waits for the device's answer to GET_STATUS, then loads.
    void connectAndLoad(const CastMediaRequest& request = tomAndJerry()) {
        runUntilComplete(controller->connect());
        // Waiting for the second state means the answer to GET_STATUS has been handled, so
        // loadMedia() knows whether the application already runs.
        ASSERT_TRUE(waitForStates(2));  // connecting, then the device's volume
        runUntilComplete(controller->loadMedia(request));
    }
    // Speaks as "web-5", the transport id that receiverStatus() gives the media application.
    void sendMediaStatus(const Json& entry) {
        device.send(kMediaNs,
                    {{"type", "MEDIA_STATUS"}, {"requestId", 0}, {"status", Json::array({entry})}},
                    "web-5");
    }
    // Runs an operation that emits one state and waits for its delivery.
    const CastSessionState& emittedBy(Task<void> operation) {
        // Counted before the loop runs the operation to its end. The returned reference points
        // into states and lasts only until the next state is stored, so a caller who needs it
        // longer makes a copy.
        const std::size_t count = states.size();
        runUntilComplete(std::move(operation));
        EXPECT_TRUE(waitForStates(count + 1));
        return states.back();
    }
    std::size_t mediaStatusPolls() const {
        std::size_t polls = 0;
        for (const auto& line : sent()) {
            // The GET_STATUS sent on connecting goes to receiver-0, so it is not counted as a
            // poll.
            polls += line.starts_with("web-5 media {\"type\":\"GET_STATUS\"") ? 1 : 0;
        }
        return polls;
    }

    FakeCastDevice device;
    // Whether the device lists the media application in its status. A test sets it before
    // connecting to skip the launch; otherwise the script sets it when it answers LAUNCH.
    bool appRunning = false;
    // When false, the device receives LAUNCH but stays silent, which leaves a load waiting.
    bool answerLaunch = true;
    std::shared_ptr<GoogleCastController> controller;
    std::vector<CastSessionState> states;
    Subscription subscription;
};

TEST_F(GoogleCastControllerTest, FirstLoadLaunchesTheMediaReceiverAndLaterLoadsReuseIt) {
    connectAndLoad();
    ASSERT_TRUE(waitForSent(5));
    ASSERT_TRUE(waitForStates(4));
    // Id 3 follows from 1 for GET_STATUS and 2 for LAUNCH; the CONNECT messages carry no id.
    const std::string load =
        R"(web-5 media {"type":"LOAD","requestId":3,"autoplay":true,"currentTime":0.0,)"
        R"("media":{"contentId":")" +
        kLoadUrl +
        R"(","contentType":"application/vnd.apple.mpegurl","streamType":"BUFFERED",)"
        R"("metadata":{"metadataType":0,"title":"Tom & Jerry"}}})";
    // The order is part of the contract: the application's transport id is known only after the
    // answer to LAUNCH, and its virtual connection has to be open before LOAD is sent to it.
    EXPECT_EQ(sent(),
              (std::vector<std::string>{
                  R"(receiver-0 connection {"type":"CONNECT"})",
                  R"(receiver-0 receiver {"type":"GET_STATUS","requestId":1})",
                  R"(receiver-0 receiver {"type":"LAUNCH","appId":"CC1AD845","requestId":2})",
                  R"(web-5 connection {"type":"CONNECT"})",
                  load,
              }));
    // The volume moves from the initial 0.80 to the device's 0.50 while the status is still
    // connecting, and buffering is reported without the device having sent any media status.
    EXPECT_EQ(described(), (std::vector<std::string>{
                               "connecting pos=0ms dur=0ms vol=0.80",
                               "connecting pos=0ms dur=0ms vol=0.50",
                               "buffering pos=0ms dur=0ms vol=0.50 media=m-1/Tom & Jerry",
                               // the device's answer to LAUNCH repeats its volume
                               "buffering pos=0ms dur=0ms vol=0.50 media=m-1/Tom & Jerry",
                           }));

    CastMediaRequest next = tomAndJerry();
    next.mediaId = "m-2";
    runUntilComplete(controller->loadMedia(next));
    // Only one more message is expected: the second load goes straight to the known transport,
    // with neither LAUNCH nor CONNECT.
    ASSERT_TRUE(waitForSent(6));
    EXPECT_TRUE(sent()[5].starts_with(R"(web-5 media {"type":"LOAD","requestId":4,)")) << sent()[5];
}

TEST_F(GoogleCastControllerTest, LoadsStraightIntoAMediaReceiverThatAlreadyRuns) {
    appRunning = true;
    connectAndLoad();
    ASSERT_TRUE(waitForSent(3));
    // Gives an unneeded LAUNCH time to arrive before the exact count is checked.
    runFor(50ms);
    const auto lines = sent();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], R"(receiver-0 receiver {"type":"GET_STATUS","requestId":1})");
    // Without a LAUNCH the LOAD takes id 2.
    EXPECT_TRUE(lines[2].starts_with(R"(web-5 media {"type":"LOAD","requestId":2,)")) << lines[2];
}

TEST_F(GoogleCastControllerTest, LoadWithoutConnectConnectsFirst) {
    runUntilComplete(controller->loadMedia(tomAndJerry()));
    ASSERT_TRUE(waitForSent(5));
    EXPECT_EQ(sent()[1], R"(receiver-0 receiver {"type":"GET_STATUS","requestId":1})");
    EXPECT_TRUE(sent()[4].starts_with(R"(web-5 media {"type":"LOAD","requestId":3,)"));
    ASSERT_GE(states.size(), 2u);
    // Buffering comes before connecting here, because loadMedia() announces the media first and
    // opens the connection afterwards.
    EXPECT_EQ(states[0].status, CastPlaybackStatus::buffering);
    EXPECT_EQ(states[1].status, CastPlaybackStatus::connecting);
}

TEST_F(GoogleCastControllerTest, TimesOutWhenTheDeviceNeverStartsThePlayer) {
    answerLaunch = false;
    // A wait of 100 ms makes the timeout quick to reach, while the device stays silent about the
    // LAUNCH.
    make({.launchWait = 100ms, .statusPoll = 10min, .socket = {.heartbeat = 10min}});
    runUntilComplete(controller->connect());
    try {
        runUntilComplete(controller->loadMedia(tomAndJerry()));
        ADD_FAILURE() << "the load did not time out";
    } catch (const TimeoutError& failure) {
        // The text contains the receiver's name, "Salon", as set in make().
        EXPECT_EQ(std::string(failure.what()),
                  "Le récepteur Salon n'a pas démarré le lecteur Cast.");
        // current_exception() is only set inside the handler, so the mapping is checked here and
        // not after the block.
        EXPECT_EQ(CastErrorMapper::fromException(std::current_exception()),
                  CastErrorCode::tvTimeout);
    }
    // Nothing was sent to an application that never came.
    for (const auto& line : sent()) {
        EXPECT_FALSE(line.starts_with("web-5")) << line;
    }
}

TEST_F(GoogleCastControllerTest, DisconnectEndsALoadWaitingForThePlayer) {
    answerLaunch = false;
    make({.launchWait = 10min, .statusPoll = 10min, .socket = {.heartbeat = 10min}});
    // The task is kept and not awaited, so the test can disconnect while the load is pending. With
    // a launch wait of ten minutes, a timeout cannot be what ends it.
    Task<void> load = controller->loadMedia(tomAndJerry());
    ASSERT_TRUE(waitForSent(3));  // CONNECT, GET_STATUS, LAUNCH
    runUntilComplete(controller->disconnect());
    ASSERT_TRUE(runUntil([&] { return load.isReady(); }));
    // takeResult() rethrows what the load ended with: a StateError, and not the TimeoutError of an
    // unanswered launch.
    EXPECT_THROW(load.takeResult(), StateError);
}

TEST_F(GoogleCastControllerTest, OffersOneSubtitleTrack) {
    // An absent label must fall back to the name "Sous-titres".
    struct Case {
        std::optional<std::string> label;
        std::string name;
    };
    appRunning = true;
    // Connected beforehand with the application running, so each load below adds a single message,
    // found at index before.
    runUntilComplete(controller->connect());
    ASSERT_TRUE(waitForStates(2));
    for (const Case& c :
         std::vector<Case>{{std::nullopt, "Sous-titres"}, {"Français", "Français"}}) {
        CastMediaRequest request = tomAndJerry();
        request.subtitleUrl = "http://192.168.1.20:8089/subtitles/m-1/fr.vtt";
        request.subtitleLabel = c.label;
        const std::size_t before = sent().size();
        runUntilComplete(controller->loadMedia(request));
        ASSERT_TRUE(waitForSent(before + 1));
        const std::string line = sent()[before];
        // The line starts with destination and namespace; the JSON begins at the first brace.
        const Json load = Json::parse(line.substr(line.find('{')));
        EXPECT_EQ(
            load["media"]["tracks"].dump(),
            R"([{"trackId":1,"type":"TEXT","trackContentId":)"
            R"("http://192.168.1.20:8089/subtitles/m-1/fr.vtt","trackContentType":"text/vtt",)"
            R"("name":")" +
                c.name + R"(","subtype":"SUBTITLES"}])");
        // The active id 1 must match the trackId above, and activeTrackIds belongs to the LOAD
        // message itself, outside the media object.
        EXPECT_TRUE(line.ends_with(R"("subtype":"SUBTITLES"}]},"activeTrackIds":[1]})")) << line;
    }
}

TEST_F(GoogleCastControllerTest, FollowsThePlayerThroughMediaStatus) {
    connectAndLoad();
    ASSERT_TRUE(waitForStates(3));
    const std::size_t start = states.size();
    struct Step {
        Json entry;                           // absent: an empty status list
        std::optional<std::string> expected;  // absent: no state
    };
    // Each step builds on the state left by the one before. The position 12.3456 s becomes 12346
    // ms; describe() only cuts, so the rounding happens in the controller. LOADING keeps the
    // playing status, and its duration of 0 does not replace 5400250 ms. A currentTime that is not
    // a number keeps the last position, 13000 ms.
    const std::vector<Step> steps = {
        {{{"mediaSessionId", 7}, {"playerState", "BUFFERING"}, {"currentTime", 0}},
         "buffering pos=0ms dur=0ms vol=0.50 media=m-1/Tom & Jerry"},
        {{{"mediaSessionId", 7},
          {"playerState", "PLAYING"},
          {"currentTime", 12.3456},
          {"media", {{"duration", 5400.25}}}},
         "playing pos=12346ms dur=5400250ms vol=0.50 media=m-1/Tom & Jerry"},
        {nullptr, std::nullopt},
        {{{"playerState", "LOADING"}, {"currentTime", 13}, {"media", {{"duration", 0}}}},
         "playing pos=13000ms dur=5400250ms vol=0.50 media=m-1/Tom & Jerry"},
        {{{"playerState", "PAUSED"}, {"currentTime", "soon"}},
         "paused pos=13000ms dur=5400250ms vol=0.50 media=m-1/Tom & Jerry"},
        {{{"playerState", "IDLE"}, {"idleReason", "FINISHED"}, {"currentTime", 5400}},
         "finished pos=5400000ms dur=5400250ms vol=0.50 media=m-1/Tom & Jerry"},
    };
    for (const Step& step : steps) {
        if (step.entry.is_null()) {
            device.send(kMediaNs, {{"type", "MEDIA_STATUS"}, {"status", Json::array()}}, "web-5");
        } else {
            sendMediaStatus(step.entry);
        }
    }
    // Six steps give five states, because the empty status list emits none; the wait that follows
    // would reveal an extra one.
    ASSERT_TRUE(waitForStates(start + 5));
    runFor(30ms);
    std::vector<std::string> expected;
    for (const Step& step : steps) {
        if (step.expected) {
            expected.push_back(*step.expected);
        }
    }
    EXPECT_EQ(described(start), expected);
}

TEST_F(GoogleCastControllerTest, ReportsRefusedMediaAndStopsPolling) {
    struct Case {
        const char* name;
        std::string ns;
        Json payload;
    };
    // The currentTime of 99 must not be taken over: the expected error state keeps the 4000 ms of
    // the last playing report.
    const Json idleError = {{"type", "MEDIA_STATUS"},
                            {"status", Json::array({{{"mediaSessionId", 3},
                                                     {"playerState", "IDLE"},
                                                     {"idleReason", "ERROR"},
                                                     {"currentTime", 99}}})}};
    // The same refusal can arrive in three forms, on either namespace, and each has to end in the
    // same error state.
    const std::vector<Case> cases = {
        {"IDLE/ERROR", kMediaNs, idleError},
        {"LOAD_FAILED on the receiver namespace",
         kReceiverNs,
         {{"type", "LOAD_FAILED"}, {"requestId", 3}}},
        {"INVALID_REQUEST", kMediaNs, {{"type", "INVALID_REQUEST"}, {"reason", "INVALID_PARAMS"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appRunning = true;
        // Each case gets a fresh controller, with polls every 20 ms so that their end can be
        // observed.
        make({.launchWait = 2s, .statusPoll = 20ms, .socket = {.heartbeat = 10min}});
        runUntilComplete(controller->loadMedia(tomAndJerry()));
        ASSERT_TRUE(runUntil([&] { return mediaStatusPolls() >= 2; }, 5s));
        // Gives the session a known position, so the error state can be compared in full.
        sendMediaStatus({{"mediaSessionId", 3}, {"playerState", "PLAYING"}, {"currentTime", 4}});
        ASSERT_TRUE(runUntil([&] {
            // make() emptied the list, so back() may only be called once a state has arrived.
            return !states.empty() && states.back().status == CastPlaybackStatus::playing;
        }));
        device.send(c.ns, c.payload, "web-5");
        ASSERT_TRUE(runUntil([&] { return states.back().status == CastPlaybackStatus::error; }));
        EXPECT_EQ(describe(states.back()),
                  "error pos=4000ms dur=0ms vol=0.50 media=m-1/Tom & Jerry "
                  "error=tvRejectedMedia");
        // A poll sent just before the error may still be on its way: once a message sent
        // after the error has arrived, every earlier one has too.
        runUntilComplete(controller->setVolume(0.5));
        ASSERT_TRUE(
            runUntil([&] { return sent().back().find("SET_VOLUME") != std::string::npos; }));
        const std::size_t polls = mediaStatusPolls();
        // Five poll intervals long, enough for a poll timer that is still running to show itself.
        runFor(100ms);
        EXPECT_EQ(mediaStatusPolls(), polls);
        // TearDown only disconnects the last controller, so each case closes its own before the
        // next make().
        runUntilComplete(controller->disconnect());
    }
}

TEST_F(GoogleCastControllerTest, PollsWhileMediaIsActiveAndResumesByItself) {
    appRunning = true;
    make({.launchWait = 2s, .statusPoll = 20ms, .socket = {.heartbeat = 10min}});
    connectAndLoad();
    ASSERT_TRUE(runUntil([&] { return mediaStatusPolls() >= 2; }, 5s));
    // Request ids go on counting: 1 GET_STATUS, 2 LOAD, then the polls.
    EXPECT_TRUE(sent()[3].starts_with(R"(web-5 media {"type":"GET_STATUS","requestId":3})"))
        << sent()[3];

    // A cancelled session is plain idle, neither finished nor an error, and it stops the polling.
    sendMediaStatus({{"mediaSessionId", 1}, {"playerState", "IDLE"}, {"idleReason", "CANCELLED"}});
    ASSERT_TRUE(runUntil([&] { return states.back().status == CastPlaybackStatus::idle; }));
    std::size_t polls = mediaStatusPolls();
    runFor(100ms);
    EXPECT_EQ(mediaStatusPolls(), polls);

    // The PLAYING report alone has to restart the polls; no load or play call takes place in
    // between.
    sendMediaStatus({{"mediaSessionId", 1}, {"playerState", "PLAYING"}});
    ASSERT_TRUE(runUntil([&] { return states.back().status == CastPlaybackStatus::playing; }));
    polls = mediaStatusPolls();
    EXPECT_TRUE(runUntil([&] { return mediaStatusPolls() >= polls + 2; }, 5s));
}

TEST_F(GoogleCastControllerTest, ControlsNeedAMediaSession) {
    appRunning = true;
    connectAndLoad();
    ASSERT_TRUE(waitForSent(3));
    // Until a media status has named a session there is nothing to address, so both calls complete
    // without sending or throwing.
    runUntilComplete(controller->play());
    runUntilComplete(controller->seek(10s));
    runFor(50ms);
    EXPECT_EQ(sent().size(), 3u);

    // The session id arrives as the floating-point number 7.0 and must go back out as the integer
    // 7.
    sendMediaStatus({{"mediaSessionId", 7.0}, {"playerState", "PLAYING"}, {"currentTime", 1}});
    ASSERT_TRUE(runUntil([&] { return states.back().status == CastPlaybackStatus::playing; }));
    runUntilComplete(controller->pause());
    runUntilComplete(controller->play());
    // The state keeps the full 90500999 microseconds, while the SEEK message below carries 90.5:
    // the part under a millisecond is cut, since rounding would give 90.501.
    EXPECT_EQ(emittedBy(controller->seek(90500ms + std::chrono::microseconds(999))).position,
              90500999us);
    // 1.7 is clamped to 1.0, both in the state and in the SET_VOLUME message.
    EXPECT_EQ(emittedBy(controller->setVolume(1.7)).volume, 1.0);
    // Copied, because further states are stored later in the test. Stopping clears the media,
    // position and duration but keeps the volume.
    const CastSessionState stopped = emittedBy(controller->stop());
    EXPECT_EQ(describe(stopped), "idle pos=0ms dur=0ms vol=1.00");
    EXPECT_FALSE(stopped.activeMediaTitle);
    // No media session any more: nothing to play.
    runUntilComplete(controller->play());

    // Three messages from connecting and loading plus five controls; the final play() must not add
    // a ninth.
    ASSERT_TRUE(waitForSent(8));
    runFor(50ms);
    const auto lines = sent();
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + 3, lines.end()),
        (std::vector<std::string>{
            R"(web-5 media {"type":"PAUSE","requestId":3,"mediaSessionId":7})",
            R"(web-5 media {"type":"PLAY","requestId":4,"mediaSessionId":7})",
            R"(web-5 media {"type":"SEEK","requestId":5,"mediaSessionId":7,"currentTime":90.5})",
            R"(receiver-0 receiver {"type":"SET_VOLUME","requestId":6,"volume":{"level":1.0}})",
            R"(web-5 media {"type":"STOP","requestId":7,"mediaSessionId":7})",
        }));

    // After stop() an idle report, whatever its reason, is plain idle.
    sendMediaStatus({{"mediaSessionId", 8}, {"playerState", "IDLE"}, {"idleReason", "ERROR"}});
    // The loop has not run since the status was queued, so its state cannot be in this count yet.
    const std::size_t count = states.size();
    ASSERT_TRUE(waitForStates(count + 1));
    EXPECT_EQ(states.back().status, CastPlaybackStatus::idle);
    EXPECT_FALSE(states.back().errorCode);
}

TEST_F(GoogleCastControllerTest, ALostConnectionFailsControlsButNotVolumeOrStop) {
    appRunning = true;
    connectAndLoad();
    sendMediaStatus({{"mediaSessionId", 7}, {"playerState", "PLAYING"}});
    ASSERT_TRUE(runUntil([&] { return states.back().status == CastPlaybackStatus::playing; }));
    device.dropConnection();
    ASSERT_TRUE(runUntil([&] { return device.closedByDevice(); }));
    runFor(50ms);  // the controller's end of the connection sees it go
    // Taken after the connection is gone, so the last check proves that none of the three calls
    // reached the device.
    const std::size_t before = device.received().size();

    try {
        runUntilComplete(controller->play());
        ADD_FAILURE() << "play() went through a lost connection";
    } catch (const StateError& failure) {
        EXPECT_EQ(std::string(failure.what()), "Socket CASTV2 non connecté");
    }
    // Volume and stop still report their new state to the user interface without a connection,
    // whereas play() throws.
    EXPECT_DOUBLE_EQ(emittedBy(controller->setVolume(0.3)).volume, 0.3);
    EXPECT_EQ(emittedBy(controller->stop()).status, CastPlaybackStatus::idle);
    EXPECT_EQ(device.received().size(), before);
}

TEST_F(GoogleCastControllerTest, IgnoresUnreadableMessages) {
    testing::LogCapture logs;
    connectAndLoad();
    ASSERT_TRUE(waitForStates(3));
    const std::size_t start = states.size();
    // The payloads range from no JSON at all to valid JSON with wrong types at different depths.
    // The entry with currentTime 1e300 is still an object, so it emits a state, but such a time
    // does not fit a 64-bit count of microseconds and the position stays at 0.
    for (
        const std::string& payload :
        {std::string(""), std::string("not json"), std::string("[1,2]"),
         std::string("{\"type\":7}"), std::string(R"({"type":"MEDIA_STATUS","status":"PLAYING"})"),
         std::string(R"({"type":"MEDIA_STATUS","status":[42]})"),
         std::string(
             R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":"x","currentTime":1e300}]})"),
         std::string(R"({"type":"RECEIVER_STATUS","status":{"volume":7,"applications":{"a":1}}})"),
         std::string(
             R"({"type":"RECEIVER_STATUS","status":{"applications":[{"appId":"CC1AD845","transportId":5}]}})")}) {
        CastMessage message = FakeCastDevice::message(kMediaNs, Json::object(), "web-5");
        // The payload text picks the namespace, so that each status type arrives where the
        // controller expects it.
        message.namespace_ = payload.find("RECEIVER") != std::string::npos ? kReceiverNs : kMediaNs;
        message.payloadUtf8 = payload;
        // Sent as a raw frame because send() takes JSON and could not carry these texts. The
        // frames themselves are well formed; only their payloads are not.
        device.sendRaw(FakeCastDevice::frame(message));
    }
    sendMediaStatus({{"playerState", "PLAYING"}, {"currentTime", 2}});
    // Two states: one from the 1e300 entry and one from the readable status sent last. The other
    // payloads must emit none.
    ASSERT_TRUE(waitForStates(start + 2));
    runFor(30ms);
    // Only the readable MEDIA_STATUS changed anything; the bad one kept the position.
    EXPECT_EQ(described(start), (std::vector<std::string>{
                                    "buffering pos=0ms dur=0ms vol=0.50 media=m-1/Tom & Jerry",
                                    "playing pos=2000ms dur=0ms vol=0.50 media=m-1/Tom & Jerry",
                                }));
}

TEST_F(GoogleCastControllerTest, DisconnectClosesTheChannelAndTheStateStream) {
    bool done = false;
    // Listens only for the end of the stream, which disconnect() has to bring about.
    Subscription watch = controller->stateStream().listen({}, [&] { done = true; });
    appRunning = true;
    connectAndLoad();
    ASSERT_TRUE(waitForSent(3));
    runUntilComplete(controller->disconnect());
    EXPECT_TRUE(runUntil([&] { return done; }));
    // Once the client's close has been seen, everything it sent earlier has been read, so the last
    // message can be checked.
    ASSERT_TRUE(runUntil([&] { return device.peerClosed(); }));
    EXPECT_EQ(sent().back(), R"(receiver-0 connection {"type":"CLOSE"})");
}

TEST_F(GoogleCastControllerTest, ConnectReportsAnUnreachableDevice) {
    int port = 0;
    {
        FakeCastDevice gone;
        port = gone.port();
    }
    // The explicit port is needed because the fixture's own device is listening and would accept
    // the connection.
    make({}, port);
    try {
        runUntilComplete(controller->connect());
        ADD_FAILURE() << "connected to nothing";
    } catch (const SocketError&) {
        EXPECT_EQ(CastErrorMapper::fromException(std::current_exception()),
                  CastErrorCode::tvUnreachable);
    }
    // The connecting state is emitted even though the attempt fails, and the failure itself
    // reaches the caller as an exception.
    ASSERT_TRUE(waitForStates(1));
    EXPECT_EQ(states[0].status, CastPlaybackStatus::connecting);
}

}  // namespace
}  // namespace pelora
