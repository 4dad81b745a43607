/*
 * Exercises a cast session from start to teardown against fake receivers and a fake media backend,
 * with real HTTP requests to the local server where the served content matters. A test usually
 * fills the playlist, selects a receiver and casts, then plays the receiver's part by emitting
 * status reports. The outcome is read from the session state, from the requests and calls recorded
 * by the fake controller, and from the conversions recorded by the backend. Tests that loop over a
 * table call restart() before setting up each row, so that a row does not inherit the cast before
 * it. Gates in the fakes hold an attempt at a chosen step, which makes overlapping casts
 * repeatable, and shortened timings bring the watchdog and the position ticker within the length
 * of a test.
 */
#include "features/cast_protocols/application/playback_session_notifier.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/network/http_client.h"
#include "features/cast_protocols/application/session_fixture.h"
#include "features/cast_protocols/data/google_cast/fake_cast_device.h"
#include "features/streaming_engine/test_media.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::FakeCastController;
using testing::LogCapture;
using testing::makeReceiver;
using testing::rejection;
using testing::runFor;
using Status = CastPlaybackStatus;
using std::chrono::microseconds;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class PlaybackSessionTest : public testing::SessionFixture {};

// Each row breaks the cast at a different step, from an empty playlist to a second rejection by
// the receiver. The load count shows how far the attempt got, and the checks after it show that no
// conversion outlives the failure.
TEST_F(PlaybackSessionTest, EveryFailureEndsInOneErrorCode) {
    struct Case {
        const char* name;
        // Runs after restart(), so its changes apply to the session that is about to cast.
        std::function<void(PlaybackSessionTest&)> arrange;
        CastErrorCode code;
        // Load requests the controller recorded. It is 0 when the attempt failed before loading,
        // whether or not a controller had been created by then.
        int loads;
        // Compared in every row, so a row that leaves it out also checks that the error carries no
        // argument.
        std::optional<std::string> errorArg = std::nullopt;
    };
    const auto gc = makeReceiver(CastProtocolType::googleCast);
    const std::vector<Case> cases{
        {"empty playlist", [&](auto& t) { t.selectReceivers({gc}); },
         CastErrorCode::noVideoSelected, 0},
        {"no receiver selected",
         [&](auto& t) {
             t.setItems({t.item("a.mp4")});
             // The false leaves the receiver known but unselected, which separates this error from
             // the one for an empty playlist.
             t.selectReceivers({gc}, false);
         },
         CastErrorCode::noTvSelected, 0},
        {"file deleted",
         [&](auto& t) {
             t.setItems({t.item("a.mp4")});
             t.selectReceivers({gc});
             // Deleted after the entry was made, so the playlist still points at the path. The
             // error names the file without its extension: a.mp4 gives "a".
             g_unlink(t.media.join("a.mp4").c_str());
         },
         CastErrorCode::fileNotFound, 0, "a"},
        {"conversion does not start",
         [&](auto& t) {
             t.setItems({t.item("b.mkv")});
             t.selectReceivers({gc});
             // The entry has to be b.mkv here: a.mp4 goes to a Google Cast receiver unconverted,
             // so a dying conversion would not be noticed.
             t.backend->output = testing::FakeMediaBackend::Output::dies;
         },
         CastErrorCode::videoPreparationFailed, 0},
        {"receiver unreachable",
         [&](auto& t) {
             t.setItems({t.item("a.mp4")});
             t.selectReceivers({gc});
             t.prepareController = [](FakeCastController& c) {
                 // The failure comes from connect, before any load is sent, hence 0 loads.
                 c.connectFailure = std::make_exception_ptr(SocketError("refused"));
             };
         },
         CastErrorCode::tvUnreachable, 0},
        {"load times out",
         [&](auto& t) {
             t.setItems({t.item("b.mkv")});
             t.selectReceivers({gc});
             t.prepareController = [](FakeCastController& c) {
                 // A timeout is not a rejection. Even though b.mkv could be converted again, the
                 // session gives up after this single load.
                 c.loadFailures.push_back(std::make_exception_ptr(TimeoutError("silent")));
             };
         },
         CastErrorCode::tvTimeout, 1},
        {"rejected without the transcoder",
         [&](auto& t) {
             t.setItems({t.item("b.mkv")});
             t.selectReceivers({gc});
             // A rejection normally leads to a recast in compatibility mode, which needs the
             // transcoder. Without it the first rejection is final and the count stays at 1.
             t.backend->available = false;
             t.prepareController = [](FakeCastController& c) {
                 c.loadFailures.push_back(rejection());
             };
         },
         CastErrorCode::tvRejectedMedia, 1},
        {"compatibility recast rejected too",
         [&](auto& t) {
             t.setItems({t.item("b.mkv")});
             t.selectReceivers({gc});
             t.prepareController = [](FakeCastController& c) {
                 // The first failure is used up by the original load and the second by the recast.
                 // The expected count of 2 shows that no third attempt follows.
                 c.loadFailures = {rejection(), rejection()};
             };
         },
         CastErrorCode::tvRejectedMedia, 2},
    };
    for (const auto& c : cases) {
        restart();
        c.arrange(*this);
        cast();
        settle();
        EXPECT_EQ(state().status, Status::error) << c.name;
        EXPECT_EQ(state().errorCode, c.code) << c.name;
        EXPECT_EQ(state().errorArg, c.errorArg) << c.name;
        // A row may fail before any controller exists, so the list is checked before controller()
        // is asked for its requests.
        const int loads = controllers.empty() ? 0 : static_cast<int>(controller().requests.size());
        EXPECT_EQ(loads, c.loads) << c.name;
        // Nothing is left converting after a failure.
        EXPECT_FALSE(pipeline()->currentSessionId()) << c.name;
        EXPECT_FALSE(backend->isProcessRunning()) << c.name;
    }

    // With nothing to cast, the state changes in nothing but the error.
    restart();
    selectReceivers({gc});
    cast();
    // Comparing the whole snapshot, not just the status and code, also catches a field such as the
    // active media that a failed attempt would have filled in too early.
    EXPECT_EQ(state(), kInitialCastSessionState.copyWith(
                           {.status = Status::error, .errorCode = CastErrorCode::noVideoSelected}));
    EXPECT_TRUE(controllers.empty());
}

