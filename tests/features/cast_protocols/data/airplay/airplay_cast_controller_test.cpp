/*
 * Drives the AirPlay controller against a recording HTTP device on loopback and checks both sides:
 * the requests that reach the receiver and the states the controller emits. FakeReceiver answers
 * /play, /stop and /playback-info from values the test sets, while the fixture builds the
 * controller with short timeouts and collects its states. Tests usually load a film first, because
 * a successful load is what starts the polling of /playback-info. Those that count requests
 * exactly use an hour-long poll interval, so that no poll slips in between.
 */
#include "features/cast_protocols/data/airplay/airplay_cast_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "features/cast_protocols/data/recording_controller_test.h"
#include "features/cast_protocols/data/recording_http_device.h"
#include "features/cast_protocols/domain/cast_error_mapper.h"
#include "features/cast_protocols/domain/cast_exception.h"

namespace pelora {

// Statuses by name in failure messages.
void PrintTo(CastPlaybackStatus status, std::ostream* out) {
    *out << toString(status);
}

namespace {

using namespace std::chrono_literals;
using testing::DeviceAnswer;
using testing::RecordedRequest;
using testing::RecordingHttpDevice;
using Status = CastPlaybackStatus;

// The entries are inserted as they are, so callers pass finished key and value elements, and may
// pass malformed ones on purpose.
std::string plist(const std::string& entries) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           "\n"
           R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" )"
           R"("http://www.apple.com/DTDs/PropertyList-1.0.dtd">)"
           "\n<plist version=\"1.0\">\n<dict>\n" +
           entries + "</dict>\n</plist>\n";
}

// An AirPlay receiver on loopback: accepts every request, answers /playback-info from
// a script (the last answer repeats) and records everything.
class FakeReceiver {
  public:
    FakeReceiver() {
        device.setResponder([this](const RecordedRequest& request) {
            if (request.path == "/playback-info") {
                // With three answers the calls use index 0, 1, 2 and then 2 again for good. The
                // script must not be empty, since size() - 1 would wrap around to a huge index.
                return playbackInfo[std::min(infoCalls_++, playbackInfo.size() - 1)];
            }
            if (request.path == "/play") {
                return playAnswer;
            }
            if (request.path == "/stop") {
                return stopAnswer;
            }
            // Other paths, such as /rate and /scrub, succeed with no body.
            return DeviceAnswer(200);
        });
    }
    void script(std::vector<DeviceAnswer> answers) {
        playbackInfo = std::move(answers);
        // Without the reset a new script would start at the position the old one had reached. The
        // requests recorded by the device are not cleared, so count() keeps its total.
        infoCalls_ = 0;
    }
    std::size_t count(const std::string& path) const { return device.requestsTo(path).size(); }

    DeviceAnswer playAnswer{200};
    DeviceAnswer stopAnswer{200};
    // Unless a test scripts something else, each poll reports a film of 600 seconds playing at 1.5
    // seconds.
    std::vector<DeviceAnswer> playbackInfo{
        DeviceAnswer(200, plist("<key>duration</key>\n<real>600.0</real>\n"
                                "<key>position</key>\n<real>1.5</real>\n"
                                "<key>rate</key>\n<real>1.0</real>\n"))};
    // Declared after the answers its responder reads, so it is destroyed before them.
    RecordingHttpDevice device;

