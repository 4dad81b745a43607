/*
 * Runs the command-line program as a child process that casts to fake receivers on this machine,
 * then checks its output, its exit code, the requests the receiver got and what is left on disk.
 * The fakes listen on ports of their own, and a PortForwarder leads there from the port where the
 * program looks for a receiver given by address. So the fake and its forwarder are set up before
 * the program starts. Tests wait for a "playing" line or for the exit; where the fake would play
 * on without end, a signal or a key ends the program.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_test_fixture.h"
#include "cli/port_forwarder.h"
#include "core/async/timer.h"
#include "features/cast_protocols/data/google_cast/fake_cast_device.h"
#include "features/cast_protocols/data/recording_http_device.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::CliProcess;
using testing::CliTest;
using testing::DeviceAnswer;
using testing::FakeCastDevice;
using testing::PortForwarder;
using testing::RecordedRequest;
using testing::RecordingHttpDevice;
using Json = nlohmann::json;

// The session's JSON lines, parsed.
std::vector<Json> sessionStates(const CliProcess& cli) {
    // Json::parse throws on a line that is not JSON, so this suits only runs with --json, and any
    // stray text on standard output fails the test. One state comes from each line, so indexes
    // into out() fit here as well.
    std::vector<Json> states;
    for (const std::string& line : cli.out()) {
        states.push_back(Json::parse(line));
    }
    return states;
}

// Searches the raw text for the pair with no space around the colon, as in "status":"playing", so
// it depends on the compact form in which the lines are written.
bool hasStatus(const std::string& line, const std::string& status) {
    return line.find("\"status\":\"" + status + "\"") != std::string::npos;
}

std::string soapAction(const RecordedRequest& request) {
    const std::string header = request.header("SOAPACTION").value_or("");
    const auto hash = header.find('#');
    // The header value ends with a quote, which the - 2 leaves out. For "urn:x#Play", quotes
    // included, the size is 12 and the hash is at 6, so 12 - 6 - 2 = 4 characters are taken: Play.
    // Without a header or a hash the result is empty.
    return hash == std::string::npos ? "" : header.substr(hash + 1, header.size() - hash - 2);
}

std::string soapResponse(const std::string& action, const std::string& inner) {
    return R"(<?xml version="1.0" encoding="utf-8"?>)"
           R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
           "<u:" +
           action + R"(Response xmlns:u="urn:schemas-upnp-org:service:AVTransport:1">)" + inner +
           "</u:" + action + "Response></s:Body></s:Envelope>";
}

// A DLNA renderer that accepts everything and plays a ten-second stream.
DeviceAnswer playingRenderer(const RecordedRequest& request) {
    // The answers never change: the position stays at one second whatever was asked before, and a
    // Pause or Stop does not alter the reported PLAYING. The duration 0:00:10 is the 10000
    // milliseconds that the session lines show.
    const std::string action = soapAction(request);
    if (action == "GetPositionInfo") {
        return {200, soapResponse(action,
                                  "<Track>1</Track><TrackDuration>0:00:10</TrackDuration>"
                                  "<RelTime>0:00:01</RelTime>")};
    }
    if (action == "GetTransportInfo") {
        return {200, soapResponse(action,
                                  "<CurrentTransportState>PLAYING</CurrentTransportState>"
                                  "<CurrentTransportStatus>OK</CurrentTransportStatus>"
                                  "<CurrentSpeed>1</CurrentSpeed>")};
    }
    return {200, soapResponse(action, "")};
}

std::vector<std::string> soapActions(const RecordingHttpDevice& device) {
    std::vector<std::string> actions;
    for (const auto& request : device.requests()) {
        actions.push_back(soapAction(request));
    }
    return actions;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string readFile(const std::string& path) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string
    // and no error, so callers see a difference in content.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The names of the session directories (8 hexadecimal characters) of a process.
std::vector<std::string> sessionDirectories(const std::string& processRoot) {
    std::vector<std::string> names;
    std::error_code error;
    // With an error code the iterator does not throw: a missing directory simply gives no names.
    for (const auto& entry : fs::directory_iterator(processRoot, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && std::regex_match(name, std::regex("[0-9a-f]{8}"))) {
            names.push_back(name);
        }
    }
    return names;
}

TEST_F(CliTest, CastsAConvertedFileToARendererByAddressAndCleansUpOnSigterm) {
    // What a running window keeps: its temporary root and its playlist.
    const std::string guiRoot = dir.join("pelora_hls_sessions");
    fs::create_directories(guiRoot + "/0badcafe");
    dir.writeFile("pelora_hls_sessions/0badcafe/seg_00000.ts", "segment");
    const std::string guiPlaylist = dir.join("data/net.quenlo.pelora/playlist.json");
    fs::create_directories(fs::path(guiPlaylist).parent_path());
    dir.writeFile("data/net.quenlo.pelora/playlist.json", "[]\n");
    // Kept because a rewrite with the same content would show only in the modification time.
    const auto playlistTime = fs::last_write_time(guiPlaylist);

    RecordingHttpDevice renderer;
    renderer.setResponder(playingRenderer);
    // The command line names an address and no port, so the program's connection to 49152 has to
    // be led to the port the fake listens on.
    const PortForwarder atDefaultPort(49152, renderer.port());

    CliProcess cli(dir, {"cast", media("noise.mkv"), "--to", "127.0.0.1", "--family", "dlna",
                         "--name", "Salon", "--json"});
    const auto playing =
        cli.waitForLine([](const std::string& line) { return hasStatus(line, "playing"); }, 40s);
    ASSERT_TRUE(playing) << cli.outText() << cli.errText();

    const std::vector<Json> states = sessionStates(cli);
    const Json& converting = states.front();
    EXPECT_EQ(converting["status"], "buffering");
    EXPECT_EQ(converting["isConvertingFormat"], true);
    EXPECT_EQ(converting["activeMediaTitle"], "noise");
    EXPECT_EQ(converting["errorCode"], nullptr);
    EXPECT_EQ(converting["receiver"], "Salon");
    // playing is an index into the output lines, which sessionStates() maps one to one. The lines
    // were read after the wait, so the index is within the list.
    const Json& play = states[*playing];
    EXPECT_EQ(play["duration"], 10000);
    EXPECT_EQ(play["isConvertingFormat"], false);
    // Fixes the number of fields in a state, so one that is added or lost has to be changed here
    // too.
    EXPECT_EQ(play.size(), 11u) << play.dump();

    const auto setUri = renderer.requestsTo("/AVTransport/control");
    ASSERT_FALSE(setUri.empty());
    EXPECT_EQ(soapAction(setUri.front()), "SetAVTransportURI");
    EXPECT_TRUE(std::regex_search(setUri.front().body,
                                  std::regex("http://127\\.0\\.0\\.1:8089/stream/[0-9a-f]{8}/")))
        << setUri.front().body;

    // The conversion runs in this process's own directory under its own root.
    const std::vector<int> ffmpeg = testing::childProcesses(cli.pid(), "ffmpeg");
    EXPECT_FALSE(ffmpeg.empty());
    EXPECT_EQ(sessionDirectories(cliRoot() + "/" + std::to_string(cli.pid())).size(), 1u);

    cli.signal(SIGTERM);
    EXPECT_EQ(cli.waitForExit(), 0) << cli.errText();
    EXPECT_TRUE(cli.errText().empty()) << cli.errText();
    EXPECT_TRUE(contains(soapActions(renderer), "Stop")) << "the receiver was stopped";
    // The converters are not children of this test, which cannot wait for them as such and so
    // polls until none is alive, for up to five seconds.
    EXPECT_TRUE(runUntil(
        [&] { return std::none_of(ffmpeg.begin(), ffmpeg.end(), testing::processAlive); }, 5s));
    EXPECT_TRUE(cliRootIsEmpty());
    EXPECT_EQ(readFile(guiRoot + "/0badcafe/seg_00000.ts"), "segment");
    EXPECT_EQ(readFile(guiPlaylist), "[]\n");
    EXPECT_EQ(fs::last_write_time(guiPlaylist), playlistTime);
}

// A renderer that refuses every stream: one compatibility recast, then the failure.
TEST_F(CliTest, AReceiverThatRefusesEveryStreamEndsWithItsCodeAfterOneCompatibilityRecast) {
    RecordingHttpDevice renderer;
    // Only the request that hands over a stream is refused; the others get the answers of a
    // working renderer, so the refusal is the only failure the program meets.
    renderer.setResponder([](const RecordedRequest& request) {
        return soapAction(request) == "SetAVTransportURI" ? DeviceAnswer(500)
                                                          : playingRenderer(request);
    });
    const PortForwarder atDefaultPort(49152, renderer.port());

    CliProcess cli(dir,
                   {"cast", media("clip.mp4"), "--to", "127.0.0.1", "--family", "dlna", "--json"});
    EXPECT_EQ(cli.waitForExit(60s), 16) << cli.outText();
    EXPECT_EQ(cli.errText(),
              "pelora-cli: Your TV couldn't play this video. Make sure both devices are on the "
              "same Wi-Fi or try another format.\n");
    const std::vector<Json> states = sessionStates(cli);
    ASSERT_FALSE(states.empty());
    EXPECT_TRUE(std::any_of(states.begin(), states.end(), [](const Json& state) {
        return state["status"] == "buffering" && state["isCompatibilityFallback"] == true &&
               state["isConvertingFormat"] == true;
    })) << cli.outText();
    EXPECT_EQ(states.back()["status"], "error");
    EXPECT_EQ(states.back()["errorCode"], "tvRejectedMedia");
    // The direct file, then the converted stream.
    const auto loads = renderer.requestsTo("/AVTransport/control");
    std::vector<std::string> uris;
    for (const auto& request : loads) {
        if (soapAction(request) == "SetAVTransportURI") {
            uris.push_back(request.body);
        }
    }
    // Two attempts and no more: a third would mean that the refused compatibility stream was tried
    // again.
    ASSERT_EQ(uris.size(), 2u);
    EXPECT_NE(uris[0].find("/media/"), std::string::npos);
    EXPECT_NE(uris[1].find("/stream/"), std::string::npos);
    EXPECT_TRUE(cliRootIsEmpty());
}

// A pseudo-terminal whose terminal side a child reads as its standard input, and whose
// other side types the keys.
class PseudoTerminal {
  public:
    // O_NOCTTY keeps the test process from taking this terminal as its controlling one. grantpt()
    // and unlockpt() have to come before the terminal side is opened, which fails on a locked
    // pair.
    PseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        EXPECT_GE(terminal_, 0);
    }
    ~PseudoTerminal() {
        close(terminal_);
        close(master_);
    }
    // A copy would close the same two descriptors a second time.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int terminal() const { return terminal_; }
    void type(const std::string& keys) const {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // The terminal sends keys only at the end of a line, and echoes them.
    bool isLineMode() const {
        // The settings belong to the terminal and not to a descriptor, so changes made by the
        // child are visible here. Zeroed beforehand, they read as not line mode if tcgetattr()
        // fails.
        termios settings{};
        tcgetattr(terminal_, &settings);
        return (settings.c_lflag & ICANON) != 0 && (settings.c_lflag & ECHO) != 0;
    }

  private:
    int master_;
    int terminal_ = -1;
};

TEST_F(CliTest, KeysOnTheTerminalControlThePlaybackAndQQuits) {
    RecordingHttpDevice renderer;
    renderer.setResponder(playingRenderer);
    const PortForwarder atDefaultPort(49152, renderer.port());
    const PseudoTerminal tty;
    ASSERT_TRUE(tty.isLineMode());

    CliProcess cli(dir,
                   {"cast", media("clip.mp4"), media("second.mp4"), "--to", "127.0.0.1", "--family",
                    "dlna", "--json"},
                   {}, tty.terminal());
    ASSERT_TRUE(
        cli.waitForLine([](const std::string& line) { return hasStatus(line, "playing"); }, 30s))
        << cli.outText() << cli.errText();
    EXPECT_FALSE(tty.isLineMode());

    // Each key, in turn: the request the renderer receives for it (none for the volume: a
    // renderer added by address has no volume control), and the texts of the session line
    // that shows it done.
    struct KeyPress {
        std::string keys;
        std::string action;
        std::string inBody;
        std::vector<std::string> inLine;
    };
    // The presses share one session, so their order matters: the volume goes to 0.9, back to 0.8,
    // to 0.0 when muted and to 0.8 again. For n and p the playing status and the new title must
    // stand in the same line, which rules out a line that shows the title while it still buffers.
    const std::string playing = "\"status\":\"playing\"";
    const std::vector<KeyPress> presses = {
        // Right arrow: ten seconds on, within the ten-second media.
        {"\x1b[C", "Seek", "<Target>00:00:10</Target>", {"\"position\":10000,"}},
        {"\x1b[A", "", "", {"\"volume\":0.9,"}},
        {"\x1b[B", "", "", {"\"volume\":0.8,"}},
        {"m", "", "", {"\"volume\":0.0,"}},
        {"m", "", "", {"\"volume\":0.8,"}},
        {"n", "SetAVTransportURI", "second", {playing, "\"activeMediaTitle\":\"second\""}},
        {"p", "SetAVTransportURI", "clip", {playing, "\"activeMediaTitle\":\"clip\""}},
        {" ", "Pause", "", {"\"status\":\"paused\""}},
    };
    for (const KeyPress& press : presses) {
        SCOPED_TRACE("keys \"" + press.keys + "\"");
        // Both counts are taken before the key is typed, so that only what follows it can match.
        // Without them the second m would find its 0.8 in the line already shown for the down
        // arrow.
        const std::size_t requestsBefore = renderer.requests().size();
        const std::size_t linesBefore = cli.out().size();
        tty.type(press.keys);
        if (!press.action.empty()) {
            const auto sent = [&] {
                const auto requests = renderer.requests();
                return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(requestsBefore),
                                   requests.end(), [&](const RecordedRequest& request) {
                                       // An empty inBody is found in any body, so a Pause is
                                       // matched by its action alone.
                                       return soapAction(request) == press.action &&
                                              request.body.find(press.inBody) != std::string::npos;
                                   });
            };
            EXPECT_TRUE(runUntil(sent, 10s)) << ::testing::PrintToString(soapActions(renderer));
        }
        const auto shown = [&](const std::string& line) {
            return std::all_of(
                press.inLine.begin(), press.inLine.end(),
                [&](const std::string& text) { return line.find(text) != std::string::npos; });
        };
        EXPECT_TRUE(cli.waitForLine(shown, 10s, linesBefore)) << cli.outText();
    }
    tty.type("q");
    EXPECT_EQ(cli.waitForExit(), 0) << cli.errText();
    EXPECT_TRUE(contains(soapActions(renderer), "Stop"));
    EXPECT_TRUE(tty.isLineMode()) << "the terminal is given back as it was";
    EXPECT_TRUE(cliRootIsEmpty());
}

// Cast messages name a namespace: the first here carries the device's status and the launch of
// applications, the second the loads and the media's state. The fake answers in the namespace in
// which it was asked.
const std::string kReceiverNs = "urn:x-cast:com.google.cast.receiver";
const std::string kMediaNs = "urn:x-cast:com.google.cast.media";

// A Cast device that launches the media application and plays every load to its end, or
// keeps playing it when it does not finish.
class PlayingCastDevice {
  public:
    // Three kinds of message are answered, GET_STATUS, LAUNCH and LOAD, and others are ignored.
    // The script holds this, so the object has to stay where it was built.
    explicit PlayingCastDevice(bool finishes = true) {
        device.setScript([this, finishes](FakeCastDevice& d, const CastMessage& message) {
            const Json payload = Json::parse(message.payloadUtf8);
            if (message.namespace_ == kReceiverNs && payload["type"] == "GET_STATUS") {
                d.send(kReceiverNs, receiverStatus());
            } else if (message.namespace_ == kReceiverNs && payload["type"] == "LAUNCH") {
                // Set before receiverStatus() is called, which lists the application only once
                // this flag is true.
                launched_ = true;
                d.send(kReceiverNs, receiverStatus());
            } else if (message.namespace_ == kMediaNs && payload["type"] == "LOAD") {
                loads.push_back(payload);
                // The number of loads so far serves as the session's id: 1 for the first file, 2
                // for the second.
                const int session = static_cast<int>(loads.size());
                sendMedia(d, {{"mediaSessionId", session},
                              {"playerState", "PLAYING"},
                              {"currentTime", 0},
                              {"media", {{"duration", 3.0}}}});
                if (!finishes) {
                    return;
                }
                // The end is reported after 300 ms although the media claims to last 3 seconds,
                // which keeps the tests short. The session id is captured, so the report still
                // names the load it belongs to if another has come since.
                timers_.push_back(Timer::oneShot(300ms, [this, &d, session] {
                    sendMedia(d, {{"mediaSessionId", session},
                                  {"playerState", "IDLE"},
                                  {"idleReason", "FINISHED"},
                                  {"currentTime", 3}});
                }));
            }
        });
    }

    FakeCastDevice device;
    std::vector<Json> loads;

  private:
    Json receiverStatus() const {
        // The transportId web-5 is also the last argument in sendMedia(), so the two have to stay
        // equal.
        Json status = {{"volume", {{"level", 0.5}, {"muted", false}}}};
        if (launched_) {
            status["applications"] = Json::array(
                {{{"appId", "CC1AD845"}, {"transportId", "web-5"}, {"sessionId", "s-1"}}});
        }
        return {{"type", "RECEIVER_STATUS"}, {"requestId", 0}, {"status", status}};
    }
    static void sendMedia(FakeCastDevice& d, const Json& entry) {
        // Json::array makes the list of one entry explicit, as bare braces around a single value
        // can be read as a copy of it.
        d.send(kMediaNs,
               {{"type", "MEDIA_STATUS"}, {"requestId", 0}, {"status", Json::array({entry})}},
               "web-5");
    }

    bool launched_ = false;
    // Declared after device and so destroyed before it, since the callbacks hold a reference to
    // it.
    std::vector<Timer> timers_;
};

TEST_F(CliTest, CastsTwoFilesOneAfterTheOtherToACastDeviceAndEndsWhenTheLastFinished) {
    PlayingCastDevice cast;
    const PortForwarder atDefaultPort(8009, cast.device.port());

    // A subtitle file given on the command line goes with the first file.
    CliProcess cli(dir, {"cast", media("clip.mp4"), media("second.mp4"), "--to", "127.0.0.1",
                         "--family", "googleCast", "--subtitle", media("subs.srt"), "--json"});
    // No signal is sent: the program ends by itself once the device reports the second file as
    // finished.
    EXPECT_EQ(cli.waitForExit(60s), 0) << cli.outText() << cli.errText();
    EXPECT_TRUE(cli.errText().empty()) << cli.errText();

    // Each file plays to its end, the first, then the second.
    std::vector<std::string> sequence;
    // Lines with the same status and title in a row count as one step, and other statuses are
    // passed over. Three lines playing clip, playing clip, finished clip give two steps.
    for (const Json& state : sessionStates(cli)) {
        const std::string status = state["status"];
        if (status == "playing" || status == "finished") {
            const std::string step = status + " " + state["activeMediaTitle"].get<std::string>();
            if (sequence.empty() || sequence.back() != step) {
                sequence.push_back(step);
            }
        }
        EXPECT_EQ(state["receiver"], "Google Cast (127.0.0.1)");
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"playing clip", "finished clip", "playing second",
                                                  "finished second"}));
    EXPECT_EQ(sessionStates(cli).back()["status"], "finished");

    ASSERT_EQ(cast.loads.size(), 2u);
    for (const Json& load : cast.loads) {
        const std::string url = load["media"]["contentId"];
        EXPECT_TRUE(
            std::regex_match(url, std::regex("http://127\\.0\\.0\\.1:8089/media/.+/video\\.mp4")))
            << url;
        EXPECT_EQ(load["media"]["contentType"], "video/mp4");
    }
    ASSERT_EQ(cast.loads[0]["media"]["tracks"].size(), 1u) << cast.loads[0].dump();
    EXPECT_EQ(cast.loads[0]["media"]["tracks"][0]["name"], "subs.srt");
    EXPECT_NE(cast.loads[0]["media"]["tracks"][0]["trackContentId"].get<std::string>().find(
                  "/subtitles/"),
              std::string::npos);
    EXPECT_FALSE(cast.loads[1]["media"].contains("tracks")) << cast.loads[1].dump();
    EXPECT_TRUE(cliRootIsEmpty());
    EXPECT_FALSE(fs::exists(dir.join("data"))) << "nothing is written to the data home";

    // Without autoplay the first file is the last one; the lines are text.
    CliProcess single(dir, {"cast", media("clip.mp4"), media("second.mp4"), "--to", "127.0.0.1",
                            "--family", "googleCast", "--no-autoplay"});
    EXPECT_EQ(single.waitForExit(60s), 0) << single.outText() << single.errText();
    // The device counts across both runs: two loads from the first and one from this, so
    // second.mp4 was not loaded again.
    EXPECT_EQ(cast.loads.size(), 3u);
    ASSERT_FALSE(single.out().empty());
    EXPECT_TRUE(
        single.out().back().starts_with("finished   00:03 / 00:03  Google Cast (127.0.0.1)  "
                                        "clip"))
        << single.outText();
}

// The first segment of a served HLS playlist, by its address.
std::optional<std::string> firstSegmentUrl(const std::string& playlistUrl) {
    std::string manifest;
    std::smatch segment;
    // The search runs only if curl succeeded. segment points into manifest, which must stay
    // unchanged while it is used.
    if (!testing::runCommand({"curl", "-s", playlistUrl}, {}, &manifest) ||
        !std::regex_search(manifest, segment, std::regex("seg_\\d+\\.ts"))) {
        return std::nullopt;
    }
    // Replaces what follows the last slash: /hls/x/index.m3u8 with seg_00000.ts gives
    // /hls/x/seg_00000.ts.
    return playlistUrl.substr(0, playlistUrl.rfind('/') + 1) + segment[0].str();
}

TEST_F(CliTest, BurningInASubtitleConvertsADirectPlayFileAndOffersTheCastDeviceNoTrack) {
    // The device must not report an end: the program would then exit, and the playlist and segment
    // read below would no longer be served.
    PlayingCastDevice cast(false);
    const PortForwarder atDefaultPort(8009, cast.device.port());

    // The MP4 plays directly on its own: the burned-in subtitle is what converts it.
    CliProcess cli(dir, {"cast", media("subtitled.mp4"), "--to", "127.0.0.1", "--family",
                         "googleCast", "--subtitle", "1", "--burn-in", "--json"});
    ASSERT_TRUE(
        cli.waitForLine([](const std::string& line) { return hasStatus(line, "playing"); }, 40s))
        << cli.outText() << cli.errText();
    const std::vector<Json> states = sessionStates(cli);
    EXPECT_EQ(states.front()["status"], "buffering");
    EXPECT_EQ(states.front()["isConvertingFormat"], true) << cli.outText();

    ASSERT_EQ(cast.loads.size(), 1u);
    // Refers into cast.loads and stays valid only as long as no further load is added. In this
    // scope it hides the media() used above.
    const Json& media = cast.loads[0]["media"];
    EXPECT_FALSE(media.contains("tracks")) << media.dump();
    EXPECT_FALSE(cast.loads[0].contains("activeTrackIds")) << cast.loads[0].dump();
    EXPECT_EQ(media["contentType"], "application/vnd.apple.mpegurl");
    const std::string playlistUrl = media["contentId"];
    EXPECT_TRUE(std::regex_match(
        playlistUrl, std::regex("http://127\\.0\\.0\\.1:8089/hls/[0-9a-f]{8}/index\\.m3u8")))
        << playlistUrl;

    // H.264 with the audio, no subtitle stream, and the white text on the black picture.
    const auto segmentUrl = firstSegmentUrl(playlistUrl);
    ASSERT_TRUE(segmentUrl) << playlistUrl;
    std::string streams;
    ASSERT_TRUE(testing::runCommand({"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_name,codec_type", "-of", "csv=p=0", *segmentUrl},
                                    {}, &streams));
    EXPECT_NE(streams.find("h264,video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac,audio"), std::string::npos) << streams;
    EXPECT_EQ(streams.find("subtitle"), std::string::npos) << streams;
    std::string stats;
    // signalstats measures the first frame, and metadata=print writes the values to standard
    // output, where YMAX is the brightest luma. On an 8-bit scale black lies near 16 and white
    // near 235, so a value above 128 means that something bright was drawn.
    ASSERT_TRUE(testing::runCommand({"ffmpeg", "-v", "error", "-i", *segmentUrl, "-frames:v", "1",
                                     "-vf", "signalstats,metadata=print:file=-", "-f", "null", "-"},
                                    {}, &stats));
    std::smatch brightest;
    ASSERT_TRUE(std::regex_search(stats, brightest, std::regex("YMAX=(\\d+)"))) << stats;
    EXPECT_GT(std::stoi(brightest[1]), 128) << "black picture: the subtitle is not burned in";

    cli.signal(SIGINT);
    EXPECT_EQ(cli.waitForExit(), 0) << cli.errText();
    EXPECT_TRUE(cliRootIsEmpty());
}

TEST_F(CliTest, AReceiverGivenByAddressIsCastToWithoutDiscoveryOrAskingFfmpeg) {
    PlayingCastDevice cast;
    const PortForwarder atDefaultPort(8009, cast.device.port());

    // Returns the log only after the program has ended, so it is complete. The runs use the same
    // dir, which is how the second can find what the first has cached.
    const auto castClip = [&] {
        CliProcess cli(dir, {"cast", media("clip.mp4"), "--to", "127.0.0.1", "--family",
                             "googleCast", "--verbose"});
        EXPECT_EQ(cli.waitForExit(60s), 0) << cli.errText();
        return cli.errText();
    };
    const std::string log = castClip();
    ASSERT_EQ(cast.loads.size(), 1u);
    // The searches for log text, in French as the program writes it, depend on the exact wording:
    // a reworded message has to be changed here too, or a check for its absence proves nothing.
    EXPECT_EQ(log.find("[MdnsDiscoverySource]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[SsdpDiscoverySource]"), std::string::npos) << log;
    // A direct play needs no encoder: nothing is detected, nothing is cached.
    EXPECT_EQ(log.find("Encodeur H.264 sélectionné"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir.join(".cache/net.quenlo.pelora/ffmpeg_capabilities.json")));
    EXPECT_EQ(log.find("Rapport ffprobe repris du cache"), std::string::npos) << log;

    // The same file again: what ffprobe reported the first time is taken from the cache.
    const std::string again = castClip();
    EXPECT_EQ(cast.loads.size(), 2u);
    EXPECT_NE(again.find("Rapport ffprobe repris du cache : " + media("clip.mp4")),
              std::string::npos)
        << again;
}

TEST_F(CliTest, ALaterConvertedCastTakesFfmpegsCapabilitiesFromTheCacheAndRedoesADamagedOne) {
    PlayingCastDevice cast(false);
    const PortForwarder atDefaultPort(8009, cast.device.port());
    const std::string cacheFile = dir.join(".cache/net.quenlo.pelora/ffmpeg_capabilities.json");
    // A burned-in subtitle needs both the filter list and the encoder.
    const auto castUntilPlaying = [&] {
        CliProcess cli(dir, {"cast", media("subtitled.mp4"), "--to", "127.0.0.1", "--family",
                             "googleCast", "--subtitle", "1", "--burn-in", "--json", "--verbose"});
        EXPECT_TRUE(cli.waitForLine(
            [](const std::string& line) { return hasStatus(line, "playing"); }, 40s))
            << cli.errText();
        cli.signal(SIGINT);
        EXPECT_EQ(cli.waitForExit(), 0) << cli.errText();
        return cli.errText();
    };
    const auto cached = [&] {
        // With exceptions turned off, damaged JSON gives a discarded value, and so does the empty
        // string for a missing file. is_object() is false for both and is asked first, since
        // value() throws on anything but an object.
        const Json stored = Json::parse(readFile(cacheFile), nullptr, false);
        return stored.is_object() && stored.contains("hwAccelerator") &&
               stored.value("burnInSupported", false);
    };

    const std::string first = castUntilPlaying();
    EXPECT_EQ(first.find("reprises du cache"), std::string::npos) << first;
    EXPECT_TRUE(cached()) << readFile(cacheFile);

    const std::string second = castUntilPlaying();
    EXPECT_NE(second.find("Capacités FFmpeg reprises du cache"), std::string::npos) << second;

    // Leaves JSON that breaks off inside an array. The temporary stream is closed at the end of
    // the statement, so the text is in the file before the third run.
    std::ofstream(cacheFile, std::ios::trunc) << "{\"program\": [";
    const std::string third = castUntilPlaying();
    EXPECT_NE(third.find("Cache des capacités FFmpeg illisible"), std::string::npos) << third;
    EXPECT_TRUE(cached()) << readFile(cacheFile);
    EXPECT_EQ(cast.loads.size(), 3u);
}

std::string plist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
           entries + "</dict>\n</plist>\n";
}

TEST_F(CliTest, CastsTheChosenAudioTrackToAnAirPlayReceiverAndStopsItOnSigint) {
    RecordingHttpDevice receiver;
    // Only /playback-info has a body: rate 1.0 for a stream that plays, 0.5 of 2.0 seconds in.
    // /play, /stop and other paths get a bare 200.
    receiver.setResponder([](const RecordedRequest& request) {
        if (request.path == "/playback-info") {
            return DeviceAnswer(200, plist("<key>duration</key><real>2.0</real>"
                                           "<key>position</key><real>0.5</real>"
                                           "<key>rate</key><real>1.0</real>"));
        }
        return DeviceAnswer(200);
    });
    const PortForwarder atDefaultPort(7000, receiver.port());

    CliProcess cli(dir, {"cast", media("movie.mkv"), "--to", "127.0.0.1", "--family", "airPlay",
                         "--audio", "2", "--subtitle", "none"});
    // Playing, as the receiver reports it with the media's duration.
    const auto playing = cli.waitForLine(
        [](const std::string& line) {
            // The elapsed time is left out of the match as it can vary; 00:02 comes from the
            // reported 2.0 seconds.
            return line.starts_with("playing ") &&
                   line.find(" / 00:02  AirPlay (127.0.0.1)  movie") != std::string::npos;
        },
        40s);
    ASSERT_TRUE(playing) << cli.outText() << cli.errText();
    EXPECT_TRUE(
        cli.out().front().starts_with("buffering  00:00 / 00:00  AirPlay (127.0.0.1)  "
                                      "movie  (converting)"))
        << cli.outText();

    // The remuxed HLS stream holds the second audio track, the 5.1 one, and no subtitle.
    const auto plays = receiver.requestsTo("/play");
    ASSERT_EQ(plays.size(), 1u);
    std::smatch found;
    // The address is taken from a text line of the body; the class that excludes line ends keeps
    // the match within that line.
    ASSERT_TRUE(std::regex_search(plays[0].body, found,
                                  std::regex("Content-Location: (http://[^\\n]+\\.m3u8)")))
        << plays[0].body;
    const std::string playlistUrl = found[1];
    std::string manifest;
    ASSERT_TRUE(testing::runCommand({"curl", "-s", playlistUrl}, {}, &manifest));
    std::smatch segment;
    ASSERT_TRUE(std::regex_search(manifest, segment, std::regex("seg_\\d+\\.ts"))) << manifest;
    const std::string segmentUrl =
        playlistUrl.substr(0, playlistUrl.rfind('/') + 1) + segment[0].str();
    std::string streams;
    ASSERT_TRUE(testing::runCommand({"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_type,channels", "-of", "csv=p=0", segmentUrl},
                                    {}, &streams));
    // Lines read codec type, then channels: 5.1 sound has 5 + 1 = 6, so audio,6 is the chosen
    // track, while audio,1 would be a mono one.
    EXPECT_NE(streams.find("video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("audio,6"), std::string::npos) << streams;
    EXPECT_EQ(streams.find("audio,1"), std::string::npos) << streams;
    EXPECT_EQ(streams.find("subtitle"), std::string::npos) << streams;

    cli.signal(SIGINT);
    EXPECT_EQ(cli.waitForExit(), 0) << cli.errText();
    EXPECT_EQ(receiver.requestsTo("/stop").size(), 1u);
    EXPECT_TRUE(cliRootIsEmpty());
}

}  // namespace
}  // namespace pelora