// Covers the gap between the moment a cast checks the server and the moment it needs the server's
// address to build a URL. The closed gate parks the attempt in that gap.
TEST_F(PlaybackSessionTest, AServerWithoutAnAddressGivesLocalNetworkUnavailable) {
    setItems({item("a.mp4")});
    selectReceivers({makeReceiver(CastProtocolType::googleCast)});
    backend->capabilityGate.close();
    auto attempt = session().castItem();
    // One waiter means the attempt has passed its server check. Stopping the server before this
    // point would test another path.
    ASSERT_TRUE(waitFor([&] { return backend->capabilityGate.waiting() == 1; }));
    // The server went away after the cast had checked it.
    runUntilComplete(server()->stop());
    backend->capabilityGate.open();
    runUntilComplete(std::move(attempt));
    EXPECT_EQ(state().status, Status::error);
    EXPECT_EQ(state().errorCode, CastErrorCode::localNetworkUnavailable);
    EXPECT_TRUE(controllers.empty());
}

// A missing file has to be found before the new attempt takes over anything. The running cast
// keeps its generation, its controller and its playlist position, and only the error fields show
// that something failed.
TEST_F(PlaybackSessionTest, TheMissingFileLeavesTheCurrentCastAlone) {
    setItems({item("a.mp4"), item("d.mp4")});
    selectReceivers({makeReceiver(CastProtocolType::googleCast)});
    cast();
    report(controller(), {.status = Status::playing});
    // Taken while the first cast is playing. If the failed attempt had started a new generation,
    // the running cast would count as replaced.
    const auto generation = session().castGeneration();
    g_unlink(media.join("d.mp4").c_str());
    cast(playlistState.items[1]);
    EXPECT_EQ(state().errorCode, CastErrorCode::fileNotFound);
    EXPECT_EQ(state().errorArg, "d");
    EXPECT_EQ(session().castGeneration(), generation);
    // The exact list matters: a "stop" or a second "load" here would mean that the running cast
    // had been disturbed.
    EXPECT_EQ(controller().calls, (std::vector<std::string>{"connect", "load"}));
    EXPECT_EQ(playlist->state().activeItemId, "id-a.mp4");
}

TEST_F(PlaybackSessionTest, EachFamilyGetsItsUrlAndContentType) {
    struct Case {
        CastProtocolType protocol;
        const char* file;
        std::string contentType;
        // The part of the URL that tells how the entry is served: a continuous stream, an HLS
        // playlist or the file itself.
        std::string path;
        bool converted;
    };
    const std::vector<Case> cases{
        {CastProtocolType::dlna, "b.mkv", "video/mp2t", "/stream/", true},
        {CastProtocolType::googleCast, "b.mkv", "application/vnd.apple.mpegurl", "/hls/", true},
        {CastProtocolType::airPlay, "c.webm", "application/vnd.apple.mpegurl", "/hls/", true},
        {CastProtocolType::googleCast, "a.mp4", "video/mp4", "/media/", false},
    };
    for (const auto& c : cases) {
        restart();
        const std::string name = std::string(toString(c.protocol)) + " " + c.file;
        setItems({item(c.file)});
        selectReceivers({makeReceiver(c.protocol)});
        cast();
        settle();
        ASSERT_EQ(controller().requests.size(), 1u) << name;
        const CastMediaRequest& request = controller().requests[0];
        EXPECT_EQ(request.contentType, c.contentType) << name;
        EXPECT_NE(request.url.find(c.path), std::string::npos) << name;
        // rfind with position 0 can only match at the start, so this checks that the URL begins
        // with the server's base address.
        EXPECT_EQ(request.url.rfind(*server()->baseUrl(), 0), 0u) << name;
        EXPECT_EQ(request.mediaId, "id-" + std::string(c.file)) << name;
        EXPECT_EQ(request.startPosition, microseconds(0)) << name;
        // A converted entry starts the backend exactly once and a directly played one not at all.
        // In this table only a.mp4 is sent as it is.
        EXPECT_EQ(backend->starts.size(), c.converted ? 1u : 0u) << name;
        EXPECT_EQ(state().status, Status::buffering) << name;
        EXPECT_EQ(state().isConvertingFormat, c.converted) << name;
        EXPECT_FALSE(state().isCompatibilityFallback) << name;
        // The watchdog watches every start that a recast could still rescue.
        EXPECT_TRUE(session().isWatchdogArmed()) << name;
    }
}

// Pins down which capability queries a plan causes. Copying the video needs no encoder, so nothing
// is asked. Burn-in support is asked before the encoder, because a refusal there drops the
// re-encoding: the last row stops after "burnIn" and plays the file directly.
TEST_F(PlaybackSessionTest, OnlyWhatThePlanNeedsIsAskedOfFfmpeg) {
    struct Case {
        const char* name;
        const char* file;
        bool burnIn;
        bool burnInSupported;
        std::vector<std::string> asked;  // the capability queries, in order
        bool converted;
    };
    const std::vector<Case> cases{
        {"direct play", "a.mp4", false, true, {}, false},
        {"remux copies the video", "b.mkv", false, true, {}, true},
        {"video re-encoded", "c.webm", false, true, {"detect"}, true},
        {"subtitle burned in", "a.mp4", true, true, {"burnIn", "detect"}, true},
        {"burn-in impossible", "a.mp4", true, false, {"burnIn"}, false},
    };
    for (const auto& c : cases) {
        restart();
        // The encoder the backend will report. A plan that re-encodes must carry this value, which
        // is checked further down.
        backend->encoder = HwAccelerator::vaapi;
        backend->burnInSupported = c.burnInSupported;
        MediaItem entry = item(c.file);
        // The subtitle file is written and selected in every row, so the burn-in flag alone
        // separates "direct play" from "subtitle burned in".
        media.writeFile("subs.srt", "1\n00:00:00,000 --> 00:00:01,000\nSalut\n\n");
        entry.subtitleTracks = {{.id = "side",
                                 .type = MediaTrackType::subtitle,
                                 .label = "subs.srt",
                                 .externalFilePath = media.join("subs.srt")}};
        entry.selectedSubtitleTrackId = "side";
        entry.burnInSubtitles = c.burnIn;
        setItems({entry});
        selectReceivers({makeReceiver(CastProtocolType::googleCast)});
        cast();
        settle();
        std::vector<std::string> asked;
        for (const auto& call : backend->calls) {
            // The backend records other calls too; only the two capability queries are compared,
            // in the order they were made.
            if (call == "detect" || call == "burnIn") {
                asked.push_back(call);
            }
        }
        EXPECT_EQ(asked, c.asked) << c.name;
        // Has to be an ASSERT: the next check reads starts[0], which exists only if the expected
        // conversion was started.
        ASSERT_EQ(backend->starts.size(), c.converted ? 1u : 0u) << c.name;
        // A plan that copies the video uses no encoder, so the encoder is checked only for plans
        // that re-encode.
        if (c.converted && !backend->starts[0].plan.copyVideo) {
            EXPECT_EQ(backend->starts[0].plan.hwAccelerator, HwAccelerator::vaapi) << c.name;
        }
        EXPECT_EQ(controller().requests.size(), 1u) << c.name;
    }
}