  private:
    std::size_t infoCalls_ = 0;
};

CastMediaRequest film() {
    // The 42 seconds are the requested start position. They are not zero, so the load test can
    // tell that the controller leaves them out of the request.
    return CastMediaRequest{"m1",   "http://127.0.0.1:8089/hls/ab12cd34/playlist.m3u8",
                            "Film", "application/vnd.apple.mpegurl",
                            {},     {},
                            42s};
}

int closedPort() {
    // The device takes a port and gives it up when this function returns, which leaves a number
    // where a connection should be refused.
    RecordingHttpDevice gone;
    return gone.port();
}

class AirPlayCastControllerTest : public testing::RecordingControllerTest<AirPlayCastController> {
  protected:
    // A hanging answer costs 200 or 300 milliseconds with these limits, and a poll follows every
    // 50 milliseconds, so a test can watch several within its own deadlines.
    static AirPlayCastControllerTimings fast() {
        AirPlayCastControllerTimings timings;
        timings.loadTimeout = 300ms;
        timings.pollTimeout = 200ms;
        timings.controlTimeout = 300ms;
        timings.pollInterval = 50ms;
        return timings;
    }
    static AirPlayCastControllerTimings noPolls() {
        AirPlayCastControllerTimings timings = fast();
        // The first interval outlasts the test, so the recorded requests and states come from the
        // calls the test makes.
        timings.pollInterval = 3600s;
        return timings;
    }
    TvReceiver receiver(int port) const {
        return TvReceiver{"airPlay:127.0.0.1:" + std::to_string(port),
                          "Apple TV",
                          "127.0.0.1",
                          port,
                          CastProtocolType::airPlay,
                          std::nullopt,
                          std::nullopt,
                          false};
    }
    void start(AirPlayCastControllerTimings timings = fast()) {
        start(receiver(fake.device.port()), timings);
    }
    void start(TvReceiver target, AirPlayCastControllerTimings timings) {
        watch(std::make_shared<AirPlayCastController>(std::move(target), nullptr, timings));
    }
    bool pollingStopped() {
        // The base class name is required: this method hides the inherited one that takes a
        // counter, and an unqualified call would not compile.
        return RecordingControllerTest::pollingStopped(
            [this] { return fake.count("/playback-info"); });
    }

    FakeReceiver fake;
};

TEST_F(AirPlayCastControllerTest, LoadPostsTheUrlThenPlaysAndPolls) {
    start();
    runUntilComplete(controller->connect());
    runUntilComplete(controller->loadMedia(film()));

    const auto plays = fake.device.requestsTo("/play");
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].method, "POST");
    EXPECT_EQ(plays[0].header("Content-Type"), "text/parameters");
    EXPECT_EQ(plays[0].header("User-Agent"), "MediaControl/1.0");
    // The start position of the request is not sent; the receiver starts at the beginning.
    EXPECT_EQ(plays[0].body,
              "Content-Location: http://127.0.0.1:8089/hls/ab12cd34/playlist.m3u8\n"
              "Start-Position: 0.0\n");

    ASSERT_TRUE(waitForStates(4));
    // The idle state comes from connect(), buffering and the first playing state come from the
    // load, and the second playing state comes from the first poll. Tests that skip connect()
    // therefore see buffering as their first state.
    EXPECT_EQ(states[0].status, Status::idle);
    // Comparing the whole state shows that a load changes these three fields and leaves the rest
    // at their initial values.
    CastSessionState buffering = kInitialCastSessionState;
    buffering.status = Status::buffering;
    buffering.activeMediaId = "m1";
    buffering.activeMediaTitle = "Film";
    EXPECT_EQ(states[1], buffering);
    EXPECT_EQ(states[2].status, Status::playing);
    EXPECT_EQ(states[3].status, Status::playing);
    // The poll's 1.5 and 600.0 are seconds, so they become 1500 milliseconds and 600 seconds.
    EXPECT_EQ(states[3].position, 1500ms);
    EXPECT_EQ(states[3].duration, 600s);
    EXPECT_EQ(fake.device.requestsTo("/playback-info").at(0).method, "GET");
}

