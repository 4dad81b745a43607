/*
 * Runs the HLS pipeline manager end to end: sessions are started through it, their URLs are
 * fetched with an HTTP client or ffprobe, and playlists, segments, log lines, child processes and
 * leftover directories are compared with what a session should give. A fixture holds one server,
 * one storage root and one manager, while free functions build plans, media files and shell
 * scripts that take FFmpeg's place. Asynchronous calls return tasks, and waiting on them turns the
 * main loop that also serves the requests, so a wait that blocked the thread would starve the
 * server. Tests finish by stopping the manager before the server.
 */
#include "features/streaming_engine/application/hls_pipeline_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "core/async/timer.h"
#include "core/network/http_client.h"
#include "core/registry/registry.h"
#include "core/storage/file_tree.h"
#include "features/cast_protocols/domain/cast_exception.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "features/streaming_engine/data/child_process.h"
#include "features/streaming_engine/data/desktop_ffmpeg_backend.h"
#include "features/streaming_engine/test_media.h"
#include "support/fake_media_backend.h"
#include "support/ffmpeg_children.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;

// Copies both streams, so no encoder takes part and a failed remux has no software encoder to fall
// back to.
StreamingPlan remuxPlan() {
    return StreamingPlan{.mode = StreamingMode::remux, .copyVideo = true, .copyAudio = true};
}

// The encoder defaults to the software one; tests of the hardware fallback pass nvenc instead,
// which gives the manager something to fall back from.
StreamingPlan transcodePlan(HwAccelerator encoder = HwAccelerator::softwareFallback) {
    return StreamingPlan{.mode = StreamingMode::transcode,
                         .copyVideo = false,
                         .copyAudio = false,
                         .hwAccelerator = encoder};
}

// The mode is changed after the text is written; without the execute bits the script could not be
// started as a program.
void writeScript(const std::string& path, const std::string& body) {
    testing::writeText(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// The real FFmpeg and ffprobe in `bin`, FFmpeg behind a shell `case` on its arguments.
void writeFfmpegWrapper(const ScratchDir& bin, const std::string& cases) {
    // The shell joins all arguments into one string for the `case`, so a pattern matches anywhere
    // on the command line. A branch that does not exit falls through to the real FFmpeg, which
    // gets its arguments one by one and unchanged, spaces included.
    writeScript(bin.join("ffmpeg"),
                "case \"$*\" in\n" + cases + "esac\nexec /usr/bin/ffmpeg \"$@\"\n");
    // `exec` replaces the shell, so the process id the backend knows becomes ffprobe's own and a
    // signal sent to it reaches the program directly.
    writeScript(bin.join("ffprobe"), "exec /usr/bin/ffprobe \"$@\"\n");
}

// FFmpeg as a machine without the GPU has it: nvenc is listed, but fails at once.
void writeFfmpegWithoutGpu(const ScratchDir& bin) {
    // Command lines that name h264_nvenc fail, while a retry with libx264 misses the pattern and
    // reaches the real program. Two lines go to standard error because callers expect the last
    // one, "Conversion failed!", to be reported.
    writeFfmpegWrapper(bin,
                       "  *h264_nvenc*) echo 'Cannot load libcuda.so.1' >&2; echo 'Conversion "
                       "failed!' >&2; exit 1 ;;\n");
}

struct ProbeOverHttp {
    int exitCode;
    std::string codecs;  // one per line
};

// Runs on the loop, so the server in this process can answer meanwhile.
ProbeOverHttp probeUrl(const std::string& url) {
    // A probe that outlasts the 30 seconds raises TimeoutError, so a stream that never answers
    // fails the test instead of hanging it.
    const auto result = runUntilComplete(ChildProcess::run(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", url},
        30s));
    // MPEG-TS lists its streams twice, under its program and on their own.
    const std::string& out = result.standardOutput;
    // A blank line separates the blocks, and the text after the last one is kept:
    // "h264\naac\n\nh264\naac\n" gives "h264\naac\n". Output without a blank line is returned
    // whole.
    const auto lastBlock = out.rfind("\n\n");
    return {result.exitCode, lastBlock == std::string::npos ? out : out.substr(lastBlock + 2)};
}

// Ten minutes of a small picture and a tone, a keyframe every 2.5 seconds.
std::string makeTenMinuteMkv(const std::string& path) {
    // At 10 frames a second, a group of 25 frames puts keyframes 25 / 10 = 2.5 seconds apart. The
    // spacing matters to the remux tests, since copied video can be cut at keyframes alone.
    testing::ffmpeg({"-f",       "lavfi",   "-i",        testing::lavfiVideo(600, "160x120", 10),
                     "-f",       "lavfi",   "-i",        testing::lavfiTone(600),
                     "-c:v",     "libx264", "-preset",   "ultrafast",
                     "-pix_fmt", "yuv420p", "-g",        "25",
                     "-c:a",     "aac",     "-shortest", path});
    return path;
}

// When the first video frame of an MPEG-TS body is shown, in seconds.
double videoStartOf(const std::string& body, const ScratchDir& scratch) {
    // Each call overwrites the same file, so the result must be taken before the next body is
    // measured, as the callers do. A body that ffprobe rejects gives -1.
    const std::string file = scratch.join("fetched.ts");
    testing::writeText(file, body);
    const auto result =
        testing::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "stream=start_time", "-of", "csv=p=0", file});
    return result.exitCode == 0 ? std::stod(result.standardOutput) : -1;
}