// Follows a rejection given as the answer to the load itself. The session starts a second
// conversion and loads it on the same controller, without letting an error reach the state in
// between.
TEST_F(PlaybackSessionTest, AnImmediateRejectionRecastsOnceInCompatibilityMode) {
    setItems({item("b.mkv")});
    selectReceivers({makeReceiver(CastProtocolType::googleCast)});
    // A single queued failure: the first load is rejected and the recast is accepted.
    prepareController = [](FakeCastController& c) { c.loadFailures.push_back(rejection()); };
    LogCapture logs;
    cast();
    settle();
    ASSERT_EQ(controller().requests.size(), 2u);
    ASSERT_EQ(backend->starts.size(), 2u);
    EXPECT_FALSE(backend->starts[0].plan.isCompatibilityFallback);
    EXPECT_TRUE(backend->starts[1].plan.isCompatibilityFallback);
    // A recast that still copied the video would send the receiver the same video again, so the
    // fallback plan has to re-encode it.
    EXPECT_FALSE(backend->starts[1].plan.copyVideo);
    EXPECT_TRUE(
        logs.contains("Rejet immédiat par Salon (CastException(tvRejectedMedia: HTTP 500)) : "
                      "bascule automatique en mode compatibilité…"));
    EXPECT_TRUE(logs.contains("Repli automatique compatibilité pour \"b\" (CastException("));
    // Looks at every state shown so far. Checking the final status alone would miss an error that
    // appeared briefly before the recast.
    EXPECT_FALSE(everShowed(Status::error));
    EXPECT_EQ(state().status, Status::buffering);
    EXPECT_TRUE(state().isCompatibilityFallback);
    EXPECT_TRUE(state().isConvertingFormat);
    EXPECT_TRUE(session().fallbackAttempted());
    // The recast is the last chance: nothing watches it.
    EXPECT_FALSE(session().isWatchdogArmed());

    // Once playing, the flag stays while active and goes with the cast.
    report(controller(), {.status = Status::playing});
    EXPECT_TRUE(state().isCompatibilityFallback);
    EXPECT_FALSE(state().isConvertingFormat);
    report(controller(), {.status = Status::finished});
    EXPECT_FALSE(state().isCompatibilityFallback);
}

// Here the load is accepted and the rejection arrives later as a status report. Both rounds send
// the same report; what decides is whether a playing report came first. Before playback it
// triggers the recast, after it the error is final.
TEST_F(PlaybackSessionTest, AReportedRejectionRecastsOnlyBeforePlaybackStarted) {
    for (const bool playedFirst : {false, true}) {
        restart();
        setItems({item("b.mkv")});
        selectReceivers({makeReceiver(CastProtocolType::googleCast)});
        cast();
        settle();
        if (playedFirst) {
            report(controller(), {.status = Status::playing});
        }
        controller().emit({.status = Status::error, .errorCode = CastErrorCode::tvRejectedMedia});
        if (playedFirst) {
            settle();
            EXPECT_EQ(state().status, Status::error);
            EXPECT_EQ(state().errorCode, CastErrorCode::tvRejectedMedia);
            EXPECT_EQ(controller().requests.size(), 1u);
            continue;
        }
        // The recast runs after the emit has returned, so the second request has to be waited for.
        ASSERT_TRUE(waitFor([&] { return controller().requests.size() == 2; }));
        settle();
        EXPECT_TRUE(backend->starts.back().plan.isCompatibilityFallback);
        EXPECT_FALSE(everShowed(Status::error));
        EXPECT_TRUE(state().isCompatibilityFallback);
    }
}

// Covers a receiver that accepts the load and then stays silent. The watchdog replaces the stream
// once with a compatibility version; the second half shows that a playing report disarms it.
TEST_F(PlaybackSessionTest, TheWatchdogRecastsOnceWhenPlaybackNeverStarts) {
    timings.startupWatchdog = 50ms;
    setItems({item("b.mkv")});
    selectReceivers({makeReceiver(CastProtocolType::googleCast)});
    LogCapture logs;
    cast();
    ASSERT_TRUE(waitFor([&] { return controller().requests.size() == 2; }));
    EXPECT_TRUE(backend->starts.back().plan.isCompatibilityFallback);
    EXPECT_TRUE(logs.contains(" : repli automatique H.264 + AAC."));
    EXPECT_TRUE(logs.contains("(Timeout démarrage sur Salon)"));
    // The recast never plays either: no third attempt.
    runFor(500ms);
    // The 500 ms just waited are ten watchdog periods of 50 ms, ample for a third attempt to show
    // up if the recast were watched as well.
    EXPECT_EQ(controller().requests.size(), 2u);
    EXPECT_EQ(backend->starts.size(), 2u);
    EXPECT_FALSE(session().isWatchdogArmed());
    // Running out of attempts is not reported as an error here: the session stays in buffering and
    // waits for the receiver.
    EXPECT_EQ(state().status, Status::buffering);

    // A receiver that starts playing in time keeps its stream.
    restart();
    // Longer than in the first half, so that the playing report below arrives before the watchdog
    // fires.
    timings.startupWatchdog = 300ms;
    setItems({item("b.mkv")});
    selectReceivers({makeReceiver(CastProtocolType::googleCast)});
    cast();
    report(controller(), {.status = Status::playing});
    EXPECT_FALSE(session().isWatchdogArmed());
    // Three watchdog periods of 300 ms: a timer left armed would have recast by now.
    runFor(900ms);
    EXPECT_EQ(controller().requests.size(), 1u);
    EXPECT_EQ(state().status, Status::playing);
}