// The controller reports buffering before it sends /play and adds nothing when the request fails.
// The error reaches the caller as an exception, and the last state stays buffering.
TEST_F(AirPlayCastControllerTest, ARefusedLoadRaisesItsCodeAndStartsNoPolling) {
    struct Case {
        std::string name;
        DeviceAnswer answer;
        CastErrorCode code;
        std::string what;  // empty: not checked
    };
    // 401 and 403 both ask for pairing, while the other refusals count as rejected media. A
    // redirect is among them: 301 is reported as it came. The silent receiver runs into the 300
    // millisecond load timeout.
    const std::vector<Case> cases = {
        {"401",
         {401},
         CastErrorCode::airPlayPinRequired,
         "CastException(airPlayPinRequired: AirPlay /play HTTP 401 (pairing required))"},
        {"403",
         {403},
         CastErrorCode::airPlayPinRequired,
         "CastException(airPlayPinRequired: AirPlay /play HTTP 403 (pairing required))"},
        {"500",
         {500},
         CastErrorCode::tvRejectedMedia,
         "CastException(tvRejectedMedia: AirPlay /play HTTP 500)"},
        {"301",
         {301},
         CastErrorCode::tvRejectedMedia,
         "CastException(tvRejectedMedia: AirPlay /play HTTP 301)"},
        {"silent", DeviceAnswer::hanging(), CastErrorCode::tvTimeout, ""},
    };
    start();
    for (const Case& c : cases) {
        fake.playAnswer = c.answer;
        const std::size_t before = states.size();
        std::string what = "no failure";
        // This start value matches none of the expected codes, so a load that wrongly succeeds
        // fails the comparison and prints "no failure".
        CastErrorCode code = CastErrorCode::unknownPlaybackError;
        try {
            runUntilComplete(controller->loadMedia(film()));
        } catch (const std::exception& e) {
            what = e.what();
            code = CastErrorMapper::fromException(std::current_exception());
        }
        EXPECT_EQ(code, c.code) << c.name << ": " << what;
        if (!c.what.empty()) {
            EXPECT_EQ(what, c.what) << c.name;
        }
        // The pause is twice the poll interval, long enough for polling started by mistake to show
        // up in the states or in the request count after the loop.
        idle(100ms);
        ASSERT_EQ(states.size(), before + 1) << c.name;
        EXPECT_EQ(states.back().status, Status::buffering) << c.name;
    }
    EXPECT_EQ(fake.count("/playback-info"), 0u);

    // This controller is not handed to watch(), so the states of the shared one stay as they are.
    auto unreachable =
        std::make_shared<AirPlayCastController>(receiver(closedPort()), nullptr, fast());
    try {
        runUntilComplete(unreachable->loadMedia(film()));
        ADD_FAILURE() << "a receiver that is not there loaded the media";
    } catch (...) {
        EXPECT_EQ(CastErrorMapper::fromException(std::current_exception()),
                  CastErrorCode::tvUnreachable);
    }
}

// The states follow the command and not the receiver's reply: each control is answered with 500
// and still emits what was asked for.
TEST_F(AirPlayCastControllerTest, ControlsPostTheirPathAndEmitWhateverTheStatus) {
    struct Case {
        std::string name;
        std::function<Task<void>(AirPlayCastController&)> run;
        std::string target;  // empty: nothing is sent
        std::function<bool(const CastSessionState&)> emitted;
    };
    // Rates are sent with six decimals and positions with three. Extra digits are cut off, not
    // rounded: 12.3456 seconds goes out as 12.345, where rounding would give 12.346, while the
    // emitted position keeps all 12345600 microseconds. Volume is clamped to the range 0 to 1 and
    // sends no request, so 2.0 becomes 1.0 and -1 becomes 0.0.
    const std::vector<Case> cases = {
        {"pause", [](AirPlayCastController& c) { return c.pause(); }, "/rate?value=0.000000",
         [](const CastSessionState& s) { return s.status == Status::paused; }},
        {"play", [](AirPlayCastController& c) { return c.play(); }, "/rate?value=1.000000",
         [](const CastSessionState& s) { return s.status == Status::playing; }},
        {"seek 90.5 s", [](AirPlayCastController& c) { return c.seek(90500ms); },
         "/scrub?position=90.500", [](const CastSessionState& s) { return s.position == 90500ms; }},
        {"seek 0", [](AirPlayCastController& c) { return c.seek(0us); }, "/scrub?position=0.000",
         [](const CastSessionState& s) { return s.position == 0us; }},
        {"seek 12.3456 s", [](AirPlayCastController& c) { return c.seek(12345600us); },
         "/scrub?position=12.345",
         [](const CastSessionState& s) { return s.position == 12345600us; }},
        {"volume 2.0", [](AirPlayCastController& c) { return c.setVolume(2.0); }, "",
         [](const CastSessionState& s) { return s.volume == 1.0; }},
        {"volume -1", [](AirPlayCastController& c) { return c.setVolume(-1); }, "",
         [](const CastSessionState& s) { return s.volume == 0.0; }},
        {"stop", [](AirPlayCastController& c) { return c.stop(); }, "/stop",
         [](const CastSessionState& s) {
             // Stopping has to clear the media and both times along with the status, or the last
             // film would still appear to be loaded.
             return s.status == Status::idle && s.position == 0us && s.duration == 0us &&
                    !s.activeMediaId && !s.activeMediaTitle;
         }},
    };
    // The receiver refuses every control: only transport failures count.
    fake.device.setResponder([](const RecordedRequest& request) {
        // This replaces the responder that FakeReceiver installed, so its scripted answers play no
        // part here. /play must still succeed for the load that precedes the controls.
        return DeviceAnswer(request.path == "/play" ? 200 : 500);
    });
    start(noPolls());
    runUntilComplete(controller->loadMedia(film()));
    // The buffering and playing states of the load have to arrive first; otherwise one of them
    // could be taken for the state of the first control.
    ASSERT_TRUE(waitForStates(2));
    for (const Case& c : cases) {
        const std::size_t sent = fake.device.requests().size();
        const std::size_t emitted = states.size() + 1;
        runUntilComplete(c.run(*controller));
        // An empty target means that the control must leave the request log untouched.
        if (c.target.empty()) {
            EXPECT_EQ(fake.device.requests().size(), sent) << c.name;
        } else {
            ASSERT_EQ(fake.device.requests().size(), sent + 1) << c.name;
            EXPECT_EQ(fake.device.requests().back().method, "POST") << c.name;
            EXPECT_EQ(fake.device.requests().back().target(), c.target) << c.name;
            // The value travels in the query, so the body stays empty.
            EXPECT_TRUE(fake.device.requests().back().body.empty()) << c.name;
        }
        // A state can arrive after the control's task has finished, so the test waits for the
        // count before it reads the last one.
        ASSERT_TRUE(waitForStates(emitted)) << c.name;
        EXPECT_TRUE(c.emitted(states.back())) << c.name;
    }
}