// The playlist's segment durations added up.
double listedSeconds(const std::string& playlist) {
    double total = 0;
    // The tag is 8 characters long, so the number starts at `at + 8`, and std::stod stops at the
    // comma behind it: "#EXTINF:4.000000," adds 4. The search resumes one character further on,
    // which finds the next tag rather than the same one.
    for (size_t at = playlist.find("#EXTINF:"); at != std::string::npos;
         at = playlist.find("#EXTINF:", at + 1)) {
        total += std::stod(playlist.substr(at + 8));
    }
    return total;
}

// A real server on loopback, private temporary storage and a backend of choice.
class PipelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The resolver reports no network interface, so the server's URLs use the loopback address
        // that the first test checks for.
        server_ = std::make_shared<LocalHttpServer>(
            std::make_shared<LocalIpResolver>([] { return std::vector<NetworkInterface>{}; }),
            LocalHttpServerOptions{.preferredPort = 0});
        // A fatal failure here keeps the test body from running: without a running server a
        // session start fails with localNetworkUnavailable, which would hide the real cause.
        ASSERT_TRUE(runUntilComplete(server_->start()).isRunning);
        storage_ = std::make_shared<TempStorageManager>(temp_.path());
    }
    void TearDown() override {
        // The manager goes first, as its children and session files depend on nothing that is
        // stopped later; it is null when a test ended before making one. The last drain lets
        // callbacks already queued run while the fixture's members still exist.
        if (manager_) {
            runUntilComplete(manager_->stopAndPurge());
        }
        runUntilComplete(server_->stop());
        drainPendingEvents();
    }

    // Without a backend the real FFmpeg of the machine is used. The fixture keeps its own
    // reference so that TearDown can purge; a second call in one test would replace it and leave
    // the first manager out of that purge.
    std::shared_ptr<HlsPipelineManager> makeManager(std::shared_ptr<MediaBackend> backend = nullptr,
                                                    HlsPipelineTimings timings = {}) {
        if (!backend) {
            backend = std::make_shared<DesktopFfmpegBackend>(FfmpegSearchLocations{});
        }
        manager_ = std::make_shared<HlsPipelineManager>(backend, server_, storage_, timings);
        return manager_;
    }
    // Every other place to look is emptied, so a program missing from `bin` counts as missing even
    // on a machine that has FFmpeg installed. The 300 ms grace keeps the stop of a stubborn script
    // short.
    std::shared_ptr<DesktopFfmpegBackend> backendIn(const ScratchDir& bin) {
        return std::make_shared<DesktopFfmpegBackend>(
            FfmpegSearchLocations{.bundledDirectory = bin.path(),
                                  .systemDirectories = {},
                                  .whichSearchPath = "/nonexistent"},
            DesktopFfmpegTimings{.probeLimit = 10000ms,
                                 .queryLimit = 5000ms,
                                 .extractionLimit = 25000ms,
                                 .stopGrace = 300ms});
    }

    std::string root() const { return storage_->ensureRoot(); }
    std::vector<std::string> rootEntries() const { return runUntilComplete(listDirectory(root())); }
    // Needs a current session, because the optional id is dereferenced without a check.
    std::string sessionDirectory() const { return root() + "/" + *manager_->currentSessionId(); }

    // Returns the CastException a task ends with, so callers can compare its code and message. An
    // exception of another type passes through and fails the test. When nothing is thrown the
    // failure is recorded and a substitute with unknownPlaybackError is returned, which lets the
    // caller's remaining checks run.
    template <typename T>
    CastException expectCastFailure(Task<T> task) {
        try {
            runUntilComplete(std::move(task));
        } catch (const CastException& e) {
            return e;
        }
        ADD_FAILURE() << "no CastException";
        return CastException(CastErrorCode::unknownPlaybackError, "");
    }

    // Members are destroyed in reverse order, so the manager, storage and server let go of their
    // files before the two directory objects are destroyed.
    ScratchDir temp_;
    ScratchDir media_;
    std::shared_ptr<LocalHttpServer> server_;
    std::shared_ptr<TempStorageManager> storage_;
    std::shared_ptr<HlsPipelineManager> manager_;
};