// A recast only helps a receiver that asked for the stream and could not play it. When the URL was
// never requested, the watchdog ends the cast with tvUnreachable instead, even if the receiver
// claims to be playing, as in the first row.
TEST_F(PlaybackSessionTest, AReceiverThatNeverFetchesItsUrlEndsInAnErrorInsteadOfARecast) {
    struct Case {
        const char* name;
        CastProtocolType protocol;
        const char* file;
        bool reportsPlaying;
        bool fetches;
    };
    const std::vector<Case> cases{
        {"renderer playing a file it never fetched", CastProtocolType::dlna, "a.mp4", true, false},
        {"converted stream never fetched nor started", CastProtocolType::googleCast, "b.mkv", false,
         false},
        {"a fetched file plays on", CastProtocolType::dlna, "a.mp4", true, true},
    };
    for (const auto& c : cases) {
        restart();
        timings.startupWatchdog = 100ms;
        // With this flag on the fake, an unrequested URL counts as a failure. The watchdog test
        // above leaves the flag alone and gets a recast in the same situation.
        prepareController = [](FakeCastController& fake) { fake.fetches = true; };
        setItems({item(c.file)});
        selectReceivers({makeReceiver(c.protocol)});
        LogCapture logs;
        cast();
        ASSERT_EQ(controller().requests.size(), 1u) << c.name;
        const std::string url = controller().requests[0].url;
        if (c.fetches) {
            // The test requests the URL in the receiver's place. This is the only difference
            // between the first and the last row, and it decides between an error and continued
            // playback.
            HttpClient client;
            EXPECT_EQ(runUntilComplete(client.get(url, 5s)).status, 200) << c.name;
        }
        if (c.reportsPlaying) {
            report(controller(), {.status = Status::playing});
        }
        // Four watchdog periods of 100 ms, so the check for a fetch has had its chance to run in
        // each row.
        runFor(400ms);
        // Whatever the receiver says afterwards, the cast stays ended.
        controller().emit({.status = Status::playing});
        settle();
        EXPECT_EQ(controller().requests.size(), 1u) << c.name;
        if (c.fetches) {
            EXPECT_EQ(state().status, Status::playing) << c.name;
            continue;
        }
        EXPECT_EQ(state().status, Status::error) << c.name;
        EXPECT_EQ(state().errorCode, CastErrorCode::tvUnreachable) << c.name;
        EXPECT_TRUE(logs.contains("n'a jamais demandé " + url)) << c.name;
        // Exactly one stop: the receiver is told to give up, and the late playing report above
        // does not cause another.
        EXPECT_EQ(controller().count("stop"), 1) << c.name;
        EXPECT_FALSE(pipeline()->currentSessionId()) << c.name;
    }
}

// With no transcoder there is nothing to recast to, so the session skips conversion, leaves the
// watchdog unarmed and takes a rejection as final.
TEST_F(PlaybackSessionTest, WithoutTheTranscoderTheFileIsServedAsItIsAndNeverRecast) {
    // Kept short so that a watchdog armed by mistake would fire within this test.
    timings.startupWatchdog = 50ms;
    backend->available = false;
    setItems({item("b.mkv")});
    selectReceivers({makeReceiver(CastProtocolType::googleCast)});
    LogCapture logs;
    cast();
    settle();
    ASSERT_EQ(controller().requests.size(), 1u);
    EXPECT_EQ(controller().requests[0].contentType, "video/x-matroska");
    EXPECT_NE(controller().requests[0].url.find("/media/id-b.mkv/"), std::string::npos);
    EXPECT_TRUE(
        logs.contains("FFmpeg indisponible sur cet appareil : repli Direct Play pour \"b\"."));
    EXPECT_TRUE(backend->starts.empty());
    EXPECT_FALSE(session().isWatchdogArmed());
    // Served as it is, so not shown as converting.
    EXPECT_EQ(state().status, Status::buffering);
    EXPECT_FALSE(state().isConvertingFormat);

    // This rejection arrives before playback started, the very case that triggers a recast when
    // the transcoder is available.
    report(controller(), {.status = Status::error, .errorCode = CastErrorCode::tvRejectedMedia});
    // Four watchdog periods of 50 ms, in which neither the rejection nor a timer may produce a
    // second request.
    runFor(200ms);
    EXPECT_EQ(state().errorCode, CastErrorCode::tvRejectedMedia);
    EXPECT_EQ(controller().requests.size(), 1u);
}

// A renderer that lists a file's type under its vendor's name only gets the file under
// that name, in the request and in the Content-Type it is served with.
TEST_F(PlaybackSessionTest, AFileSentAsItIsGoesUnderTheNameTheRendererLists) {
    backend->available = false;
    // The only type the renderer lists. The usual name of the same type, video/x-matroska, is what
    // the Google Cast receiver got for b.mkv in the test above.
    rendererSink = "http-get:*:video/x-mkv:*";
    setItems({item("b.mkv")});
    TvReceiver receiver = makeReceiver(CastProtocolType::dlna, "Salon", 9197);
    receiver.manufacturer = "Samsung Electronics";
    selectReceivers({receiver});
    cast();
    settle();
    ASSERT_EQ(controller().requests.size(), 1u);
    const auto& request = controller().requests[0];
    EXPECT_EQ(request.contentType, "video/x-mkv");
    HttpClient client;
    const auto served = runUntilComplete(client.get(request.url, std::chrono::seconds(5)));
    EXPECT_EQ(served.status, 200);
    // The request and the served header must agree, since the renderer sees both. Changing the
    // name in just one place would fail here.
    EXPECT_EQ(served.header("Content-Type"), "video/x-mkv");
}