TEST_F(AirPlayCastControllerTest, ControlsRaiseTransportFailuresAndStopSwallowsThem) {
    start(receiver(closedPort()), noPolls());
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and the braced list could not be deduced.
    for (auto run : {+[](AirPlayCastController& c) { return c.play(); },
                     +[](AirPlayCastController& c) { return c.pause(); },
                     +[](AirPlayCastController& c) { return c.seek(5s); }}) {
        // The controls pass the socket error on as it is, without wrapping it in a CastException.
        EXPECT_THROW(runUntilComplete(run(*controller)), SocketError);
    }
    runUntilComplete(controller->stop());
    ASSERT_TRUE(waitForStates(1));
    // Three controls failed and one stop went through without an exception, so the single state
    // has to be the idle one from the stop.
    EXPECT_EQ(states.size(), 1u) << "a failed control emitted a state";
    EXPECT_EQ(states[0].status, Status::idle);
}

// One controller sees the rows in turn, and what a row leaves out keeps its value from the rows
// before. The order of the table is therefore part of the expected values, and a new row can
// change those after it.
TEST_F(AirPlayCastControllerTest, PollsReadPlaybackInfoOrKeepWhatIsMissing) {
    // The bytes in front are not valid UTF-8 and a zero byte follows the entries. The answer is
    // built with an explicit length, sizeof less the terminator, so that the zero byte and the x
    // after it are sent as well.
    static constexpr char kNotText[] = "\xff\xfe<key>position</key><real>7.5</real>\0x";
    struct Case {
        std::string name;
        DeviceAnswer answer;
        std::optional<std::chrono::microseconds> position;  // absent: no emission
        std::chrono::microseconds duration;
        Status status;
    };
    // Seconds become whole milliseconds: 3.0004 gives 3 s and 120.25 gives 120250 ms. The third
    // row sends just a rate of 0, so position 12 s and duration 130 s remain and the status turns
    // to paused. That status lasts until a row sends a rate above 0. Numbers that cannot be
    // parsed, a rate given as a string and a value too large for the clock type are ignored like
    // missing ones, but -1 is a valid number and is taken over.
    const std::vector<Case> cases = {
        {"reals",
         {200, plist("<key>duration</key><real>120.25</real>"
                     "<key>position</key>\n\t<real>3.0004</real>"
                     "<key>rate</key><real>1.000000</real>")},
         3s,
         120250ms,
         Status::playing},
        {"integers and no rate",
         {200, plist("<key>position</key><integer>12</integer>"
                     "<key>duration</key><integer>130</integer>")},
         12s,
         130s,
         Status::playing},
        {"rate 0", {200, plist("<key>rate</key><real>0.0</real>")}, 12s, 130s, Status::paused},
        {"negative position",
         {200, plist("<key>position</key><real>-1</real>")},
         -1s,
         130s,
         Status::paused},
        {"refused",
         {500, plist("<key>position</key><real>50</real>")},
         std::nullopt,
         130s,
         Status::paused},
        {"silent", DeviceAnswer::hanging(), std::nullopt, 130s, Status::paused},
        {"unparsable numbers",
         {200, plist("<key>position</key><real>1.2.3</real>"
                     "<key>duration</key><real>-</real>"
                     "<key>rate</key><string>1</string>")},
         -1s,
         130s,
         Status::paused},
        {"key case matters",
         {200, plist("<key>Position</key><real>9</real>"
                     "<key>rate</key><real>2</real>")},
         -1s,
         130s,
         Status::playing},
        {"not text at all",
         {200, std::string(kNotText, sizeof kNotText - 1)},
         7500ms,
         130s,
         Status::playing},
        {"absurd value",
         {200, plist("<key>position</key><real>1" + std::string(300, '0') + "</real>")},
         7500ms,
         130s,
         Status::playing},
    };
    std::vector<DeviceAnswer> answers;
    for (const Case& c : cases) {
        answers.push_back(c.answer);
    }
    fake.script(answers);
    start();
    runUntilComplete(controller->loadMedia(film()));
    // Ten cases need ten polls. Waiting for an eleventh, which repeats the last answer, means that
    // the tenth has been dealt with before the states are checked.
    ASSERT_TRUE(runUntil([&] { return fake.count("/playback-info") >= cases.size() + 1; }, 5s));
    idle(100ms);
    // After buffering and playing, one state per answered poll.
    std::size_t next = 2;
    for (const Case& c : cases) {
        // A refused or silent poll emits nothing, so the state index stays where it is. The first
        // four rows use states 2 to 5, two rows are skipped, and the seventh row is checked
        // against state 6.
        if (!c.position) {
            continue;
        }
        ASSERT_LT(next, states.size()) << c.name;
        EXPECT_EQ(states[next].position, *c.position) << c.name;
        EXPECT_EQ(states[next].duration, c.duration) << c.name;
        EXPECT_EQ(states[next].status, c.status) << c.name;
        ++next;
    }
}