// One manager runs the cases in turn without a stop in between, so each start after the first also
// has to replace the session before it.
TEST_F(PipelineTest, ServesHlsThatARealClientReads) {
    struct Case {
        const char* name;
        std::string input;
        StreamingPlan plan;
        std::string codecs;
    };
    // The remux rows start from codecs that are copied as they are, while VP9 and Opus must come
    // out as H.264 and AAC. The silent file expects a single codec line: a missing audio track
    // must not make the conversion fail.
    const std::vector<Case> cases{
        {"remux", testing::makeH264AacMp4(media_.join("a.mp4"), 5), remuxPlan(), "h264\naac\n"},
        {"transcode", testing::makeVp9OpusWebm(media_.join("c.webm"), 5), transcodePlan(),
         "h264\naac\n"},
        {"no audio", testing::makeSilentMp4(media_.join("g.mp4"), 5), remuxPlan(), "h264\n"},
    };
    auto manager = makeManager();
    for (const auto& c : cases) {
        const std::string url = runUntilComplete(manager->startHlsSession(c.input, c.plan));
        const std::string id = *manager->currentSessionId();
        EXPECT_EQ(id.size(), 8u);
        EXPECT_EQ(url, *server_->baseUrl() + "/hls/" + id + "/index.m3u8") << c.name;
        // Finding the prefix at position 0, with the search limited to that position, is a "starts
        // with" test.
        EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u);
        // Ready means the playlist lists a segment.
        HttpClient client;
        const auto playlist = runUntilComplete(client.get(url, 5s)).body;
        EXPECT_NE(playlist.find("seg_00000.ts"), std::string::npos) << c.name;
        // The segment is probed on its own as well as through the playlist, which shows that it
        // carries the headers a client needs to start from it.
        const auto segment = probeUrl(*server_->baseUrl() + "/hls/" + id + "/seg_00000.ts");
        EXPECT_EQ(segment.exitCode, 0) << c.name;
        EXPECT_EQ(segment.codecs, c.codecs) << c.name;
        EXPECT_EQ(probeUrl(url).codecs, c.codecs) << c.name;
        // One session at a time: the previous one is gone.
        EXPECT_EQ(rootEntries(), std::vector<std::string>{id}) << c.name;
    }
    runUntilComplete(manager->stopAndPurge());
    EXPECT_TRUE(rootEntries().empty());
    EXPECT_FALSE(manager->backend()->isProcessRunning());
}