// Goes through the points at which a newer cast can overtake an older one: during conversion,
// during a load that fails, during a load that succeeds late, and before the stream is ready. In
// each case the older attempt must finish without touching the state, conversion or watchdog of
// the newer one.
TEST_F(PlaybackSessionTest, AReplacedAttemptEndsSilently) {
    const auto gc = makeReceiver(CastProtocolType::googleCast);

    // Its conversion, cut short by the newer cast, fails: no error over the newer cast.
    setItems({item("b.mkv"), item("a.mp4")});
    selectReceivers({gc});
    // Output that is held back keeps the older attempt waiting inside its conversion until the
    // newer cast cuts it short.
    backend->output = testing::FakeMediaBackend::Output::held;
    auto older = session().castItem(playlistState.items[0]);
    ASSERT_TRUE(waitFor([&] { return backend->hasHeldOutput(); }));
    cast(playlistState.items[1]);
    runUntilComplete(std::move(older));
    settle();
    EXPECT_FALSE(everShowed(Status::error));
    // One request in total: the older attempt was replaced before it could load anything.
    ASSERT_EQ(controller().requests.size(), 1u);
    EXPECT_EQ(controller().requests[0].mediaId, "id-a.mp4");
    EXPECT_EQ(state().activeMediaId, "id-a.mp4");

    // Its load fails after the newer cast started converting: the newer conversion lives.
    restart();
    setItems({item("a.mp4"), item("b.mkv")});
    selectReceivers({gc});
    prepareController = [](FakeCastController& c) {
        // Failures are taken in load order and nullptr stands for success, so the older load times
        // out and the newer one is accepted. The closed gate keeps both waiting until the test
        // opens it.
        c.loadFailures = {std::make_exception_ptr(TimeoutError("late")), nullptr};
        c.loadGate.close();
    };
    older = session().castItem(playlistState.items[0]);
    // The controller is created during the attempt, so the list has to be checked before
    // controller() is used in the condition.
    ASSERT_TRUE(waitFor([&] { return !controllers.empty() && controller().requests.size() == 1; }));
    auto newer = session().castItem(playlistState.items[1]);
    ASSERT_TRUE(waitFor([&] { return controller().requests.size() == 2; }));
    // Remembered before the older load fails. An attempt that cleaned up after its failure without
    // checking that it is still current would stop this conversion.
    const auto conversion = pipeline()->currentSessionId();
    ASSERT_TRUE(conversion);
    controller().loadGate.open();
    runUntilComplete(std::move(older));
    runUntilComplete(std::move(newer));
    settle();
    EXPECT_FALSE(everShowed(Status::error));
    EXPECT_EQ(pipeline()->currentSessionId(), conversion);
    EXPECT_TRUE(backend->isProcessRunning());
    EXPECT_EQ(state().activeMediaId, "id-b.mkv");
    EXPECT_TRUE(session().isWatchdogArmed());

    // Its load is accepted only after the newer cast loaded: the newer cast keeps its
    // watchdog, which recasts it when it does not start.
    restart();
    timings.startupWatchdog = 100ms;
    setItems({item("a.mp4"), item("b.mkv")});
    selectReceivers({gc});
    // Gives each load a gate of its own in heldLoads, so the older load can be released by itself.
    // The shared loadGate would let both go at once.
    prepareController = [](FakeCastController& c) { c.holdLoads = true; };
    older = session().castItem(playlistState.items[0]);
    ASSERT_TRUE(
        waitFor([&] { return !controllers.empty() && controller().heldLoads.size() == 1; }));
    // Switched off before the newer cast, whose load therefore goes straight through while the
    // older one is still waiting.
    controller().holdLoads = false;
    cast(playlistState.items[1]);
    controller().heldLoads[0]->open();
    runUntilComplete(std::move(older));
    // The three requests are the older a.mp4, the newer b.mkv and the recast of b.mkv. The last
    // one comes only if the late success of the older load left the newer watchdog running.
    ASSERT_TRUE(waitFor([&] { return controller().requests.size() == 3; }));
    EXPECT_EQ(controller().requests[2].mediaId, "id-b.mkv");
    EXPECT_TRUE(backend->starts.back().plan.isCompatibilityFallback);
    // Back to a long delay, so that the watchdog cannot fire in the rounds below.
    timings.startupWatchdog = 1h;

    // Overtaken before its stream was ready, by a newer cast or by stop(): it never loads.
    for (const bool byStop : {false, true}) {
        restart();
        setItems({item("b.mkv"), item("a.mp4")});
        selectReceivers({gc});
        backend->capabilityGate.close();
        older = session().castItem(playlistState.items[0]);
        ASSERT_TRUE(waitFor([&] { return backend->capabilityGate.waiting() == 1; }));
        if (byStop) {
            runUntilComplete(session().stop());
            // Opened only after stop() has completed, so the older attempt wakes up to find that
            // it has been replaced.
            backend->capabilityGate.open();
        } else {
            newer = session().castItem(playlistState.items[1]);
            // Two waiters mean that both attempts are parked at the same step. When the gate
            // opens, only the newer one may go on to load.
            ASSERT_TRUE(waitFor([&] { return backend->capabilityGate.waiting() == 2; }));
            backend->capabilityGate.open();
            runUntilComplete(std::move(newer));
        }
        runUntilComplete(std::move(older));
        settle();
        // Empty in both rounds: b.mkv, the overtaken entry, is the only one that needs a
        // conversion, and a.mp4 is sent as it is.
        EXPECT_TRUE(backend->starts.empty()) << byStop;
        EXPECT_FALSE(everShowed(Status::error)) << byStop;
        if (byStop) {
            EXPECT_TRUE(controllers.empty());
            EXPECT_EQ(state().status, Status::idle);
        } else {
            ASSERT_EQ(controller().requests.size(), 1u);
            EXPECT_EQ(controller().requests[0].mediaId, "id-a.mp4");
        }
    }
}

// The end of an entry moves the playlist on by one, and only with autoplay on and another entry
// left. A receiver may repeat its finished report, which must not advance the playlist again.
TEST_F(PlaybackSessionTest, FinishedAdvancesThePlaylistOnce) {
    struct Case {
        const char* name;
        bool autoplay;
        int entries;
        // Includes the first load, so 2 means one advance and 1 means none.
        std::size_t loads;
    };
    const std::vector<Case> cases{
        {"autoplay to the next entry", true, 2, 2},
        {"autoplay off", false, 2, 1},
        {"last entry", true, 1, 1},
    };
    for (const auto& c : cases) {
        restart();
        std::vector<MediaItem> items{item("a.mp4")};
        if (c.entries == 2) {
            items.push_back(item("d.mp4"));
        }
        setItems(items, c.autoplay);
        selectReceivers({makeReceiver(CastProtocolType::googleCast)});
        LogCapture logs;
        cast();
        report(controller(), {.status = Status::playing});
        // Finishing stops the backend in every row, whether or not another entry follows. A higher
        // count is therefore the sign that the report has been handled, even where no new load can
        // be waited for.
        const int stopsBefore = backend->stops;
        // Reported twice in a row.
        controller().emit({.status = Status::finished});
        controller().emit({.status = Status::finished});
        ASSERT_TRUE(waitFor([&] { return backend->stops > stopsBefore; })) << c.name;
        if (c.loads == 2) {
            ASSERT_TRUE(waitFor([&] { return controller().requests.size() == 2; })) << c.name;
            EXPECT_EQ(controller().requests[1].mediaId, "id-d.mp4") << c.name;
            EXPECT_TRUE(logs.contains("Autoplay vers : d")) << c.name;
        }
        // Leaves time for the repeated report to cause an extra load before the requests are
        // counted.
        runFor(100ms);
        EXPECT_EQ(controller().requests.size(), c.loads) << c.name;
        // Without an advance, the entry that just ended stays active.
        EXPECT_EQ(playlist->state().activeItemId, c.loads == 2 ? "id-d.mp4" : "id-a.mp4") << c.name;
    }
}

