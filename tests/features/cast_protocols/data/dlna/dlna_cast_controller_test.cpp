/*
 * Drives a DlnaCastController against an HTTP renderer on loopback and checks both sides of it:
 * the SOAP requests that arrive and the session states that come out. A test scripts the poll
 * answers or action failures, starts a controller, loads media and then runs the loop until enough
 * states have been collected in the fixture's states vector. Script entries are consumed in order
 * and the last one repeats, so a test has to set its script before the load that starts polling.
 * Tests about single commands use a poll interval of an hour, which keeps polls out of the
 * recorded requests.
 */
#include "features/cast_protocols/data/dlna/dlna_cast_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "core/async/errors.h"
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

constexpr std::string_view kAvService = "urn:schemas-upnp-org:service:AVTransport:1";
constexpr std::string_view kRcService = "urn:schemas-upnp-org:service:RenderingControl:1";
// These paths differ from the /AVTransport/control the controller falls back to, so a request's
// path tells whether the receiver's own control URL was used.
constexpr std::string_view kAvPath = "/upnp/control/AVTransport1";
constexpr std::string_view kRcPath = "/upnp/control/RenderingControl1";

// What the renderer answers to one status poll (GetPositionInfo, then GetTransportInfo).
struct PollAnswer {
    explicit PollAnswer(std::string state = "PLAYING", std::string status = "OK")
        : transportState(std::move(state)), transportStatus(std::move(status)) {}
    // An absent optional leaves the element out of the reply, while an empty string sends the
    // element with no text. The controller has to cope with both, so they are kept apart here.
    PollAnswer& times(std::optional<std::string> rel, std::optional<std::string> total) {
        relTime = std::move(rel);
        trackDuration = std::move(total);
        return *this;
    }
    PollAnswer& withPrefixes() {
        prefixedElements = true;
        return *this;
    }
    // Replaces only the first half of the poll. The transport state and status of this entry still
    // answer the GetTransportInfo that follows, if one comes.
    PollAnswer& positionReply(DeviceAnswer answer) {
        positionAnswer = std::move(answer);
        return *this;
    }

    std::string transportState = "PLAYING";
    std::string transportStatus = "OK";
    std::optional<std::string> relTime = "0:00:00";  // absent: no RelTime element
    std::optional<std::string> trackDuration = "0:00:00";
    bool prefixedElements = false;               // <u:RelTime> instead of <RelTime>
    std::optional<DeviceAnswer> positionAnswer;  // replaces the GetPositionInfo answer
};

// The inner text is inserted as it is, so the caller has to escape it or, as the broken-body tests
// do, bypass this helper. The response namespace is AVTransport's whatever the action.
std::string soapResponse(const std::string& action, const std::string& inner) {
    return R"(<?xml version="1.0" encoding="utf-8"?>)"
           R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
           R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>)"
           "<u:" +
           action + R"(Response xmlns:u="urn:schemas-upnp-org:service:AVTransport:1">)" + inner +
           "</u:" + action + "Response></s:Body></s:Envelope>";
}

std::string element(const std::string& name, const std::optional<std::string>& text,
                    bool prefixed) {
    if (!text) {
        return "";
    }
    const std::string tag = prefixed ? "u:" + name : name;
    return "<" + tag + ">" + *text + "</" + tag + ">";
}

// A media renderer on loopback: answers the actions, plays the scripted polls in order
// (the last one repeats) and records everything.
class FakeRenderer {
  public:
    FakeRenderer() {
        // The responder keeps a pointer to this object, so a FakeRenderer has to stay at one
        // address for as long as its device can receive requests.
        device.setResponder([this](const RecordedRequest& request) { return answer(request); });
    }

    // The header value is quoted, so the length leaves out the closing quote as well as everything
    // up to the hash. For "x#Play" with its quotes the size is 8 and the hash is at 2, which gives
    // 8 - 2 - 2 = 4 characters: Play. Without a hash the result is empty and matches no action.
    static std::string actionOf(const RecordedRequest& request) {
        const std::string header = request.header("SOAPACTION").value_or("");
        const auto hash = header.find('#');
        return hash == std::string::npos ? "" : header.substr(hash + 1, header.size() - hash - 2);
    }
    // Returns copies in order of arrival, so the result stays valid while further requests come
    // in. It covers all the requests the device has recorded, including those of earlier cases in
    // the same test.
    std::vector<RecordedRequest> requestsFor(const std::string& action) const {
        std::vector<RecordedRequest> matching;
        for (const auto& request : device.requests()) {
            if (actionOf(request) == action) {
                matching.push_back(request);
            }
        }
        return matching;
    }
    std::size_t count(const std::string& action) const { return requestsFor(action).size(); }
    // Starts the poll answers over.
    void script(std::vector<PollAnswer> answers) {
        polls = std::move(answers);
        positionCalls_ = 0;
        transportCalls_ = 0;
        awaitingTransport_.clear();
    }

    std::vector<PollAnswer> polls{PollAnswer()};
    // Fixed answers by action name, used until replaced. They are looked up after the two poll
    // actions, so an entry for GetPositionInfo or GetTransportInfo has no effect.
    std::map<std::string, DeviceAnswer> actionAnswers;
    // Called when a GetTransportInfo arrives, with its index, before it is answered.
    std::function<void(std::size_t)> onTransportInfo;
    RecordingHttpDevice device;