// Follows one viewer through a start, a jump to 80 % and a jump back, first with a transcode and
// then with a remux, and checks that each segment carries the time the playlist promised for it.
TEST_F(PipelineTest, ACompletePlaylistServesAFarSegmentAtOnceAndRestartsTheConversionOnce) {
    const auto input = makeTenMinuteMkv(media_.join("ten.mkv"));
    // Short runs, so that even a fast remux is far from 80 % when the seek comes.
    HlsPipelineTimings timings;
    // The length counts segments: a run covers ten of them and then ends, far short of the segment
    // at 480 seconds.
    timings.vod.runLength = 10;
    auto manager = makeManager(nullptr, timings);
    HttpClient client(HttpClient::Options{.maxBodyBytes = 64 * 1024 * 1024});
    for (const auto& [name, plan] :
         {std::pair{"transcode", transcodePlan()}, std::pair{"remux", remuxPlan()}}) {
        const std::string url = runUntilComplete(manager->startHlsSession(input, plan));
        // Keeps everything up to and including the last slash, so ".../index.m3u8" becomes the
        // directory to which segment names are added.
        const std::string base = url.substr(0, url.rfind('/') + 1);
        auto vod = manager->currentVodSession();
        // The layout is read through this pointer below, so a session without one has to end the
        // test here.
        ASSERT_TRUE(vod) << name;
        // The whole ten minutes are listed while the conversion has barely begun.
        const auto playlist = runUntilComplete(client.get(url, 5s));
        EXPECT_EQ(playlist.header("Content-Type"), "application/vnd.apple.mpegurl") << name;
        EXPECT_NE(playlist.body.find("#EXT-X-PLAYLIST-TYPE:VOD"), std::string::npos) << name;
        EXPECT_NE(playlist.body.find("#EXT-X-ENDLIST"), std::string::npos) << name;
        EXPECT_NEAR(listedSeconds(playlist.body), 600, 0.1) << name;
        // The first segment's first frame may come a little late: times are taken
        // from the second one's.
        const auto second = runUntilComplete(client.get(base + "seg_00001.ts", 20s));
        ASSERT_EQ(second.status, 200) << name;
        // Timestamps in MPEG-TS need not begin at zero, so the offset is measured once and
        // subtracted afterwards. If the second segment is shown at 6.4 s and the layout starts it
        // at 5 s, the origin is 1.4 s, and a far segment shown at 481.4 s counts as 480 s.
        const double origin = videoStartOf(second.body, media_) -
                              std::chrono::duration<double>(vod->layout().start(1)).count();

        // A seek to 80 %: two requests for the same far segment start one conversion.
        const int far = vod->layout().indexAt(std::chrono::seconds(480));
        const std::string farUrl = base + HlsSegmentLayout::fileName(far);
        // The closing space keeps one number from matching the start of a longer one: "segment 12
        // " is not found in "segment 120 ".
        const std::string farRun = "depuis le segment " + std::to_string(far) + " ";
        // Capturing starts here, after the session's first run, so the lines counted below belong
        // to the seek.
        testing::LogCapture logs;
        // Both requests are issued before either is awaited, so they overlap; awaiting the first
        // at once would let the second find a finished file.
        auto one = client.get(farUrl, 20s);
        auto two = client.get(farUrl, 20s);
        const auto farSegment = runUntilComplete(std::move(one));
        EXPECT_EQ(runUntilComplete(std::move(two)).status, 200) << name;
        ASSERT_EQ(farSegment.status, 200) << name;
        // Zero matches would mean the segment did not come from a run started for it, and two that
        // the second request restarted the conversion.
        EXPECT_EQ(std::count_if(logs.lines().begin(), logs.lines().end(),
                                [&](const std::string& line) {
                                    return line.find(farRun) != std::string::npos;
                                }),
                  1)
            << name;
        const double expected = std::chrono::duration<double>(vod->layout().start(far)).count();
        EXPECT_NEAR(videoStartOf(farSegment.body, media_) - origin, expected, 0.15) << name;

        // And back to the start.
        const auto again = runUntilComplete(client.get(base + "seg_00000.ts", 20s));
        ASSERT_EQ(again.status, 200) << name;
        EXPECT_NEAR(videoStartOf(again.body, media_) - origin, 0, 0.25) << name;
        // The name is well formed but its number lies past the end of the layout, so the answer
        // must be a 404 within 5 seconds rather than a wait for a conversion.
        EXPECT_EQ(runUntilComplete(client.get(base + "seg_99999.ts", 5s)).status, 404) << name;
        // At most one, not exactly one, because a short run may already have ended.
        EXPECT_LE(testing::runningFfmpegChildren(), 1) << name;
    }
    runUntilComplete(manager->stopAndPurge());
    EXPECT_TRUE(rootEntries().empty());
    EXPECT_EQ(testing::runningFfmpegChildren(), 0);
}

// FFmpeg may write every file of a run and still fail (a write error at the very end):
// the run's last segment may be cut short, so it is made again rather than served.
TEST_F(PipelineTest, ALastSegmentOfAFailedRunIsConvertedAgain) {
    // The wrapper's marker file sits beside the script, so the failure happens once in each test.
    // FFmpeg is run there without `exec`: the shell has to survive it to turn a finished
    // conversion into exit code 1. Later segment runs find the marker and reach the real program.
    ScratchDir bin;
    // The first segment run converts, then reports a failure.
    writeFfmpegWrapper(bin,
                       "  *'-f segment'*) if [ ! -e \"$0.failed\" ]; then touch \"$0.failed\"; "
                       "/usr/bin/ffmpeg \"$@\"; exit 1; fi ;;\n");
    const auto input = makeTenMinuteMkv(media_.join("ten.mkv"));
    HlsPipelineTimings timings;
    // The first run covers segments 0, 1 and 2, which makes 2 the doubtful one.
    timings.vod.runLength = 3;
    auto manager = makeManager(backendIn(bin), timings);
    testing::LogCapture logs;
    const std::string url = runUntilComplete(manager->startHlsSession(input, remuxPlan()));
    const std::string base = url.substr(0, url.rfind('/') + 1);
    ASSERT_TRUE(manager->currentVodSession());
    // The exit is noticed on the main loop some time after the files are written, so the test
    // waits for its log line; asking for segments earlier would race with the failure.
    ASSERT_TRUE(runUntil([&] { return logs.contains("Processus FFmpeg terminé (code=1)"); }));

    HttpClient client(HttpClient::Options{.maxBodyBytes = 64 * 1024 * 1024});
    // Segment 1 is followed by another one in the same run, so the late failure cannot have cut it
    // short and it may be served as it is.
    EXPECT_EQ(runUntilComplete(client.get(base + "seg_00001.ts", 20s)).status, 200);
    // Shows that no run has begun at segment 2 so far, so the same text found further down must
    // come from the request for that segment.
    EXPECT_FALSE(logs.contains("depuis le segment 2 ")) << "segment 1 was complete";
    const auto last = runUntilComplete(client.get(base + "seg_00002.ts", 20s));
    EXPECT_EQ(last.status, 200);
    EXPECT_TRUE(logs.contains("depuis le segment 2 "));
    runUntilComplete(manager->stopAndPurge());
    EXPECT_EQ(testing::runningFfmpegChildren(), 0);
}