TEST_F(PlaybackSessionTest, ThePositionAdvancesBetweenReportsButNeverPastTheDuration) {
    // A tick adds one second to the position however short its interval is, so playback here runs
    // ten times faster than real time. The waits below look for exact values that last for one
    // tick; a much shorter interval could make them miss one.
    timings.positionTick = 100ms;
    setItems({item("a.mp4")});
    selectReceivers({makeReceiver(CastProtocolType::googleCast)});
    cast();
    auto& receiver = controller();
    report(receiver, {.status = Status::playing, .position = 10s});
    EXPECT_EQ(state().position, 10s);
    ASSERT_TRUE(waitFor([&] { return state().position == 11s; }));
    // The receiver says 10 s again: the ticker's 11 s stands.
    report(receiver, {.status = Status::playing, .position = 10s});
    EXPECT_EQ(state().position, 11s);
    ASSERT_TRUE(waitFor([&] { return state().position == 12s; }));
    // A report that moves ahead of the ticker is accepted: 14 s replaces the 12 s counted locally.
    report(receiver, {.status = Status::playing, .position = 14s});
    EXPECT_EQ(state().position, 14s);

    // A repeated report above its own duration is lowered to it; ticks stop there.
    report(receiver, {.status = Status::playing, .position = 20s, .duration = 21s});
    ASSERT_TRUE(waitFor([&] { return state().position == 21s; }));
    report(receiver, {.status = Status::playing, .position = 20s, .duration = 21s});
    EXPECT_EQ(state().position, 21s);
    // Three ticks of 100 ms fit in here, which would bring the position to 24 s if the duration
    // did not cap it at 21 s.
    runFor(350ms);
    EXPECT_EQ(state().position, 21s);

    // A seek is the new reference; a pause stops the ticker.
    runUntilComplete(session().seek(5s));
    EXPECT_EQ(state().position, 5s);
    // The position is sent in microseconds: 5 s is 5000000.
    EXPECT_EQ(receiver.calls.back(), "seek 5000000");
    report(receiver, {.status = Status::paused, .position = 5s});
    EXPECT_FALSE(session().isPositionTickerRunning());
    // Two ticks would fit in here and show 7 s if the pause had left the ticker running.
    runFor(250ms);
    EXPECT_EQ(state().position, 5s);
}

// Setting the volume and muting change the state directly, with or without a working receiver. The
// level to return to is kept separately, so that muting does not lose it.
TEST_F(PlaybackSessionTest, VolumeAndMute) {
    setItems({item("a.mp4")});
    selectReceivers({makeReceiver(CastProtocolType::googleCast)});
    // Without a controller the state changes all the same.
    runUntilComplete(session().toggleMute());
    EXPECT_DOUBLE_EQ(state().volume, 0.0);
    runUntilComplete(session().toggleMute());
    EXPECT_DOUBLE_EQ(state().volume, 0.8);

    cast();
    struct Step {
        std::function<Task<void>(PlaybackSessionNotifier&)> run;
        double volume;
        // The level an unmute goes back to. It follows audible volumes only.
        double lastAudible;
    };
    // The steps build on each other in one session. 1.4 is clamped to 1.0 and -3 to 0.0, but the
    // zero does not replace 1.0 as the last audible level. 0.0005 is kept as the volume yet counts
    // as silent: the remembered level stays 0.6, and the next toggle unmutes to 0.6 instead of
    // muting.
    const std::vector<Step> steps{
        {[](auto& s) { return s.setVolume(1.4); }, 1.0, 1.0},
        {[](auto& s) { return s.setVolume(-3); }, 0.0, 1.0},
        {[](auto& s) { return s.setVolume(0.6); }, 0.6, 0.6},
        {[](auto& s) { return s.toggleMute(); }, 0.0, 0.6},
        {[](auto& s) { return s.toggleMute(); }, 0.6, 0.6},
        {[](auto& s) { return s.setVolume(0.0005); }, 0.0005, 0.6},
        {[](auto& s) { return s.toggleMute(); }, 0.6, 0.6},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        runUntilComplete(steps[i].run(session()));
        EXPECT_DOUBLE_EQ(state().volume, steps[i].volume) << i;
        EXPECT_DOUBLE_EQ(session().lastAudibleVolume(), steps[i].lastAudible) << i;
    }
    // The last step also reached the receiver, with the restored level and not just a mute flag.
    EXPECT_EQ(controller().calls.back(), "volume 0.600000");

    // A receiver that failing controls: the state still follows the user.
    controller().controlFailure = true;
    runUntilComplete(session().setVolume(0.3));
    EXPECT_DOUBLE_EQ(state().volume, 0.3);

    // Muted on the receiver from the start: unmute gives the default.
    restart();
    setItems({item("a.mp4")});
    selectReceivers({makeReceiver(CastProtocolType::googleCast)});
    cast();
    // The first volume this session hears from its receiver is zero, so there is no earlier
    // audible level from the receiver to restore.
    report(controller(), {.status = Status::playing, .volume = 0.0});
    EXPECT_DOUBLE_EQ(state().volume, 0.0);
    runUntilComplete(session().toggleMute());
    EXPECT_DOUBLE_EQ(state().volume, 0.8);
}

// A single button whose effect depends on the current status: it casts when nothing is active,
// pauses, resumes, or does nothing while the receiver is still getting ready.
TEST_F(PlaybackSessionTest, PlayPauseFollowsTheStatus) {
    setItems({item("a.mp4")});
    selectReceivers({makeReceiver(CastProtocolType::googleCast)});
    // Nothing cast yet: it casts the active entry.
    runUntilComplete(session().togglePlayPause());
    ASSERT_EQ(controller().requests.size(), 1u);
    settle();
    struct Step {
        Status status;
        std::vector<std::string> newCalls;
    };
    // Buffering and connecting expect no call at all: a toggle during startup must neither pause
    // the receiver nor start a second cast.
    const std::vector<Step> steps{
        {Status::buffering, {}},
        {Status::playing, {"pause"}},
        {Status::paused, {"play"}},
        {Status::connecting, {}},
    };
    for (const auto& step : steps) {
        report(controller(), {.status = step.status});
        const std::size_t before = controller().calls.size();
        runUntilComplete(session().togglePlayPause());
        // Only the calls made since the toggle are compared, because the list still holds those of
        // the steps before.
        const std::vector<std::string> added(controller().calls.begin() + before,
                                             controller().calls.end());
        EXPECT_EQ(added, step.newCalls) << toString(step.status);
    }
    // Failures are swallowed; the receiver's next report tells the truth.
    report(controller(), {.status = Status::playing});
    controller().controlFailure = true;
    runUntilComplete(session().togglePlayPause());
    // Unlike the volume, the status is not changed ahead of the receiver: the pause failed, so
    // playing stays.
    EXPECT_EQ(state().status, Status::playing);
    // After the end, play casts again.
    report(controller(), {.status = Status::finished});
    // Cleared so that the new cast starts with a receiver whose controls work again.
    controller().controlFailure = false;
    runUntilComplete(session().togglePlayPause());
    EXPECT_EQ(controller().requests.size(), 2u);
}