  private:
    DeviceAnswer answer(const RecordedRequest& request) {
        const std::string action = actionOf(request);
        if (action == "GetPositionInfo") {
            // The counter goes on rising while the index stops at the last entry. With two polls
            // the calls 0, 1, 2, 3 read the entries 0, 1, 1, 1.
            const std::size_t index = std::min(positionCalls_++, polls.size() - 1);
            const PollAnswer& poll = polls[index];
            if (poll.positionAnswer) {
                // Only a 2xx answer is queued for a GetTransportInfo, even when its body is
                // broken. Queueing a hanging or refused poll would leave its index at the front
                // and hand its transport state to a later poll.
                if (!poll.positionAnswer->hang && poll.positionAnswer->status / 100 == 2) {
                    awaitingTransport_.push_back(index);
                }
                return *poll.positionAnswer;
            }
            awaitingTransport_.push_back(index);
            // AbsTime is set to a value unlike the RelTime values in the tests, so a position read
            // from the wrong element would show up.
            return {200, soapResponse(action,
                                      "<Track>1</Track>" +
                                          element("TrackDuration", poll.trackDuration,
                                                  poll.prefixedElements) +
                                          element("RelTime", poll.relTime, poll.prefixedElements) +
                                          "<AbsTime>0:59:59</AbsTime>")};
        }
        if (action == "GetTransportInfo") {
            // Paired with the poll's own GetPositionInfo even when polls overlap.
            std::size_t index = polls.size() - 1;
            // With nothing queued the last script entry answers, which is also the one that
            // repeats.
            if (!awaitingTransport_.empty()) {
                index = awaitingTransport_.front();
                awaitingTransport_.pop_front();
            }
            const PollAnswer& poll = polls[index];
            // The hook runs before the reply is built, so whatever it starts on the controller
            // begins while this poll is still unanswered. It must not call script(), since poll
            // refers to an element of the vector that script() replaces.
            if (onTransportInfo) {
                onTransportInfo(transportCalls_);
            }
            // Raised after the hook, so the hook sees 0 for the first GetTransportInfo.
            ++transportCalls_;
            return {200, soapResponse(action, "<CurrentTransportState>" + poll.transportState +
                                                  "</CurrentTransportState>"
                                                  "<CurrentTransportStatus>" +
                                                  poll.transportStatus +
                                                  "</CurrentTransportStatus>"
                                                  "<CurrentSpeed>1</CurrentSpeed>")};
        }
        if (auto it = actionAnswers.find(action); it != actionAnswers.end()) {
            return it->second;
        }
        // Actions without a prepared answer succeed with an empty response, so a test names only
        // the actions that should fail.
        return {200, soapResponse(action, "")};
    }

    std::size_t positionCalls_ = 0;
    std::size_t transportCalls_ = 0;
    std::deque<std::size_t> awaitingTransport_;  // answered GetPositionInfo, by script index
};

// The default URL has no stream segment, so the media is announced as seekable, not live.
CastMediaRequest film(std::string url = "http://127.0.0.1:8089/media/m1") {
    return CastMediaRequest{"m1", std::move(url), "Film", "video/mp4", {}, {}, {}};
}