// Overlapping requests compete for a single conversion here; the child count is checked after each
// of them, not just at the end.
TEST_F(PipelineTest, ASeekStormLeavesOneConversionAndAStopLeavesNothing) {
    const auto input = makeTenMinuteMkv(media_.join("ten.mkv"));
    auto manager = makeManager();
    const std::string url = runUntilComplete(manager->startHlsSession(input, transcodePlan()));
    const std::string base = url.substr(0, url.rfind('/') + 1);
    // Twenty seeks in two seconds, each to somewhere else; nobody waits for the answers.
    // A client each, as a client's own connections to one host are few.
    std::vector<std::unique_ptr<HttpClient>> clients;
    std::vector<Task<HttpResponse>> requests;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(
            std::make_unique<HttpClient>(HttpClient::Options{.maxBodyBytes = 64 * 1024 * 1024}));
        // The numbers run 3, 10, 17 and so on up to 7 * 19 + 3 = 136, so each request lies seven
        // segments past the one before.
        requests.push_back(clients.back()->get(base + HlsSegmentLayout::fileName(7 * i + 3), 30s));
        // Turning the loop lets the server take in the request and replace the running FFmpeg
        // before the children are counted.
        runUntilComplete(delay(100ms));
        EXPECT_LE(testing::runningFfmpegChildren(), 1);
    }
    // The latest one is served; the ones it overtook are told to ask again.
    EXPECT_EQ(runUntilComplete(std::move(requests.back())).status, 200);
    // The last task has been moved from, so it must leave the list before the others are awaited.
    requests.pop_back();
    for (auto& request : requests) {
        const int status = runUntilComplete(std::move(request)).status;
        EXPECT_TRUE(status == 200 || status == 503) << status;
    }
    // The run for the latest seek is still converting, so here the count is exactly one; it gives
    // the stop below something to end.
    EXPECT_EQ(testing::runningFfmpegChildren(), 1);
    runUntilComplete(manager->stopAndPurge());
    EXPECT_EQ(testing::runningFfmpegChildren(), 0);
    EXPECT_TRUE(rootEntries().empty());
}

TEST_F(PipelineTest, ServesALiveMpegTsStreamThatARealClientReads) {
    const auto input = testing::makeH264Ac3Mkv(media_.join("b.mkv"), 4);
    // Starts from a transcode plan and switches the video back to copying, so that the audio alone
    // is converted.
    StreamingPlan plan = transcodePlan();
    plan.copyVideo = true;  // AC-3 to AAC only
    auto manager = makeManager();
    const std::string url = runUntilComplete(manager->startLiveTsSession(input, plan));
    const std::string id = *manager->currentSessionId();
    EXPECT_EQ(url, *server_->baseUrl() + "/stream/" + id + "/video.ts");
    // The session directory exists but holds nothing without burn-in.
    EXPECT_TRUE(runUntilComplete(listDirectory(sessionDirectory())).empty());
    const auto probed = probeUrl(url);
    EXPECT_EQ(probed.exitCode, 0);
    EXPECT_EQ(probed.codecs, "h264\naac\n");

    runUntilComplete(manager->stopAndPurge());
    EXPECT_TRUE(rootEntries().empty());
    HttpClient client;
    // The server is still running, so the 404 shows that the route went away together with its
    // session.
    EXPECT_EQ(runUntilComplete(client.get(url, 5s)).status, 404);
}