// Stopping ends the cast and what serves it: the conversion, the wakelock, the background service
// and the ticker. It leaves the connection open for the next cast.
TEST_F(PlaybackSessionTest, StopClearsTheCastButKeepsVolumeAndController) {
    setItems({item("b.mkv")});
    selectReceivers({makeReceiver(CastProtocolType::googleCast, "Salon")});
    // One rejection forces the compatibility recast, so that stop() has a fallback flag to clear.
    prepareController = [](FakeCastController& c) { c.loadFailures.push_back(rejection()); };
    cast();
    report(controller(),
           {.status = Status::playing, .position = 30s, .duration = 60s, .volume = 0.5});
    EXPECT_TRUE(state().isCompatibilityFallback);
    EXPECT_TRUE(wakelock()->isEnabled());
    EXPECT_EQ(background->calls.back(), "start Diffusion sur Salon");
    ASSERT_TRUE(pipeline()->currentSessionId());

    runUntilComplete(session().stop());
    // The whole snapshot is compared with the initial one. Position, duration, active media and
    // the fallback flag must all be back at their start values, and only the reported volume of
    // 0.5 survives.
    EXPECT_EQ(state(), kInitialCastSessionState.copyWith({.volume = 0.5}));
    EXPECT_EQ(controller().calls.back(), "stop");
    EXPECT_EQ(controller().count("disconnect"), 0);
    EXPECT_FALSE(pipeline()->currentSessionId());
    EXPECT_FALSE(wakelock()->isEnabled());
    EXPECT_EQ(background->calls.back(), "stop");
    EXPECT_FALSE(session().isPositionTickerRunning());
    settle();
    EXPECT_EQ(state().status, Status::idle);

    // The next cast reuses the connected controller, with a fallback chance of its own.
    cast();
    EXPECT_EQ(controllers.size(), 1u);
    EXPECT_EQ(controller().count("connect"), 1);
    // The stopped cast had used up its one recast. A value carried over would deny the new cast
    // its own.
    EXPECT_FALSE(session().fallbackAttempted());
}

// One controller serves repeated casts to the same receiver. Casting to another receiver, or
// removing the one in use, disconnects it.
TEST_F(PlaybackSessionTest, ControllersFollowTheReceiverInUse) {
    auto lounge = makeReceiver(CastProtocolType::googleCast, "Salon", 8009);
    auto kitchen = makeReceiver(CastProtocolType::dlna, "Cuisine", 1400);
    kitchen.isManual = true;
    setItems({item("a.mp4")});
    selectReceivers({lounge, kitchen});
    cast();
    // A second cast to the same receiver, which must not create another controller.
    cast();
    ASSERT_EQ(controllers.size(), 1u);

    discovery->selectReceiver(kitchen.id);
    cast();
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(controller(0).calls.back(), "disconnect");
    EXPECT_EQ(controller(1).receiver, kitchen);

    // Removing a receiver not in use changes nothing.
    runUntilComplete(session().disconnectIfReceiver(lounge.id));
    // The lounge was used earlier, but its controller has already been replaced. Matching on past
    // use would cut off the kitchen here.
    EXPECT_EQ(controller(1).count("disconnect"), 0);
    EXPECT_EQ(session().controllerReceiver(), kitchen);

    runUntilComplete(session().disconnectIfReceiver(kitchen.id));
    EXPECT_EQ(controller(1).calls.back(), "disconnect");
    // Playback is stopped before the connection is closed, so the removed receiver does not go on
    // playing.
    EXPECT_EQ(controller(1).count("stop"), 1);
    EXPECT_FALSE(session().controllerReceiver());
    EXPECT_EQ(state().status, Status::idle);
    cast();
    // In contrast to stop(), removal lets go of the controller, so even a cast to the same
    // receiver creates a third one.
    EXPECT_EQ(controllers.size(), 3u);
}

// Both families get a WebVTT address, and DLNA gets a second one for the same track as SubRip. The
// rest checks that the media response announces the caption address only to renderers that ask for
// it in the way their quirk row describes.
TEST_F(PlaybackSessionTest, ADlnaReceiverAlsoGetsTheSubtitleAsSubRipAndSamsungAsksAreAnswered) {
    for (const auto protocol : {CastProtocolType::dlna, CastProtocolType::googleCast}) {
        restart();
        const std::string family(toString(protocol));
        media.writeFile("a.srt", testing::kSampleSrt);
        MediaItem entry = item("a.mp4");
        entry.subtitleTracks = {MediaTrack{.id = "side",
                                           .type = MediaTrackType::subtitle,
                                           .label = "Français",
                                           .externalFilePath = media.join("a.srt")}};
        entry.selectedSubtitleTrackId = "side";
        setItems({entry});
        selectReceivers({makeReceiver(protocol)});
        cast();
        ASSERT_EQ(controller().requests.size(), 1u) << family;
        const CastMediaRequest& request = controller().requests[0];
        ASSERT_TRUE(request.subtitleUrl.has_value()) << family;
        EXPECT_TRUE(request.subtitleUrl->ends_with("/subtitles/side.vtt")) << family;
        if (protocol != CastProtocolType::dlna) {
            // The extra address has to be absent for the other family, not just empty.
            EXPECT_FALSE(request.captionUrl.has_value()) << family;
            continue;
        }
        ASSERT_TRUE(request.captionUrl.has_value());
        EXPECT_TRUE(request.captionUrl->ends_with("/subtitles/side.srt"));
        HttpClient client;
        // The SubRip served is the side file's cues again.
        const auto srt = runUntilComplete(client.get(*request.captionUrl, 5s));
        EXPECT_EQ(srt.status, 200);
        EXPECT_EQ(srt.header("Content-Type"), "text/srt; charset=utf-8");
        // Byte for byte the same text as the side file, so cue numbers, times and line endings all
        // have to survive the conversion.
        EXPECT_EQ(srt.body, testing::kSampleSrt);
        // The caption header comes from the quirk row of the asking renderer, known by a
        // request header of its own or by its User-Agent.
        const std::vector<std::pair<HttpHeaders, bool>> asks{
            {{{"getCaptionInfo.sec", "1"}, {"getcontentFeatures.dlna.org", "1"}}, true},
            {{{"getCaptionInfo.sec", "0"}}, false},
            {{{"User-Agent", "SEC_HHP_[TV] Living Room/1.0 DLNADOC/1.50"}}, true},
            {{}, false}};
        // Of the four requests, the header with value 1 and the Samsung User-Agent get the caption
        // address. A value of 0 does not count as asking, and neither does a request without
        // headers.
        for (const auto& [headers, named] : asks) {
            HttpRequest get;
            get.url = request.url;
            get.headers = headers;
            const auto media = runUntilComplete(client.send(get));
            EXPECT_EQ(media.status, 200);
            // Compares optionals: a request that did not ask must get no caption header at all, so
            // an empty one would fail too.
            EXPECT_EQ(media.header("CaptionInfo.sec"),
                      named ? request.captionUrl : std::optional<std::string>())
                << (headers.empty() ? "none" : headers[0].second);
            // Expected on every response, including those to requests that did not ask for the
            // content features.
            EXPECT_TRUE(media.header("contentFeatures.dlna.org").has_value());
        }
    }
}