// Returns the exception's text and stores the mapped error code. On success the code is left as it
// was, so the caller should seed it with a value the case does not expect.
std::string failureText(Task<void> task, CastErrorCode* code) {
    try {
        runUntilComplete(std::move(task));
    } catch (...) {
        *code = CastErrorMapper::fromException(std::current_exception());
        // The exception is caught a second time by its standard base to reach what(). One not
        // derived from std::exception would leave this function.
        try {
            throw;
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    return "no failure";
}

class DlnaCastControllerTest : public testing::RecordingControllerTest<DlnaCastController> {
  protected:
    // An unanswered request gives up after 300 ms, about six poll intervals, so polls overlap with
    // a hanging one. The tests can then see timeouts and overlap without long waits.
    static constexpr DlnaCastControllerTimings kFast{.soapTimeout = 300ms, .pollInterval = 50ms};
    // Timings under which no poll comes during a test.
    static constexpr DlnaCastControllerTimings kNoPolls{.soapTimeout = 300ms,
                                                        .pollInterval = 3600s};

    // The device's port is read at run time, so both control URLs and the id follow whatever port
    // this fixture's renderer listens on.
    TvReceiver renderer() const {
        const int port = fake.device.port();
        return TvReceiver{"dlna:127.0.0.1:" + std::to_string(port),
                          "Salon",
                          "127.0.0.1",
                          port,
                          CastProtocolType::dlna,
                          fake.device.url(kAvPath),
                          fake.device.url(kRcPath),
                          false};
    }
    void start(DlnaCastControllerTimings timings = kFast) { start(renderer(), timings); }
    void start(TvReceiver receiver, DlnaCastControllerTimings timings = kFast) {
        watch(std::make_shared<DlnaCastController>(std::move(receiver), nullptr, timings));
    }
    // GetPositionInfo is the first request of a poll, so its count rises even for polls that fail
    // before GetTransportInfo. The base class is named because this overload hides its version
    // with the parameter.
    bool pollingStopped() {
        return RecordingControllerTest::pollingStopped(
            [this] { return fake.count("GetPositionInfo"); });
    }
    bool waitForTerminalState() {
        return runUntil([this] { return firstTerminal() != states.end(); }, 5s);
    }
    // Gives states.end() when no outcome has arrived. The iterator is searched afresh at each use,
    // since a state added by the running loop can reallocate the vector and invalidate an older
    // one.
    std::vector<CastSessionState>::const_iterator firstTerminal() const {
        return std::find_if(states.begin(), states.end(), [](const CastSessionState& s) {
            return s.status == Status::finished || s.status == Status::error;
        });
    }
    std::vector<Status> statuses() const {
        std::vector<Status> result;
        for (const auto& state : states) {
            result.push_back(state.status);
        }
        return result;
    }

    FakeRenderer fake;
};

// The metadata is XML carried as text inside XML, so it is escaped twice. An ampersand in the
// title becomes &amp; in the DIDL-Lite and &amp;amp; in the SOAP body, while CurrentURI is escaped
// once. The order also matters: the URI has to be set before Play.
TEST_F(DlnaCastControllerTest, LoadSendsTheUriWithDoublyEscapedMetadataThenPlay) {
    start(kNoPolls);
    const std::string url = "http://127.0.0.1:8089/media/m1?a=1&b=2";
    runUntilComplete(
        controller->loadMedia({"m1", url, "Tom & Jerry <1>", "video/mp4", {}, {}, {}}));

    ASSERT_EQ(fake.device.requests().size(), 2u);
    const RecordedRequest& setUri = fake.device.requests()[0];
    EXPECT_EQ(setUri.method, "POST");
    EXPECT_EQ(setUri.path, kAvPath);
    EXPECT_EQ(setUri.header("Content-Type"), R"(text/xml; charset="utf-8")");
    EXPECT_EQ(setUri.header("SOAPACTION"),
              R"("urn:schemas-upnp-org:service:AVTransport:1#SetAVTransportURI")");
    // The body is compared to the last space: the first argument is indented by six spaces and the
    // later ones start at the line's beginning. Quotes inside the metadata stay as they are at the
    // SOAP level, since they stand in element text, where XML allows them.
    EXPECT_EQ(
        setUri.body,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
        "  <s:Body>\n"
        "    <u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\n"
        "      <InstanceID>0</InstanceID>\n"
        "<CurrentURI>http://127.0.0.1:8089/media/m1?a=1&amp;b=2</CurrentURI>\n"
        "<CurrentURIMetaData>&lt;DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"&gt;"
        "&lt;item id=\"0\" parentID=\"-1\" restricted=\"1\"&gt;"
        "&lt;dc:title&gt;Tom &amp;amp; Jerry &amp;lt;1&amp;gt;&lt;/dc:title&gt;"
        "&lt;upnp:class&gt;object.item.videoItem.movie&lt;/upnp:class&gt;"
        "&lt;res protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
        "DLNA.ORG_FLAGS=01700000000000000000000000000000\"&gt;"
        "http://127.0.0.1:8089/media/m1?a=1&amp;amp;b=2&lt;/res&gt;"
        "&lt;/item&gt;&lt;/DIDL-Lite&gt;</CurrentURIMetaData>\n"
        "    </u:SetAVTransportURI>\n"
        "  </s:Body>\n"
        "</s:Envelope>");

    // What a renderer decodes from it: the URL, and DIDL-Lite that holds title and URL.
    pugi::xml_document envelope;
    ASSERT_TRUE(envelope.load_string(setUri.body.c_str()));
    // pugixml does not resolve namespaces, so the path must spell the prefixes exactly as they
    // were written.
    const pugi::xml_node action =
        envelope.first_element_by_path("s:Envelope/s:Body/u:SetAVTransportURI");
    EXPECT_EQ(std::string(action.child_value("CurrentURI")), url);
    pugi::xml_document didl;
    // child_value has already undone the outer escaping, so the metadata can be parsed as a
    // document of its own. This second parse removes the inner escaping and brings back the
    // original title and URL.
    ASSERT_TRUE(didl.load_string(action.child_value("CurrentURIMetaData")));
    EXPECT_EQ(std::string(didl.first_element_by_path("DIDL-Lite/item/dc:title").child_value()),
              "Tom & Jerry <1>");
    EXPECT_EQ(std::string(didl.first_element_by_path("DIDL-Lite/item/res").child_value()), url);

    EXPECT_EQ(fake.device.requests()[1].body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
              "  <s:Body>\n"
              "    <u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\n"
              "      <InstanceID>0</InstanceID><Speed>1</Speed>\n"
              "    </u:Play>\n"
              "  </s:Body>\n"
              "</s:Envelope>");

    // Exactly one state may come from a load, although it sends two requests. The comparison with
    // a changed copy of the initial state also proves that position, duration, volume and error
    // keep their initial values.
    ASSERT_TRUE(waitForStates(1));
    CastSessionState expected = kInitialCastSessionState;
    expected.status = Status::buffering;
    expected.activeMediaId = "m1";
    expected.activeMediaTitle = "Tom & Jerry <1>";
    EXPECT_EQ(states, std::vector<CastSessionState>{expected});
}

// The third URL contains /stream as the start of a file name and has to stay non-live, so a match
// on that text without the closing slash would fail here. The HLS playlist counts as seekable as
// well.
TEST_F(DlnaCastControllerTest, OnlyStreamUrlsAreAnnouncedAsLive) {
    start(kNoPolls);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.0.0.1:8089/stream/ab12cd34/video.ts", "DLNA.ORG_OP=00;DLNA.ORG_CI=1;"},
        {"http://127.0.0.1:8089/hls/ab12cd34/playlist.m3u8", "DLNA.ORG_OP=01;DLNA.ORG_CI=0;"},
        {"http://127.0.0.1:8089/media/streamed.mp4", "DLNA.ORG_OP=01;DLNA.ORG_CI=0;"},
    };
    for (const auto& [url, features] : cases) {
        runUntilComplete(controller->loadMedia(film(url)));
        // One controller makes all three loads, so the latest SetAVTransportURI is the one that
        // belongs to this URL.
        const std::string body = fake.requestsFor("SetAVTransportURI").back().body;
        EXPECT_NE(body.find("protocolInfo=\"http-get:*:video/mp4:" + features +
                            "DLNA.ORG_FLAGS=01700000000000000000000000000000\""),
                  std::string::npos)
            << url;
    }
}

TEST_F(DlnaCastControllerTest, ControlsSendTheirArgumentsAndEmitTheOutcome) {
    struct Case {
        std::string name;
        std::function<Task<void>(DlnaCastController&)> run;
        std::string action;
        std::string_view service;
        std::string_view path;
        std::string arguments;
        std::function<bool(const CastSessionState&)> emitted;
    };
    // Seek targets are cut to whole seconds and limited to 00:00:00 through 99:59:59, but the
    // emitted position keeps the requested value. 3725.9 s is sent as 01:02:05, and 400000 s,
    // which is 111:06:40, as 99:59:59. Volume is different: the emitted value is limited too, so
    // 1.7 sends 100 and reports 1.0. In range it is rounded for the device only: 0.555 sends 56
    // and reports 0.555.
    const std::vector<Case> cases = {
        {"play", [](DlnaCastController& c) { return c.play(); }, "Play", kAvService, kAvPath,
         "<InstanceID>0</InstanceID><Speed>1</Speed>",
         [](const CastSessionState& s) { return s.status == Status::playing; }},
        {"pause", [](DlnaCastController& c) { return c.pause(); }, "Pause", kAvService, kAvPath,
         "<InstanceID>0</InstanceID>",
         [](const CastSessionState& s) { return s.status == Status::paused; }},
        {"seek 3725.9 s", [](DlnaCastController& c) { return c.seek(3725900ms); }, "Seek",
         kAvService, kAvPath,
         "<InstanceID>0</InstanceID>\n<Unit>REL_TIME</Unit>\n<Target>01:02:05</Target>",
         [](const CastSessionState& s) { return s.position == 3725900ms; }},
        {"seek -5 s", [](DlnaCastController& c) { return c.seek(-5s); }, "Seek", kAvService,
         kAvPath, "<InstanceID>0</InstanceID>\n<Unit>REL_TIME</Unit>\n<Target>00:00:00</Target>",
         [](const CastSessionState& s) { return s.position == -5s; }},
        {"seek 400000 s", [](DlnaCastController& c) { return c.seek(400000s); }, "Seek", kAvService,
         kAvPath, "<InstanceID>0</InstanceID>\n<Unit>REL_TIME</Unit>\n<Target>99:59:59</Target>",
         [](const CastSessionState& s) { return s.position == 400000s; }},
        {"seek 59.999 s", [](DlnaCastController& c) { return c.seek(59999ms); }, "Seek", kAvService,
         kAvPath, "<InstanceID>0</InstanceID>\n<Unit>REL_TIME</Unit>\n<Target>00:00:59</Target>",
         [](const CastSessionState& s) { return s.position == 59999ms; }},
        {"volume 0.555", [](DlnaCastController& c) { return c.setVolume(0.555); }, "SetVolume",
         kRcService, kRcPath,
         "<InstanceID>0</InstanceID>\n<Channel>Master</Channel>\n<DesiredVolume>56</DesiredVolume>",
         [](const CastSessionState& s) { return s.volume == 0.555; }},
        {"volume 1.7", [](DlnaCastController& c) { return c.setVolume(1.7); }, "SetVolume",
         kRcService, kRcPath,
         "<InstanceID>0</InstanceID>\n<Channel>Master</Channel>\n<DesiredVolume>100</"
         "DesiredVolume>",
         [](const CastSessionState& s) { return s.volume == 1.0; }},
        {"volume -0.2", [](DlnaCastController& c) { return c.setVolume(-0.2); }, "SetVolume",
         kRcService, kRcPath,
         "<InstanceID>0</InstanceID>\n<Channel>Master</Channel>\n<DesiredVolume>0</DesiredVolume>",
         [](const CastSessionState& s) { return s.volume == 0.0; }},
        {"stop", [](DlnaCastController& c) { return c.stop(); }, "Stop", kAvService, kAvPath,
         "<InstanceID>0</InstanceID>",
         [](const CastSessionState& s) {
             // The load before the loop set an id and a title, so their absence here shows that
             // stop cleared them. This case comes last because it ends the session the others run
             // in.
             return s.status == Status::idle && s.position == 0us && s.duration == 0us &&
                    !s.activeMediaId && !s.activeMediaTitle;
         }},
    };
    start(kNoPolls);
    runUntilComplete(controller->loadMedia(film()));
    ASSERT_TRUE(waitForStates(1));
    for (const Case& c : cases) {
        const std::size_t before = fake.device.requests().size();
        // Both counts are taken before the command runs. Each command must add exactly one
        // request, and the check waits for one more state so that states.back() is not a leftover
        // of the previous case.
        const std::size_t emitted = states.size() + 1;
        runUntilComplete(c.run(*controller));
        ASSERT_EQ(fake.device.requests().size(), before + 1) << c.name;
        const RecordedRequest& request = fake.device.requests().back();
        EXPECT_EQ(request.path, c.path) << c.name;
        EXPECT_EQ(request.header("SOAPACTION"),
                  "\"" + std::string(c.service) + "#" + c.action + "\"")
            << c.name;
        // Only the action element is searched for, with its indentation and namespace; the
        // envelope around it is compared in full by the load test.
        const std::string wrapped = "    <u:" + c.action + " xmlns:u=\"" + std::string(c.service) +
                                    "\">\n      " + c.arguments + "\n    </u:" + c.action + ">\n";
        EXPECT_NE(request.body.find(wrapped), std::string::npos) << c.name << "\n" << request.body;
        ASSERT_TRUE(waitForStates(emitted)) << c.name;
        EXPECT_TRUE(c.emitted(states.back())) << c.name;
    }
}

// Each missing URL has its own fallback. Play still reaches the renderer through a default path on
// the receiver's address, but a volume change sends nothing and only emits a state, so the single
// recorded request has to be Play.
TEST_F(DlnaCastControllerTest, WithoutControlUrlsUsesTheDefaultPathAndKeepsTheVolumeLocal) {
    TvReceiver bare = renderer();
    bare.avTransportControlUrl.reset();
    bare.renderingControlUrl.reset();
    start(bare, kNoPolls);

    runUntilComplete(controller->play());
    runUntilComplete(controller->setVolume(0.3));

    ASSERT_EQ(fake.device.requests().size(), 1u);
    EXPECT_EQ(fake.device.requests()[0].path, "/AVTransport/control");
    EXPECT_EQ(FakeRenderer::actionOf(fake.device.requests()[0]), "Play");
    ASSERT_TRUE(waitForStates(2));
    EXPECT_EQ(states.back().volume, 0.3);
}

TEST_F(DlnaCastControllerTest, FailedCallsReachTheCaller) {
    int closedPort = 0;
    {
        // Opened only to obtain a port number. The device is gone at the end of this block, so a
        // connection to that port later finds no listener.
        RecordingHttpDevice closed;
        closedPort = closed.port();
    }

    struct Case {
        std::string name;
        std::string failingAction;
        DeviceAnswer answer;
        std::function<Task<void>(DlnaCastController&)> run;
        CastErrorCode code;
        std::string what;  // empty: not checked
    };
    const auto load = [](DlnaCastController& c) { return c.loadMedia(film()); };
    // A refusal maps to tvRejectedMedia whatever the HTTP status, and its text names the action
    // that failed. When the body holds a UPnP fault, its code and description are appended, as in
    // "UPnP 714 Illegal MIME-type"; a plain body such as "boom" is left out. Timeouts are checked
    // by code alone.
    const std::vector<Case> cases = {
        {"uri refused",
         "SetAVTransportURI",
         {500, "boom"},
         load,
         CastErrorCode::tvRejectedMedia,
         "CastException(tvRejectedMedia: DLNA SOAP SetAVTransportURI HTTP 500)"},
        {"uri refused with a UPnP fault (as a real renderer words it)",
         "SetAVTransportURI",
         {500,
          R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/")"
          R"( s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault>)"
          R"(<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>)"
          R"(<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>714</errorCode>)"
          R"(<errorDescription>Illegal MIME-type</errorDescription></UPnPError></detail>)"
          R"(</s:Fault></s:Body></s:Envelope>)"},
         load,
         CastErrorCode::tvRejectedMedia,
         "CastException(tvRejectedMedia: DLNA SOAP SetAVTransportURI HTTP 500 UPnP 714 "
         "Illegal MIME-type)"},
        {"play refused",
         "Play",
         {701, ""},
         load,
         CastErrorCode::tvRejectedMedia,
         "CastException(tvRejectedMedia: DLNA SOAP Play HTTP 701)"},
        {"uri unanswered", "SetAVTransportURI", DeviceAnswer::hanging(), load,
         CastErrorCode::tvTimeout, ""},
        {"pause refused",
         "Pause",
         {404, ""},
         [](DlnaCastController& c) { return c.pause(); },
         CastErrorCode::tvRejectedMedia,
         "CastException(tvRejectedMedia: DLNA SOAP Pause HTTP 404)"},
        {"seek refused",
         "Seek",
         {500, ""},
         [](DlnaCastController& c) { return c.seek(10s); },
         CastErrorCode::tvRejectedMedia,
         "CastException(tvRejectedMedia: DLNA SOAP Seek HTTP 500)"},
        {"volume unanswered", "SetVolume", DeviceAnswer::hanging(),
         [](DlnaCastController& c) { return c.setVolume(0.5); }, CastErrorCode::tvTimeout, ""},
    };
    start(kNoPolls);
    for (const Case& c : cases) {
        // Assigning the whole map also removes the failure of the previous case, so just one
        // action fails at a time.
        fake.actionAnswers = {{c.failingAction, c.answer}};
        const std::size_t emittedBefore = states.size();
        CastErrorCode code = CastErrorCode::unknownPlaybackError;
        const std::string what = failureText(c.run(*controller), &code);
        EXPECT_EQ(code, c.code) << c.name << ": " << what;
        if (!c.what.empty()) {
            EXPECT_EQ(what, c.what) << c.name;
        }
        // Gives a stray request or state time to appear before the checks below. Buffering is
        // tolerated because a load may report it before its failure; playing, paused or a seek
        // result would mean that the outcome was emitted too early.
        idle(50ms);
        // Nothing after the failed call: no Play after a refused URI, no outcome emitted.
        EXPECT_EQ(FakeRenderer::actionOf(fake.device.requests().back()), c.failingAction) << c.name;
        for (std::size_t i = emittedBefore; i < states.size(); ++i) {
            EXPECT_EQ(states[i].status, Status::buffering) << c.name;
        }
    }

    TvReceiver gone = renderer();
    gone.avTransportControlUrl = "http://127.0.0.1:" + std::to_string(closedPort) + "/ctl";
    // A second controller, not watched by the fixture, so its states do not mix with those counted
    // above.
    auto unreachable = std::make_shared<DlnaCastController>(gone, nullptr, kNoPolls);
    CastErrorCode code = CastErrorCode::unknownPlaybackError;
    failureText(unreachable->loadMedia(film()), &code);
    EXPECT_EQ(code, CastErrorCode::tvUnreachable);
    EXPECT_EQ(fake.count("GetPositionInfo"), 0u) << "a failed load must not start polling";
}

TEST_F(DlnaCastControllerTest, PollsFollowTheRendererUntilAnOutcome) {
    struct Case {
        std::string name;
        std::vector<PollAnswer> polls;
        std::vector<Status> expected;  // after the buffering of the load
        bool terminal;
    };
    const auto state = [](std::string s, std::string status = "OK") {
        return PollAnswer(std::move(s), std::move(status));
    };
    // A STOPPED before playback has begun is forgiven once and emits nothing; a second one is an
    // error, and after PLAYING it means finished. NO_MEDIA_PRESENT fails at the first poll. An
    // unknown state such as RECORDING still emits, but repeats the previous status, hence paused
    // twice. Refused, malformed, empty and unanswered polls emit nothing, so the first state after
    // the load in the last case is paused.
    const std::vector<Case> cases = {
        {"played to the end",
         {state("STOPPED"), state("PLAYING"), state("STOPPED")},
         {Status::playing, Status::finished},
         true},
        {"never started",
         {state("STOPPED"), state("TRANSITIONING"), state("STOPPED")},
         {Status::buffering, Status::error},
         true},
        {"no media", {state("NO_MEDIA_PRESENT")}, {Status::error}, true},
        {"transport error",
         {state("PLAYING"), state("PLAYING", "ERROR_OCCURRED")},
         {Status::playing, Status::error},
         true},
        {"pause and unknown states",
         {state("PLAYING"), state("PAUSED_PLAYBACK"), state("RECORDING"), state("PLAYING"),
          state("PAUSED_PLAYBACK", "")},
         {Status::playing, Status::paused, Status::paused, Status::playing, Status::paused},
         false},
        {"failed polls change nothing",
         {PollAnswer().positionReply({500, "x"}),
          PollAnswer().positionReply({200, "<u:Broken><RelTime>"}),
          PollAnswer().positionReply({200, ""}),
          PollAnswer().positionReply(DeviceAnswer::hanging()), state("PAUSED_PLAYBACK")},
         {Status::paused},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PollAnswer> polls = c.polls;
        if (c.terminal) {
            // Reached only if the outcome came too late or polling went on.
            polls.push_back(state("PLAYING"));
        }
        // The fake outlives the cases, so its script is restarted for each one, before the new
        // controller can send a poll.
        fake.script(polls);
        states.clear();
        start();
        runUntilComplete(controller->loadMedia(film()));
        std::vector<Status> expected = {Status::buffering};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        std::vector<Status> seen;
        if (c.terminal) {
            ASSERT_TRUE(waitForTerminalState());
            // A poll in flight at the outcome may still report after it.
            seen = statuses();
            // Cuts the list just after the first outcome. With buffering, playing, finished and
            // one late state, the outcome is at index 2 and three entries remain.
            seen.resize(static_cast<std::size_t>(firstTerminal() - states.begin()) + 1);
            if (firstTerminal()->status == Status::error) {
                EXPECT_EQ(firstTerminal()->errorCode, CastErrorCode::tvRejectedMedia);
            }
            EXPECT_TRUE(pollingStopped());
        } else {
            ASSERT_TRUE(waitForStates(expected.size()));
            seen = statuses();
            seen.resize(expected.size());  // the last answer repeats
        }
        EXPECT_EQ(seen, expected);
        // Called by hand so that the next case starts without this controller. GoogleTest calls it
        // again when the test ends, so TearDown has to accept being repeated.
        TearDown();
    }
}

TEST_F(DlnaCastControllerTest, PollsReadPositionAndDurationOrKeepThem) {
    struct Case {
        PollAnswer poll;
        std::chrono::microseconds position;
        std::chrono::microseconds duration;
    };
    const auto times = [](std::optional<std::string> rel, std::optional<std::string> total) {
        return PollAnswer().times(std::move(rel), std::move(total));
    };
    // The rows share one controller and build on each other: a value that cannot be used leaves
    // the one from an earlier row in place, so their order matters. 0:01:02.5 gives 62.5 s. Wrong
    // part counts, text, nan, missing elements and an overflowing hour count are ignored. A
    // duration of zero is ignored too, and 0.0004 s counts as zero because fractions below a
    // millisecond are dropped, as they are in 0:00:03.0004.
    const std::vector<Case> cases = {
        {times("0:01:02.5", "1:02:03.5"), 62500ms, 3723500ms},
        {times("NOT_IMPLEMENTED", "0:00:00"), 62500ms, 3723500ms},
        {times("1:02", "x:00:00"), 62500ms, 3723500ms},
        {times(std::nullopt, ""), 62500ms, 3723500ms},
        {times("00:00:07", "99999999999999999:00:00").withPrefixes(), 7s, 3723500ms},
        {times("0:00:03.0004", "2:00:00"), 3s, 2h},
        {times("0:00:nan", "0:00:00.0004"), 3s, 2h},
    };
    std::vector<PollAnswer> polls;
    for (const Case& c : cases) {
        polls.push_back(c.poll);
    }
    fake.script(polls);
    start();
    runUntilComplete(controller->loadMedia(film()));
    // Each poll emits one state even when neither time could be read, so poll i is found at index
    // 1 + i, after the load's buffering.
    ASSERT_TRUE(waitForStates(1 + cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(states[1 + i].position, cases[i].position) << "poll " << i;
        EXPECT_EQ(states[1 + i].duration, cases[i].duration) << "poll " << i;
        EXPECT_EQ(states[1 + i].status, Status::playing) << "poll " << i;
    }
}

TEST_F(DlnaCastControllerTest, StopAlwaysEndsIdleAndEndsPolling) {
    // stop() has to complete without an exception in all three cases. The local session ends
    // whether or not the renderer agrees, unlike pause or seek, whose failures reach the caller.
    const std::vector<std::pair<std::string, DeviceAnswer>> cases = {
        {"accepted", {200, soapResponse("Stop", "")}},
        {"refused", {500, ""}},
        {"unanswered", DeviceAnswer::hanging()},
    };
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        fake.actionAnswers = {{"Stop", answer}};
        states.clear();
        start();
        runUntilComplete(controller->loadMedia(film()));
        ASSERT_TRUE(waitForStates(2));  // polls are running
        runUntilComplete(controller->stop());
        EXPECT_TRUE(pollingStopped());
        ASSERT_TRUE(waitForStates(3));
        // A poll in flight at the stop may still report; the stop's own state comes first
        // among those without media.
        const auto stopState =
            std::find_if(states.begin(), states.end(),
                         [](const CastSessionState& s) { return !s.activeMediaId; });
        ASSERT_NE(stopState, states.end());
        EXPECT_EQ(stopState->status, Status::idle);
        EXPECT_EQ(stopState->position, 0us);
        EXPECT_EQ(stopState->duration, 0us);
        TearDown();
    }
}

TEST_F(DlnaCastControllerTest, APollAnsweredAfterStopReportsIdleNotFinishedNorError) {
    // The second answer carries both STOPPED and an error status, so it would give finished or
    // error if it were judged as part of a running session. The first answer makes playback begin.
    fake.script({PollAnswer("PLAYING"), PollAnswer("STOPPED", "ERROR_OCCURRED")});
    fake.onTransportInfo = [this](std::size_t index) {
        if (index == 1) {
            // Detached so that the hook returns and the renderer can go on to answer the poll
            // while the stop is under way.
            controller->stop().detach();  // the stop lands while this poll is in flight
        }
    };
    start();
    runUntilComplete(controller->loadMedia(film()));
    // Waits for the request itself, since stop() was detached and there is no task here to wait
    // for.
    ASSERT_TRUE(runUntil([this] { return fake.count("Stop") == 1; }, 5s));
    EXPECT_TRUE(pollingStopped());
    // The stop's idle and the late poll's, in either order, and nothing else.
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states[0].status, Status::buffering);
    EXPECT_EQ(states[1].status, Status::playing);
    // From the third state on, only idle without an error code is accepted, which covers both the
    // stop and the late poll in whichever order they come.
    for (std::size_t i = 2; i < states.size(); ++i) {
        EXPECT_EQ(states[i].status, Status::idle) << "state " << i;
        EXPECT_EQ(states[i].errorCode, std::nullopt) << "state " << i;
    }
}

TEST_F(DlnaCastControllerTest, APollOfThePreviousMediaAnsweredAfterANewLoadIsDropped) {
    fake.script({PollAnswer("PLAYING"), PollAnswer("PAUSED_PLAYBACK")});
    fake.onTransportInfo = [this](std::size_t index) {
        // Without this test of the index each later poll would load the media again and the
        // session would not settle.
        if (index == 0) {  // the next media is loaded while this poll is in flight
            controller
                ->loadMedia(
                    {"m2", "http://127.0.0.1:8089/media/m2", "Suite", "video/mp4", {}, {}, {}})
                .detach();
        }
    };
    start();
    runUntilComplete(controller->loadMedia(film()));
    // The three states are the buffering of each load and then one poll. If the old poll's PLAYING
    // were let through, it would take the place of the second buffering or of the paused state.
    ASSERT_TRUE(waitForStates(3));
    EXPECT_EQ(states[1].status, Status::buffering);
    EXPECT_EQ(states[1].activeMediaId, "m2");
    // The first answer about the new media, not the late one about the old.
    EXPECT_EQ(states[2].status, Status::paused);
}

TEST_F(DlnaCastControllerTest, ANewLoadClearsTheErrorAndTheStartupCount) {
    fake.script({PollAnswer("NO_MEDIA_PRESENT")});  // counts one early stop, then fails
    start();
    runUntilComplete(controller->loadMedia(film()));
    ASSERT_TRUE(waitForTerminalState());
    ASSERT_EQ(firstTerminal()->status, Status::error);
    // Polls of the failed session must be over before the script changes; otherwise they could use
    // up its single STOPPED or add states after the mark.
    ASSERT_TRUE(pollingStopped());

    // One STOPPED before playing must be tolerated again after the next load.
    fake.script({PollAnswer("STOPPED"), PollAnswer("PLAYING")});
    const std::size_t mark = states.size();
    runUntilComplete(controller->loadMedia(
        {"m2", "http://127.0.0.1:8089/media/m2", "Suite", "video/mp4", {}, {}, {}}));
    // The tolerated STOPPED emits nothing, so playing comes directly after buffering. Had the
    // count of early stops or the error survived the load, this STOPPED would show up as an error
    // instead.
    ASSERT_TRUE(waitForStates(mark + 2));
    EXPECT_EQ(states[mark].status, Status::buffering);
    EXPECT_EQ(states[mark].errorCode, std::nullopt);
    EXPECT_EQ(states[mark].activeMediaId, "m2");
    EXPECT_EQ(states[mark + 1].status, Status::playing);
    EXPECT_EQ(states[mark + 1].activeMediaTitle, "Suite");
}

TEST_F(DlnaCastControllerTest, ASlowRendererDoesNotHoldBackTheNextPoll) {
    // The delay of 150 ms spans three poll intervals but stays under the 300 ms timeout, so the
    // first poll is slow without failing.
    fake.script({PollAnswer().positionReply(
                     DeviceAnswer(200, soapResponse("GetPositionInfo", "")).after(150ms)),
                 PollAnswer()});
    start();
    runUntilComplete(controller->loadMedia(film()));
    ASSERT_TRUE(waitForStates(2));
    // While the first poll waits 150 ms for its answer, the next ones go out.
    const auto& requests = fake.device.requests();
    // Requests 0 and 1 are the load's SetAVTransportURI and Play. If polls waited for each other,
    // request 3 would be the first poll's GetTransportInfo; a second GetPositionInfo in that place
    // proves that they overlap.
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(FakeRenderer::actionOf(requests[2]), "GetPositionInfo");
    EXPECT_EQ(FakeRenderer::actionOf(requests[3]), "GetPositionInfo");
    EXPECT_EQ(states[1].status, Status::playing);
}

TEST_F(DlnaCastControllerTest, ConnectIsLocalAndDisconnectClosesTheStream) {
    start();
    runUntilComplete(controller->connect());
    // Checked before the load, while any request could only have come from connect().
    EXPECT_TRUE(fake.device.requests().empty());
    runUntilComplete(controller->loadMedia(film()));
    ASSERT_TRUE(waitForStates(3));
    // connect() reports idle by itself; the load's buffering and a poll's state make up the three
    // awaited.
    EXPECT_EQ(states[0].status, Status::idle);
    runUntilComplete(controller->disconnect());
    ASSERT_TRUE(runUntil([this] { return streamDone; }, 5s));
    EXPECT_TRUE(pollingStopped());
    const std::size_t emitted = states.size();
    // A command after disconnect still completes without an exception, but its new volume must not
    // reach the closed stream. The short idle gives a wrongly emitted state time to arrive.
    runUntilComplete(controller->setVolume(0.1));
    idle(20ms);
    EXPECT_EQ(states.size(), emitted) << "nothing is delivered after disconnect";
}

}  // namespace
}  // namespace pelora