// Runs the same failure through HLS and through the live stream, which log different texts but
// must end alike: one session, playable with libx264.
TEST_F(PipelineTest, RetriesOnceWithTheSoftwareEncoderWhenTheHardwareOneFails) {
    ScratchDir bin;
    writeFfmpegWithoutGpu(bin);
    const auto input = testing::makeVp9OpusWebm(media_.join("c.webm"), 3);
    auto manager = makeManager(backendIn(bin));
    for (const bool live : {false, true}) {
        testing::LogCapture logs;
        const auto url = runUntilComplete(
            live ? manager->startLiveTsSession(input, transcodePlan(HwAccelerator::nvenc))
                 : manager->startHlsSession(input, transcodePlan(HwAccelerator::nvenc)));
        const std::string id = *manager->currentSessionId();
        EXPECT_NE(url.find(id), std::string::npos);
        // The failed hardware attempt must leave no directory of its own behind, and the id in the
        // URL must be that of the surviving one.
        EXPECT_EQ(rootEntries(), std::vector<std::string>{id});
        // The text in brackets is the last line the wrapper wrote to standard error, so this also
        // checks that the reason for the fallback is passed on.
        const std::string expected = std::string(live ? "Échec MPEG-TS avec " : "Échec avec ") +
                                     "NVENC (NVIDIA) (Conversion failed!), repli vers libx264…";
        EXPECT_TRUE(logs.contains(expected)) << expected;
        EXPECT_EQ(probeUrl(url).codecs, "h264\naac\n");
    }
}

TEST_F(PipelineTest, FailsWithFfmpegsLastErrorLineAndCleansUp) {
    ScratchDir bin;
    writeFfmpegWithoutGpu(bin);
    const auto input = testing::makeVp9OpusWebm(media_.join("c.webm"), 2);
    auto manager = makeManager(backendIn(bin));
    // An empty `message` means that the text depends on the FFmpeg in use; it is then compared
    // with what the backend kept as its last error.
    struct Case {
        const char* name;
        bool live;
        std::string input;
        StreamingPlan plan;
        std::string message;
    };
    const std::vector<Case> cases{
        {"remux of a missing file is not retried", false, media_.join("missing.mkv"), remuxPlan(),
         media_.join("missing.mkv") + ": No such file or directory"},
        {"live remux of a missing file", true, media_.join("missing.mkv"), remuxPlan(),
         media_.join("missing.mkv") + ": No such file or directory"},
        {"a burn-in file that vanished, with the software encoder: no retry", false, input,
         [] {
             // The encoder is already the software one, so a failure caused by the subtitle file
             // has nothing left to be retried with.
             auto plan = transcodePlan(HwAccelerator::softwareFallback);
             plan.burnInSubtitlePath = "/nonexistent/gone.srt";
             return plan;
         }(),
         ""},
    };
    for (const auto& c : cases) {
        testing::LogCapture logs;
        const auto failure = expectCastFailure(c.live ? manager->startLiveTsSession(c.input, c.plan)
                                                      : manager->startHlsSession(c.input, c.plan));
        EXPECT_EQ(failure.code(), CastErrorCode::videoPreparationFailed) << c.name;
        // The last line FFmpeg wrote, unchanged.
        EXPECT_EQ(failure.message(), c.message.empty()
                                         ? manager->backend()->lastProcessError().value_or("-")
                                         : c.message)
            << c.name;
        // Checked in every row: a fallback here would repeat a failure that no other encoder can
        // cure.
        EXPECT_FALSE(logs.contains("repli vers")) << c.name;
        EXPECT_TRUE(rootEntries().empty()) << c.name;
        EXPECT_FALSE(manager->currentSessionId().has_value());
    }
}

TEST_F(PipelineTest, ReadinessTimeOutsEndTheSession) {
    ScratchDir bin;
    // Starts, says nothing and never writes a byte.
    writeScript(bin.join("ffmpeg"), "exec sleep 30\n");
    HlsPipelineTimings timings;
    // With a poll each 50 ms, the 300 ms limit leaves room for about six looks at the playlist.
    // The live stream has a limit of its own, `readyWait`, so both are shortened.
    timings.manifestWait = 300ms;
    timings.pollInterval = 50ms;
    timings.bridge.readyWait = 300ms;
    auto manager = makeManager(backendIn(bin), timings);
    // The file need not exist, as the script ignores its arguments.
    const auto input = media_.join("in.mkv");

    auto hls = expectCastFailure(manager->startHlsSession(input, remuxPlan()));
    EXPECT_EQ(hls.message(), "HLS manifest generation timed out");
    auto live = expectCastFailure(manager->startLiveTsSession(input, remuxPlan()));
    EXPECT_EQ(live.message(), "MPEG-TS stream startup timed out");
    EXPECT_EQ(live.code(), CastErrorCode::videoPreparationFailed);
    // The script would sleep for 30 seconds, so an idle backend shows that the timeout stopped it
    // instead of leaving it to run out.
    EXPECT_FALSE(manager->backend()->isProcessRunning());
    EXPECT_TRUE(rootEntries().empty());
}