TEST_F(AirPlayCastControllerTest, StopEndsPollingAndANewLoadRestartsIt) {
    // The receiver never answers /stop, so stop() can finish only through the 300 millisecond
    // control timeout, and polling has to end all the same.
    fake.stopAnswer = DeviceAnswer::hanging();
    start();
    runUntilComplete(controller->loadMedia(film()));
    ASSERT_TRUE(runUntil([&] { return fake.count("/playback-info") >= 2; }, 5s));
    runUntilComplete(controller->stop());  // unanswered, yet it ends
    EXPECT_TRUE(pollingStopped());
    // The count is taken once polling has come to rest, so a larger one later can come only from
    // the second load.
    const std::size_t polls = fake.count("/playback-info");
    ASSERT_TRUE(waitForStates(1));
    EXPECT_EQ(states.back().status, Status::idle);
    EXPECT_FALSE(states.back().activeMediaId);

    runUntilComplete(controller->loadMedia(film()));
    EXPECT_TRUE(runUntil([&] { return fake.count("/playback-info") > polls; }, 5s));
}

TEST_F(AirPlayCastControllerTest, DisconnectClosesTheStreamAndStopsPolling) {
    start();
    runUntilComplete(controller->loadMedia(film()));
    // At least one poll has to be seen first; otherwise the check that polling stopped would also
    // pass if it had never begun.
    ASSERT_TRUE(runUntil([&] { return fake.count("/playback-info") >= 1; }, 5s));
    runUntilComplete(controller->disconnect());
    // Disconnecting ends the state stream as well as the polling, without a stop() beforehand.
    ASSERT_TRUE(runUntil([this] { return streamDone; }, 5s));
    EXPECT_TRUE(pollingStopped());
}

}  // namespace
}  // namespace pelora