// A subtitle that cannot be read costs the viewer only the subtitle. The load still goes out,
// without a subtitle address or label, and no error is shown.
TEST_F(PlaybackSessionTest, SideSubtitlesNeverBlockTheCast) {
    struct Case {
        const char* name;
        // Called after restart(), so it can write files and set up the backend of the round in
        // which its track is cast.
        std::function<MediaTrack(PlaybackSessionTest&)> track;
        bool offered;
    };
    const std::vector<Case> cases{
        {"side file",
         [](auto& t) {
             t.media.writeFile("a.srt", testing::kSampleSrt);
             return MediaTrack{.id = "side",
                               .type = MediaTrackType::subtitle,
                               .label = "Français",
                               .externalFilePath = t.media.join("a.srt")};
         },
         true},
        {"embedded track",
         [](auto&) {
             return MediaTrack{.id = "sub_2",
                               .type = MediaTrackType::subtitle,
                               .label = "Anglais",
                               .streamIndex = 2};
         },
         true},
        {"side file deleted",
         [](auto& t) {
             // This file is never written, so the track points at a path that does not exist.
             return MediaTrack{.id = "side",
                               .type = MediaTrackType::subtitle,
                               .label = "Français",
                               .externalFilePath = t.media.join("gone.srt")};
         },
         false},
        {"side file too large to read",
         [](auto& t) {
             const std::string path = t.media.join("huge.srt");
             t.media.writeFile("huge.srt", "");
             // Grows the empty file to 17 MiB without writing any data, which keeps the row fast
             // while the size check sees a file above the limit.
             EXPECT_EQ(truncate(path.c_str(), 17 * 1024 * 1024), 0);
             return MediaTrack{.id = "side",
                               .type = MediaTrackType::subtitle,
                               .label = "Français",
                               .externalFilePath = path};
         },
         false},
        {"embedded track unreadable",
         [](auto& t) {
             t.backend->extractionFails = true;
             return MediaTrack{.id = "sub_2",
                               .type = MediaTrackType::subtitle,
                               .label = "Anglais",
                               .streamIndex = 2};
         },
         false},
    };
    for (const auto& c : cases) {
        restart();
        MediaItem entry = item("a.mp4");
        const MediaTrack track = c.track(*this);
        entry.subtitleTracks = {track};
        entry.selectedSubtitleTrackId = track.id;
        setItems({entry});
        selectReceivers({makeReceiver(CastProtocolType::googleCast)});
        cast();
        // The load is expected in every row, including those whose subtitle fails.
        ASSERT_EQ(controller().requests.size(), 1u) << c.name;
        const auto& request = controller().requests[0];
        // Address and label come and go together; a label without an address would offer a track
        // that cannot be loaded.
        EXPECT_EQ(request.subtitleUrl.has_value(), c.offered) << c.name;
        EXPECT_EQ(request.subtitleLabel.has_value(), c.offered) << c.name;
        EXPECT_NE(state().status, Status::error) << c.name;
        if (c.offered) {
            EXPECT_EQ(request.subtitleLabel, track.label) << c.name;
            HttpClient client;
            const auto response = runUntilComplete(client.get(*request.subtitleUrl, 5s));
            EXPECT_EQ(response.status, 200) << c.name;
            // Both the SubRip side file and the embedded track are served as WebVTT, which always
            // begins with this word.
            EXPECT_EQ(response.body.rfind("WEBVTT", 0), 0u) << c.name;
        }
    }
}

// The wakelock and the background service react to the session's state, so they follow what the
// receiver reports and need no call from the user. An error releases them just as a stop does.
TEST_F(PlaybackSessionTest, TheKeepAwakeAndBackgroundServiceFollowTheSnapshots) {
    setItems({item("a.mp4")});
    selectReceivers({makeReceiver(CastProtocolType::airPlay, "Chambre", 7000)});
    cast();
    report(controller(), {.status = Status::playing});
    // The wakelock may switch a little after the state does, so it is waited for instead of being
    // read at once.
    EXPECT_TRUE(waitFor([&] { return wakelock()->isEnabled(); }));
    EXPECT_EQ(background->calls.back(), "start Diffusion sur Chambre");
    report(controller(), {.status = Status::error, .errorCode = CastErrorCode::tvUnreachable});
    EXPECT_TRUE(waitFor([&] { return !wakelock()->isEnabled(); }));
    EXPECT_EQ(background->calls.back(), "stop");
}

// Takes the session down while a cast is playing and then looks at what is left of it. Copies of
// the controller and session pointers keep both objects alive for that.
TEST_F(PlaybackSessionTest, TeardownDisconnectsTheControllerAndStopsTheTimers) {
    timings.positionTick = 50ms;
    setItems({item("a.mp4")});
    selectReceivers({makeReceiver(CastProtocolType::googleCast)});
    cast();
    report(controller(), {.status = Status::playing});
    ASSERT_TRUE(session().isPositionTickerRunning());
    auto kept = controllers[0];
    // With this copy the session outlives the registry. The timers must therefore be stopped by
    // the teardown itself, as the destructor has not run yet.
    auto held = sessionPtr;
    // The conversion is purged while the registry still exists, since the pipeline cannot be
    // relied on after the reset below.
    runUntilComplete(pipeline()->stopAndPurge());
    historySubscription.cancel();
    sessionPtr.reset();
    registry.reset();
    EXPECT_EQ(kept->calls.back(), "disconnect");
    EXPECT_FALSE(held->isPositionTickerRunning());
    EXPECT_FALSE(held->isWatchdogArmed());
    // The closed subscription hears nothing more.
    kept->emit({.status = Status::paused});
    drainPendingEvents(50ms);
    // Still the last state from before the teardown: the paused report was not applied.
    EXPECT_EQ(held->state().status, Status::playing);
}

}  // namespace
}  // namespace pelora