// The backend's StateError has to reach the caller as it is, not wrapped in a CastException as a
// failed conversion is.
TEST_F(PipelineTest, AMissingFfmpegFailsUnchangedAndTheNextStopPurges) {
    ScratchDir emptyBin;
    auto manager = makeManager(backendIn(emptyBin));
    try {
        runUntilComplete(manager->startHlsSession(media_.join("in.mkv"), remuxPlan()));
        ADD_FAILURE() << "started without ffmpeg";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "FFmpeg est introuvable sur cet ordinateur.");
    }
    // This failure leaves the session directory in place, unlike a failed conversion; the next
    // stop is what removes it.
    EXPECT_EQ(rootEntries().size(), 1u);
    runUntilComplete(manager->stopAndPurge());
    EXPECT_TRUE(rootEntries().empty());
}

TEST_F(PipelineTest, WithoutARunningServerGivesNoUrlAndCleansUp) {
    const auto input = testing::makeH264AacMp4(media_.join("a.mp4"), 2);
    auto manager = makeManager();
    // The server was started by SetUp and is stopped before any session exists, so each start
    // finds no base URL. TearDown stops it once more.
    runUntilComplete(server_->stop());
    auto hls = expectCastFailure(manager->startHlsSession(input, remuxPlan()));
    EXPECT_EQ(hls.code(), CastErrorCode::localNetworkUnavailable);
    EXPECT_EQ(hls.message(), "Local HTTP server unavailable for HLS");
    auto live = expectCastFailure(manager->startLiveTsSession(input, remuxPlan()));
    EXPECT_EQ(live.message(), "Local HTTP server unavailable for MPEG-TS");
    EXPECT_TRUE(rootEntries().empty());
    EXPECT_FALSE(manager->backend()->isProcessRunning());
}

TEST_F(PipelineTest, PreparesBurnInSubtitlesInsideTheSessionDirectory) {
    const auto input = testing::makeMultiTrackMkv(media_.join("e.mkv"), media_.join("side.srt"), 2);
    // The name mixes a quote, double quotes, brackets, a comma, spaces and an upper-case
    // extension. Whatever it is called, the copy in the session directory is named burn.srt.
    const std::string oddName = media_.join("it's a \"test\" [1], x.SRT");
    testing::writeText(oddName, testing::kSampleSrt);
    struct Case {
        const char* name;
        StreamingPlan plan;
    };
    StreamingPlan sideFile = transcodePlan();
    sideFile.burnInSubtitlePath = oddName;
    StreamingPlan embedded = transcodePlan();
    // In this file stream 0 is the video, 1 to 3 are audio and 4 is the subtitle track.
    embedded.burnInSubtitleStreamIndex = 4;
    auto manager = makeManager();
    for (const auto& c : {Case{"side file", sideFile}, Case{"embedded", embedded}}) {
        runUntilComplete(manager->startHlsSession(input, c.plan));
        const std::string copy = sessionDirectory() + "/burn.srt";
        EXPECT_NE(testing::readText(copy).find("Au revoir"), std::string::npos) << c.name;
    }
    // An embedded stream that cannot be extracted: the session runs without subtitles.
    embedded.burnInSubtitleStreamIndex = 1;
    // Stream 1 is an audio track, which cannot be written as subtitles. The start must still
    // succeed, and in a fresh directory, so the file of the earlier session cannot be mistaken for
    // its own.
    runUntilComplete(manager->startHlsSession(input, embedded));
    EXPECT_FALSE(pathExists(sessionDirectory() + "/burn.srt"));
}

TEST_F(PipelineTest, ALaterStartReplacesOneStillPreparing) {
    const auto input = testing::makeH264AacMp4(media_.join("a.mp4"), 2);
    auto manager = makeManager();
    // The first start is left unawaited so that the second overtakes it while it is still
    // preparing; the overtaken task ends with StateError, and its directory must be gone by the
    // time the other one is ready.
    auto first = manager->startHlsSession(input, remuxPlan());
    auto second = manager->startLiveTsSession(input, remuxPlan());
    EXPECT_THROW(runUntilComplete(std::move(first)), StateError);
    const auto url = runUntilComplete(std::move(second));
    EXPECT_NE(url.find("/stream/"), std::string::npos);
    EXPECT_EQ(rootEntries(), std::vector<std::string>{*manager->currentSessionId()});
}

TEST_F(PipelineTest, ExtractsEmbeddedSubtitlesWithoutLeavingFiles) {
    const auto input = testing::makeMultiTrackMkv(media_.join("e.mkv"), media_.join("side.srt"), 2);
    auto manager = makeManager();
    const auto vtt = runUntilComplete(manager->extractEmbeddedSubtitleToWebVtt(input, 4));
    ASSERT_TRUE(vtt.has_value());
    EXPECT_EQ(vtt->rfind("WEBVTT", 0), 0u);
    EXPECT_NE(vtt->find("Bonjour"), std::string::npos);
    // An audio stream gives an empty result rather than an exception, and no session directory may
    // remain after either call.
    EXPECT_FALSE(runUntilComplete(manager->extractEmbeddedSubtitleToWebVtt(input, 1)).has_value());
    EXPECT_TRUE(rootEntries().empty());
}

TEST(HlsPipelineProviders, WireTheBackendAndPurgeOnDisposal) {
    ScratchDir temp;
    auto storage = std::make_shared<TempStorageManager>(temp.path());
    auto server = std::make_shared<LocalHttpServer>(
        std::make_shared<LocalIpResolver>([] { return std::vector<NetworkInterface>{}; }),
        LocalHttpServerOptions{.preferredPort = 0});
    ScratchDir media;
    const auto input = testing::makeH264AacMp4(media.join("a.mp4"), 2);
    {
        // Storage and server are replaced so that the provider graph works on this test's
        // directory and port; the rest is built by the providers themselves.
        Registry registry({tempStorageManagerProvider.overrideWithValue(storage),
                           localHttpServerProvider.overrideWithValue(server)});
        EXPECT_TRUE(runUntilComplete(registry.future(subtitleBurnInSupportedProvider)));
        auto manager = registry.read(hlsPipelineManagerProvider);
        // Both reads must give the same object: a second backend would not know about the
        // conversion that the manager's one is running.
        EXPECT_EQ(manager->backend(), registry.read(mediaBackendProvider));
        EXPECT_TRUE(runUntilComplete(manager->probeFile(input)).has_value());
        runUntilComplete(server->start());
        runUntilComplete(manager->startHlsSession(input, remuxPlan()));
        // The path is worked out before the disposal, as the session id comes from the manager
        // that is about to be disposed of.
        const std::string session = storage->ensureRoot() + "/" + *manager->currentSessionId();
        EXPECT_TRUE(pathExists(session));
        registry.dispose();
        // Disposal returns before the purge has finished, so the loop is turned until the
        // directory disappears, for at most 5 seconds.
        EXPECT_TRUE(runUntil([&] { return !pathExists(session); }, 5s));
    }
    runUntilComplete(server->stop());
    drainPendingEvents();
}

TEST_F(PipelineTest, AFileProbedAMomentAgoIsProbedAgainOnlyOnceItChanged) {
    auto backend = std::make_shared<testing::FakeMediaBackend>();
    const std::string film = media_.join("film.mkv");
    const std::string broken = media_.join("broken.mkv");
    // The files really exist, because the manager has to notice when one changes; the fake backend
    // answers from its table and notes each path it is asked about.
    media_.writeFile("film.mkv", "x");
    media_.writeFile("broken.mkv", "x");
    const ProbeResult probed{.width = 320, .videoCodec = "h264"};
    backend->probeResults[film] = probed;
    auto manager = makeManager(backend);

    EXPECT_EQ(runUntilComplete(manager->probeFile(film)), probed);
    EXPECT_EQ(runUntilComplete(manager->probeFile(film)), probed);
    EXPECT_EQ(backend->probed, std::vector<std::string>{film});

    // A failure may not last: it is asked again.
    EXPECT_FALSE(runUntilComplete(manager->probeFile(broken)));
    EXPECT_FALSE(runUntilComplete(manager->probeFile(broken)));

    // The content grows from 1 to 13 bytes, so the change shows in the size even if both writes
    // fall within the same clock tick.
    media_.writeFile("film.mkv", "a longer film");
    EXPECT_EQ(runUntilComplete(manager->probeFile(film)), probed);
    // Traced through: the second probe of the film adds nothing, both probes of the broken file
    // are noted, and the rewritten film is asked for once more.
    EXPECT_EQ(backend->probed, (std::vector<std::string>{film, broken, broken, film}));
}

}  // namespace
}  // namespace pelora
