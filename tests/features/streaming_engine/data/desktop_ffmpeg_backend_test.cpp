/*
 * Checks the desktop FFmpeg backend at three levels: the exact argument lists it builds, its
 * choices when shell scripts take the place of FFmpeg and ffprobe, and real conversions of
 * generated media. Scripts note their command lines or process ids in files, which is how a test
 * sees what was run and whether it is still alive. Conversions are started without waiting for
 * their end, so tests turn the main loop until the process is gone before reading the results.
 * Cache tests build a new backend for each run, leaving the files on disk as the shared state.
 */
#include "features/streaming_engine/data/desktop_ffmpeg_backend.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "core/async/timer.h"
#include "core/utils/glib_string.h"
#include "features/streaming_engine/test_media.h"
#include "support/log_capture.h"
#include "support/process_gone.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::processGone;
using testing::ScratchDir;

using Args = std::vector<std::string>;

StreamingPlan transcodePlan(HwAccelerator encoder = HwAccelerator::softwareFallback) {
    return StreamingPlan{.mode = StreamingMode::transcode,
                         .copyVideo = false,
                         .copyAudio = false,
                         .hwAccelerator = encoder};
}

StreamingPlan remuxPlan() {
    return StreamingPlan{.mode = StreamingMode::remux, .copyVideo = true, .copyAudio = true};
}

// The short stop grace bounds how long a program that ignores SIGTERM can delay a test, and it
// serves as the expected minimum wait in the stop test.
constexpr DesktopFfmpegTimings kFastTimings{
    .probeLimit = 10000ms, .queryLimit = 5000ms, .extractionLimit = 25000ms, .stopGrace = 300ms};

// Only the machine's own ffmpeg, never the application's bin directory.
std::shared_ptr<DesktopFfmpegBackend> systemBackend(DesktopFfmpegTimings timings = kFastTimings) {
    return std::make_shared<DesktopFfmpegBackend>(FfmpegSearchLocations{}, timings);
}

// Looks only in `directory`, and `which` searches nothing.
std::shared_ptr<DesktopFfmpegBackend> backendIn(const std::string& directory,
                                                DesktopFfmpegTimings timings = kFastTimings) {
    return std::make_shared<DesktopFfmpegBackend>(
        FfmpegSearchLocations{.bundledDirectory = directory,
                              .systemDirectories = {},
                              .whichSearchPath = "/nonexistent"},
        timings);
}

void writeScript(const std::string& path, const std::string& body) {
    testing::writeText(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// Polls for up to 5 seconds because the script writes its id some time after the start returns.
// The result is 0 if nothing appears, so callers check that it is positive before sending signals:
// an id of 0 would address the caller's own process group.
int readPid(const std::string& path) {
    int pid = 0;
    runUntil([&] { return testing::fileNonEmpty(path); }, 5s);
    std::ifstream(path) >> pid;
    return pid;
}

// Keeps the order of the playlist. The tag takes 8 characters and std::stod stops at the comma, so
// "#EXTINF:4.000000," adds 4.
std::vector<double> segmentDurations(const std::string& playlist) {
    std::vector<double> durations;
    std::istringstream lines(playlist);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#EXTINF:", 0) == 0) {
            durations.push_back(std::stod(line.substr(8)));
        }
    }
    return durations;
}

// Waits until ffmpeg has written the whole playlist and ended.
std::string waitForFinishedPlaylist(DesktopFfmpegBackend& backend, const std::string& dir) {
    // FFmpeg rewrites the playlist as it goes, so reading it earlier could give a shorter list. If
    // 60 seconds pass, the failure is recorded and whatever is there is returned.
    EXPECT_TRUE(runUntil([&] { return !backend.isProcessRunning(); }, 60s));
    return testing::readText(dir + "/index.m3u8");
}

TEST(DesktopFfmpegBackendArguments, BuildsTheExactListsForEachPlan) {
    // An explicit audio stream is mapped by its absolute index, "0:2", and is required. Without
    // one the mapping is "0:a:0?", whose question mark lets a file without audio through.
    StreamingPlan openH264Audio2 = transcodePlan(HwAccelerator::openH264);
    openH264Audio2.audioStreamIndex = 2;
    // Copied video is not decoded, so no filter can draw on it: both this path and the one given
    // to the builder must be left out of the arguments.
    StreamingPlan remuxWithBurnIn = remuxPlan();
    remuxWithBurnIn.burnInSubtitlePath = "/subs/a.srt";
    StreamingPlan nvencVideoOnly = transcodePlan(HwAccelerator::nvenc);
    nvencVideoOnly.copyAudio = true;
    // The builder gets no path for this plan, so the plan's own one is used; when a path is given
    // as well, as in the libx264 case, the given one appears.
    nvencVideoOnly.burnInSubtitlePath = "/plan/own.srt";
    const Args libx264 = DesktopFfmpegBackend::buildHlsArguments("/f.mkv", "/d", transcodePlan(),
                                                                 std::string("/d/burn.ass"));
    StreamingPlan remuxFrom12 = remuxPlan();
    // 12,501,000 microseconds are written as "12.501000" seconds, the six decimals keeping the
    // full precision.
    remuxFrom12.startPosition = std::chrono::microseconds(12'501'000);
    StreamingPlan liveFrom90 = transcodePlan();
    // After a seek to 90 s the frames count from zero, while the subtitle file counts from the
    // start of the film. The filter chain therefore adds 90 s before drawing the text and takes it
    // off again afterwards.
    liveFrom90.startPosition = std::chrono::seconds(90);
    const Args seekingBurnIn = DesktopFfmpegBackend::buildLiveTsArguments(
        "/f.mkv", "tcp://127.0.0.1:1", liveFrom90, std::string("/d/burn.srt"));

    struct Case {
        const char* name;
        Args actual;
        Args expected;
    };
    // Partial lists are cut out by position, so a new argument moves their offsets: the first
    // eleven entries end with "-sn", and libx264's options are entries 11 to 22. In the segment
    // run, 25 - 12.501 = 12.499 s less half a millisecond gives "-t 12.498500", which keeps the
    // frame at the end out. The last cut time, 86425, is the end at 25 s plus 86,400 s; the run
    // stops long before it, so no further cut is made.
    const std::vector<Case> cases{
        {"openH264 transcode of audio stream 2 to HLS",
         DesktopFfmpegBackend::buildHlsArguments("/films/a.mkv", "/tmp/s", openH264Audio2,
                                                 std::nullopt),
         {"-hide_banner",
          "-loglevel",
          "warning",
          "-y",
          "-i",
          "/films/a.mkv",
          "-map",
          "0:v:0",
          "-map",
          "0:2",
          "-sn",
          "-c:v",
          "libopenh264",
          "-pix_fmt",
          "yuv420p",
          "-b:v",
          "5000k",
          "-force_key_frames",
          "expr:gte(t,n_forced*4)",
          "-vf",
          "scale=trunc(iw/2)*2:trunc(ih/2)*2",
          "-c:a",
          "aac",
          "-b:a",
          "192k",
          "-ac",
          "2",
          "-ar",
          "48000",
          "-f",
          "hls",
          "-hls_time",
          "4",
          "-hls_list_size",
          "0",
          "-hls_flags",
          "independent_segments",
          "-hls_segment_filename",
          "/tmp/s/seg_%05d.ts",
          "/tmp/s/index.m3u8"}},
        {"remux ignores a burn-in path and maps the optional first audio",
         DesktopFfmpegBackend::buildLiveTsArguments("/f.mkv", "tcp://127.0.0.1:5000",
                                                    remuxWithBurnIn, std::string("/given.srt")),
         {"-hide_banner",
          "-loglevel",
          "warning",
          "-y",
          "-i",
          "/f.mkv",
          "-map",
          "0:v:0",
          "-map",
          "0:a:0?",
          "-sn",
          "-c:v",
          "copy",
          "-c:a",
          "copy",
          "-f",
          "mpegts",
          "-mpegts_flags",
          "resend_headers",
          "tcp://127.0.0.1:5000"}},
        {"nvenc with the plan's own burn-in path, audio copied",
         DesktopFfmpegBackend::buildLiveTsArguments("/f.mkv", "tcp://127.0.0.1:1", nvencVideoOnly,
                                                    std::nullopt),
         {"-hide_banner",
          "-loglevel",
          "warning",
          "-y",
          "-i",
          "/f.mkv",
          "-map",
          "0:v:0",
          "-map",
          "0:a:0?",
          "-sn",
          "-c:v",
          "h264_nvenc",
          "-pix_fmt",
          "yuv420p",
          "-preset",
          "p4",
          "-b:v",
          "5000k",
          "-force_key_frames",
          "expr:gte(t,n_forced*4)",
          "-vf",
          "scale=trunc(iw/2)*2:trunc(ih/2)*2,subtitles=filename=/plan/own.srt",
          "-c:a",
          "copy",
          "-f",
          "mpegts",
          "-mpegts_flags",
          "resend_headers",
          "tcp://127.0.0.1:1"}},
        {"libx264 options and the given burn-in path",
         Args(libx264.begin() + 11, libx264.begin() + 23),
         {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-crf", "22",
          "-force_key_frames", "expr:gte(t,n_forced*4)", "-vf",
          "scale=trunc(iw/2)*2:trunc(ih/2)*2,subtitles=filename=/d/burn.ass"}},
        {"a stretch of a complete HLS rendition, sought in the input, stamped as from the start",
         DesktopFfmpegBackend::buildHlsSegmentArguments(
             "/f.mkv", remuxFrom12, std::nullopt,
             HlsSegmentRun{
                 .firstSegment = 3,
                 .cutTimes = {std::chrono::milliseconds(17500), std::chrono::milliseconds(20000)},
                 .endTime = std::chrono::milliseconds(25000),
                 .filePattern = "/d/r2_%05d.ts"}),
         {"-hide_banner",
          "-loglevel",
          "warning",
          "-y",
          "-ss",
          "12.501000",
          "-i",
          "/f.mkv",
          "-map",
          "0:v:0",
          "-map",
          "0:a:0?",
          "-sn",
          "-c:v",
          "copy",
          "-c:a",
          "copy",
          "-t",
          "12.498500",
          "-output_ts_offset",
          "12.501000",
          "-avoid_negative_ts",
          "disabled",
          "-f",
          "segment",
          "-segment_format",
          "mpegts",
          "-segment_times",
          "17.500000,20.000000,86425.000000",
          "-segment_start_number",
          "3",
          "/d/r2_%05d.ts"}},
        {"a live stream from 90 s burns subtitles in at their time in the file",
         Args(seekingBurnIn.begin() + 4, seekingBurnIn.begin() + 6),
         {"-ss", "90.000000"}},
        {"the filters of that live stream",
         Args(seekingBurnIn.end() - 14, seekingBurnIn.end() - 13),
         {"scale=trunc(iw/2)*2:trunc(ih/2)*2,setpts=PTS+90.000000/TB,subtitles=filename=/d/"
          "burn.srt,setpts=PTS-90.000000/TB"}},
        {"probe",
         DesktopFfmpegBackend::buildProbeArguments("/f.mkv"),
         {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", "/f.mkv"}},
        {"extraction to WebVTT by extension, whatever its case",
         DesktopFfmpegBackend::buildSubtitleExtractionArguments("/f.mkv", "/t/sub.VTT", 4),
         {"-hide_banner", "-loglevel", "error", "-y", "-i", "/f.mkv", "-map", "0:4", "-c:s",
          "webvtt", "/t/sub.VTT"}},
        {"extraction to SubRip otherwise",
         DesktopFfmpegBackend::buildSubtitleExtractionArguments("/f.mkv", "/t/burn.srt", 3),
         {"-hide_banner", "-loglevel", "error", "-y", "-i", "/f.mkv", "-map", "0:3", "-c:s", "srt",
          "/t/burn.srt"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

TEST(DesktopFfmpegBackendArguments, ReadsKeyframeTimesFromTheFilesStart) {
    using std::chrono::microseconds;
    // The rows cover a keyframe, an ordinary packet, a keyframe without a time, a keyframe with a
    // further flag and, last of all, the file's start time. As that start arrives at the end,
    // times can be made relative only after all rows are read.
    const std::string output =
        "packet,1.423000,K_\npacket,1.463000,__\npacket,N/A,K_\npacket,3.943000,K_D\n"
        "packet,2.000000,__\nformat,1.400000\n";
    // Worked through: 1.423 - 1.400 = 0.023 s and 3.943 - 1.400 = 2.543 s. The row without a time
    // is skipped.
    EXPECT_EQ(DesktopFfmpegBackend::parseKeyframes(output),
              (std::vector<microseconds>{microseconds(23000), microseconds(2543000)}));
    EXPECT_TRUE(DesktopFfmpegBackend::parseKeyframes("").empty());
}

TEST(DesktopFfmpegBackendArguments, EscapesBurnInPathsForBothFiltergraphLevels) {
    struct Case {
        std::string path;
        std::string escaped;
    };
    // A path is escaped twice, first as an option value and then as part of the graph. In the
    // resulting text a colon has two backslashes before it, a quote or a space has three, and a
    // backslash becomes four. Commas, semicolons and brackets mean something to the graph alone
    // and get one. The literals here double each of these again for C++.
    const std::vector<Case> cases{
        {"/plain/a.srt", "/plain/a.srt"},           {"/a:b.srt", "/a\\\\:b.srt"},
        {"/it's.srt", "/it\\\\\\'s.srt"},           {"/back\\slash.srt", "/back\\\\\\\\slash.srt"},
        {"/a,b;c[d].srt", "/a\\,b\\;c\\[d\\].srt"}, {"/with space.srt", "/with\\\\\\ space.srt"},
    };
    for (const auto& c : cases) {
        const Args args =
            DesktopFfmpegBackend::buildHlsArguments("/f.mkv", "/d", transcodePlan(), c.path);
        // Entry 22 is the value of "-vf" for a libx264 transcode; an argument added ahead of it
        // shifts this index.
        EXPECT_EQ(args[22], "scale=trunc(iw/2)*2:trunc(ih/2)*2,subtitles=filename=" + c.escaped)
            << c.path;
    }
}

// Puts FFmpeg in all three places and ffprobe in the last one, so each program shows how far its
// own search goes.
TEST(DesktopFfmpegBackend, ResolvesProgramsInOrderAndRetriesWhileMissing) {
    ScratchDir bundled;
    ScratchDir system;
    ScratchDir onPath;
    for (const auto* dir : {&bundled, &system, &onPath}) {
        writeScript(dir->join("ffmpeg"), "exit 0\n");
    }
    // With ffprobe missing from the first two directories, its search has to go on to PATH
    // although FFmpeg was found at once.
    writeScript(onPath.join("ffprobe"), "exit 0\n");

    auto backend = std::make_shared<DesktopFfmpegBackend>(
        FfmpegSearchLocations{.bundledDirectory = bundled.path(),
                              .systemDirectories = {system.path()},
                              .whichSearchPath = onPath.path()},
        kFastTimings);
    testing::LogCapture logs;
    EXPECT_EQ(runUntilComplete(backend->_resolveBinary("ffmpeg")), bundled.join("ffmpeg"));
    EXPECT_TRUE(logs.contains("Binaire embarqué détecté : " + bundled.join("ffmpeg")));
    EXPECT_EQ(runUntilComplete(backend->_resolveBinary("ffprobe")), onPath.join("ffprobe"));
    EXPECT_TRUE(runUntilComplete(backend->isAvailable()));

    auto systemOnly = std::make_shared<DesktopFfmpegBackend>(
        FfmpegSearchLocations{.bundledDirectory = onPath.join("none"),
                              .systemDirectories = {onPath.join("none"), system.path()},
                              .whichSearchPath = "/nonexistent"},
        kFastTimings);
    // The first system directory does not exist; it must be passed over, not end the search.
    EXPECT_EQ(runUntilComplete(systemOnly->_resolveBinary("ffmpeg")), system.join("ffmpeg"));

    ScratchDir empty;
    auto missing = backendIn(empty.path());
    EXPECT_FALSE(runUntilComplete(missing->isAvailable()));
    // Without the programs, queries answer with an empty or cautious value, whereas starting a
    // conversion throws, because its caller has to tell the user.
    EXPECT_FALSE(runUntilComplete(missing->probe("/whatever.mkv")).has_value());
    EXPECT_FALSE(runUntilComplete(missing->supportsSubtitleBurnIn()));
    EXPECT_EQ(runUntilComplete(missing->detectHardwareAccelerator()), HwAccelerator::openH264);
    try {
        runUntilComplete(missing->startHls("/in.mkv", empty.path(), remuxPlan(), std::nullopt));
        ADD_FAILURE() << "a conversion started without ffmpeg";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "FFmpeg est introuvable sur cet ordinateur.");
    }
    // Not found is not remembered: programs installed later are found.
    writeScript(empty.join("ffmpeg"), "exit 0\n");
    // The same backend object is asked again, so a remembered "not found" would show up here.
    writeScript(empty.join("ffprobe"), "exit 0\n");
    EXPECT_TRUE(runUntilComplete(missing->isAvailable()));
}

TEST(DesktopFfmpegBackend, TakesAnEncoderOnlyWhenListedAndATestEncodeWorks) {
    // `listed` is what the script prints for the encoder query, and the two expected values are
    // the overall choice and the choice among software encoders.
    struct Case {
        const char* name;
        std::string listed;
        std::string failing;  // encoders whose test encode fails
        HwAccelerator expected;
        HwAccelerator software;
    };
    const std::vector<Case> cases{
        {"nvenc before vaapi", "h264_nvenc h264_vaapi libx264", "", HwAccelerator::nvenc,
         HwAccelerator::softwareFallback},
        {"nvenc listed without a GPU", "h264_nvenc h264_vaapi libx264", "h264_nvenc h264_vaapi",
         HwAccelerator::softwareFallback, HwAccelerator::softwareFallback},
        {"vaapi that works", "h264_nvenc h264_vaapi", "h264_nvenc", HwAccelerator::vaapi,
         HwAccelerator::softwareFallback},
        {"openH264 after broken hardware", "h264_nvenc libopenh264", "h264_nvenc",
         HwAccelerator::openH264, HwAccelerator::openH264},
        {"nothing listed", "libx264", "", HwAccelerator::softwareFallback,
         HwAccelerator::softwareFallback},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::string failing;
        for (const auto& name : {"h264_nvenc", "h264_vaapi", "libopenh264"}) {
            if (c.failing.find(name) != std::string::npos) {
                // Each failing encoder becomes a branch that matches "-c:v", its name and a space,
                // and exits with 1 as FFmpeg does when an encoder cannot be opened.
                failing +=
                    std::string("  *\"-c:v ") + name + " \"*) echo 'Cannot load' >&2; exit 1 ;;\n";
            }
        }
        // The shell takes the first branch that matches, so the listing comes first, the failing
        // encoders next and the catch-all success last. For "vaapi that works" the nvenc trial
        // exits with 1, the vaapi trial reaches the catch-all, and vaapi is chosen.
        writeScript(dir.join("ffmpeg"), "case \"$*\" in\n  *-encoders*) echo '" + c.listed +
                                            "' ;;\n" + failing + "  *) exit 0 ;;\nesac\n");
        auto backend = backendIn(dir.path());
        EXPECT_EQ(runUntilComplete(backend->detectHardwareAccelerator()), c.expected) << c.name;
        // Only the row that lists libopenh264 gives openH264 here; the other rows give
        // softwareFallback, including the one where libx264 is not listed.
        EXPECT_EQ(runUntilComplete(backend->detectSoftwareEncoder()), c.software) << c.name;
    }
}

TEST(DesktopFfmpegBackend, CapabilityQueriesThatFailOrHangGiveTheSafeAnswer) {
    ScratchDir dir;
    writeScript(dir.join("ffmpeg"), "exec sleep 30\n");
    auto backend = backendIn(dir.path(), [] {
        DesktopFfmpegTimings timings;
        // The script sleeps for 30 seconds, so the 200 ms limit is what ends each query.
        timings.queryLimit = 200ms;
        return timings;
    }());
    EXPECT_EQ(runUntilComplete(backend->detectHardwareAccelerator()), HwAccelerator::openH264);
    EXPECT_FALSE(runUntilComplete(backend->supportsSubtitleBurnIn()));

    ScratchDir other;
    // The listed filter merely begins with "subtitles", so a plain text search would wrongly
    // report burn-in as supported; the name has to match as a whole.
    writeScript(other.join("ffmpeg"), "echo ' ... subtitles_extra V->V'\n");
    EXPECT_FALSE(runUntilComplete(backendIn(other.path())->supportsSubtitleBurnIn()));
}

// An ffmpeg that lists vaapi and the subtitles filter, encodes with anything, and writes
// each of its command lines to calls.log.
void writeRecordingFfmpeg(const ScratchDir& dir, const std::string& extraLine = "") {
    // The command line is logged before anything else, so even a call that matches no branch is
    // seen. Those calls exit with 0, which is what lets the vaapi trial succeed. `extraLine`
    // changes the file without changing what the script does.
    writeScript(dir.join("ffmpeg"), "echo \"$*\" >> '" + dir.join("calls.log") + "'\n" + extraLine +
                                        "case \"$*\" in\n"
                                        "  *-encoders*) echo ' V..... h264_vaapi' ;;\n"
                                        "  *-filters*) echo ' ... subtitles V->V' ;;\n"
                                        "esac\nexit 0\n");
}

// Reads the log and removes it, so each call returns just what was run since the one before. A
// missing log means no calls and gives an empty string.
std::string takeCalls(const ScratchDir& dir) {
    const std::string path = dir.join("calls.log");
    std::string calls = testing::fileNonEmpty(path) ? testing::readText(path) : std::string();
    std::remove(path.c_str());
    return calls;
}

TEST(DesktopFfmpegBackend, KeepsCapabilitiesAcrossRunsUntilTheProgramChanges) {
    ScratchDir dir;
    writeRecordingFfmpeg(dir);
    // The directories above the file do not exist yet, so the first save has to create them.
    const std::string cacheFile = dir.join("cache/net.quenlo.pelora/ffmpeg_capabilities.json");
    // Each run of the program has a backend of its own; the cache file is what is shared.
    const auto run = [&] {
        auto backend = std::make_shared<DesktopFfmpegBackend>(
            FfmpegSearchLocations{.bundledDirectory = dir.path(),
                                  .systemDirectories = {},
                                  .whichSearchPath = "/nonexistent"},
            kFastTimings, FfmpegCapabilityCache(cacheFile));
        EXPECT_EQ(runUntilComplete(backend->detectHardwareAccelerator()), HwAccelerator::vaapi);
        EXPECT_EQ(runUntilComplete(backend->detectSoftwareEncoder()),
                  HwAccelerator::softwareFallback);
        EXPECT_TRUE(runUntilComplete(backend->supportsSubtitleBurnIn()));
        return takeCalls(dir);
    };

    const std::string first = run();
    EXPECT_NE(first.find("-encoders"), std::string::npos);
    EXPECT_NE(first.find("-filters"), std::string::npos);
    // All three answers must come from the file, the result of the trial encode included: any
    // command line at all would show up here.
    EXPECT_EQ(run(), "") << "a second run asks the program nothing";

    struct Damage {
        const char* name;
        std::function<void()> apply;
    };
    // Each entry spoils the cache in its own way and starts from the whole cache left by the pass
    // before it. The directory has to come last, as nothing can be saved over it.
    const std::vector<Damage> damages{
        {"not JSON", [&] { testing::writeText(cacheFile, "{\"program\": {\"path\""); }},
        {"empty", [&] { testing::writeText(cacheFile, ""); }},
        {"fields of the wrong kind",
         [&] {
             // Starts from the real file and spoils two values, leaving the program's identity
             // valid. The text still parses, so it is the kind of each field that has to be
             // checked.
             const std::string text = testing::readText(cacheFile);
             nlohmann::json json = nlohmann::json::parse(text);
             json["hwAccelerator"] = 7;
             json["burnInSupported"] = "yes";
             testing::writeText(cacheFile, json.dump());
         }},
        {"the program was updated", [&] { writeRecordingFfmpeg(dir, "# 5.1.5\n"); }},
        {"a directory in its place",
         [&] {
             std::filesystem::remove(cacheFile);
             std::filesystem::create_directories(cacheFile);
         }},
    };
    for (const auto& damage : damages) {
        damage.apply();
        // The answers are still checked inside `run`, so a spoiled cache must lead to new queries
        // and to correct results, not to an exception.
        const std::string again = run();
        EXPECT_NE(again.find("-encoders"), std::string::npos) << damage.name;
        EXPECT_NE(again.find("-filters"), std::string::npos) << damage.name;
        if (std::filesystem::is_directory(cacheFile)) {
            // A directory cannot be replaced by the saved file, so there is no repaired cache to
            // check; it is empty and can be removed like a file.
            std::filesystem::remove(cacheFile);
            continue;
        }
        EXPECT_EQ(run(), "") << damage.name << ": the cache is whole again";
    }
}

// An ffprobe that notes each call and reports one video stream of the given width.
void writeRecordingFfprobe(const ScratchDir& dir, int width, const std::string& extraLine = "") {
    // `width` lets a test tell an answer of the new program from a stored one, and `extraLine`
    // changes the script's size without affecting its output.
    writeScript(dir.join("ffprobe"),
                "echo \"$*\" >> '" + dir.join("calls.log") + "'\n" + extraLine +
                    "echo '{\"streams\": [{\"index\": 0, \"codec_type\": \"video\", "
                    "\"codec_name\": \"h264\", \"width\": " +
                    std::to_string(width) + "}], \"format\": {\"duration\": \"4.0\"}}'\n");
}

TEST(DesktopFfmpegBackend, KeepsProbeReportsAcrossRunsUntilTheFileOrFfprobeChanges) {
    ScratchDir dir;
    writeRecordingFfprobe(dir, 640);
    const std::string media = dir.join("clip.mp4");
    testing::writeText(media, "not really a video");
    const std::string cache = dir.join("cache/probe_reports");
    // Each run of the program has a backend of its own; the cache directory is shared.
    const auto newBackend = [&] {
        // The capability cache is left out so that the report cache is the only state passed from
        // one backend to the next.
        return std::make_shared<DesktopFfmpegBackend>(
            FfmpegSearchLocations{.bundledDirectory = dir.path(),
                                  .systemDirectories = {},
                                  .whichSearchPath = "/nonexistent"},
            kFastTimings, std::nullopt, ProbeReportCache(cache));
    };
    const auto probe = [&](const std::string& path) {
        const auto result = runUntilComplete(newBackend()->probe(path));
        // Pairs the width with the calls made for it: -1 stands for a failed probe, 0 for a report
        // without a width. An empty second part means that the answer came from the cache.
        return std::make_pair(result ? result->width.value_or(0) : -1, takeCalls(dir));
    };
    const auto entries = [&] {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(cache)) {
            files.push_back(entry.path().string());
        }
        return files;
    };

    EXPECT_EQ(probe(media).first, 640);
    EXPECT_EQ(probe(media), std::make_pair(640, std::string())) << "the report is reused";
    ASSERT_EQ(entries().size(), 1u);
    {
        // Even from the cache, the answer comes on a later turn of the loop.
        auto backend = newBackend();
        // Finding the program is itself asynchronous, so it is done beforehand; otherwise that
        // search alone could explain an answer that is not ready yet.
        runUntilComplete(backend->_resolveBinary("ffprobe"));
        auto answer = backend->probe(media);
        EXPECT_FALSE(answer.isReady());
        EXPECT_EQ(runUntilComplete(std::move(answer))->width, 640);
    }

    struct Change {
        const char* name;
        std::function<void()> apply;
        int width;  // what the probe reports afterwards
    };
    // The changes build on each other: once ffprobe is replaced, later rows expect 1280 as well.
    // The rows that spoil an entry take the first file in the directory, which relies on the media
    // file's entry being the only one there.
    const std::vector<Change> changes{
        {"the file was rewritten", [&] { testing::writeText(media, "another video, longer"); },
         640},
        {"ffprobe was updated", [&] { writeRecordingFfprobe(dir, 1280, "# 5.1.5\n"); }, 1280},
        {"the entry is not JSON", [&] { testing::writeText(entries().front(), "{\"report"); },
         1280},
        {"the report is damaged",
         [&] {
             // The report is stored as text inside the entry, so it is JSON within JSON. Cutting
             // the inner text short leaves an outer document that still parses, and reading the
             // entry must fail at the second level.
             nlohmann::json entry = nlohmann::json::parse(testing::readText(entries().front()));
             entry["report"] = "[1, 2";
             testing::writeText(entries().front(), entry.dump());
         },
         1280},
    };
    for (const auto& change : changes) {
        change.apply();
        const auto [width, calls] = probe(media);
        EXPECT_EQ(width, change.width) << change.name;
        // A stale width could equal the expected one, so the path must also appear in the log as
        // proof that ffprobe really ran.
        EXPECT_NE(calls.find(media), std::string::npos) << change.name << ": probed again";
        EXPECT_EQ(probe(media), std::make_pair(change.width, std::string()))
            << change.name << ": the entry is whole again";
    }

    // A failed probe is not kept: the file is probed again next time.
    writeScript(dir.join("ffprobe"), "echo \"$*\" >> '" + dir.join("calls.log") + "'\nexit 1\n");
    const std::string other = dir.join("other.mp4");
    testing::writeText(other, "x");
    EXPECT_EQ(probe(other).first, -1);
    // This second probe of the same file finds its path in the log again, so the first failure was
    // not stored.
    EXPECT_NE(probe(other).second.find(other), std::string::npos);
}

// Both answers below are guesses made because the program did not respond in time. Stored, they
// would outlive a passing slowness and hold back a working encoder in later runs.
TEST(DesktopFfmpegBackend, KeepsNoCapabilityThatATimedOutQueryGuessed) {
    ScratchDir dir;
    writeScript(dir.join("ffmpeg"), "exec sleep 30\n");
    const std::string cacheFile = dir.join("capabilities.json");
    DesktopFfmpegTimings timings = kFastTimings;
    timings.queryLimit = 200ms;
    auto backend = std::make_shared<DesktopFfmpegBackend>(
        FfmpegSearchLocations{
            .bundledDirectory = dir.path(), .systemDirectories = {}, .whichSearchPath = "/x"},
        timings, FfmpegCapabilityCache(cacheFile));
    EXPECT_EQ(runUntilComplete(backend->detectHardwareAccelerator()), HwAccelerator::openH264);
    EXPECT_FALSE(runUntilComplete(backend->supportsSubtitleBurnIn()));
    // Loading the file directly and comparing it with an empty set of capabilities shows that
    // neither guess was written.
    EXPECT_EQ(FfmpegCapabilityCache(cacheFile).load(dir.join("ffmpeg")), FfmpegCapabilities{});
}

TEST(DesktopFfmpegBackend, RealFfmpegOffersBurnInAndAWorkingEncoder) {
    auto backend = systemBackend();
    ASSERT_TRUE(runUntilComplete(backend->isAvailable()));
    EXPECT_TRUE(runUntilComplete(backend->supportsSubtitleBurnIn()));
    const HwAccelerator chosen = runUntilComplete(backend->detectHardwareAccelerator());
    // Whatever was chosen must really encode, so the first transcode does not fail.
    auto args = DesktopFfmpegBackend::buildEncoderTestArguments(chosen);
    // The builder returns arguments without the program, so its name is put in front before the
    // command is run.
    args.insert(args.begin(), "ffmpeg");
    EXPECT_EQ(testing::runCommand(args).exitCode, 0) << hwAcceleratorLabel(chosen);
}

TEST(DesktopFfmpegBackend, ProbesGeneratedMediaOfEveryKind) {
    ScratchDir dir;
    struct Case {
        std::string file;
        std::string videoCodec;
        std::vector<std::string> audioCodecs;
        size_t subtitles;
        int width;
    };
    // The files are generated while this table is built. The cover art row expects the film's
    // codec and a width of 320, so the attached picture must not be taken for the video.
    const std::vector<Case> cases{
        {testing::makeH264AacMp4(dir.join("a.mp4")), "h264", {"aac"}, 0, 160},
        {testing::makeH264Ac3Mkv(dir.join("b.mkv")), "h264", {"ac3"}, 0, 160},
        {testing::makeVp9OpusWebm(dir.join("c.webm")), "vp9", {"opus"}, 0, 160},
        {testing::makeHevcMkv(dir.join("d.mkv")), "hevc", {"aac"}, 0, 160},
        {testing::makeMultiTrackMkv(dir.join("e.mkv"), dir.join("e.srt")),
         "h264",
         {"aac", "aac", "aac"},
         1,
         160},
        {testing::makeCoverArtMkv(dir.join("f.mkv"), dir.path()), "h264", {"aac"}, 0, 320},
        {testing::makeSilentMp4(dir.join("g.mp4")), "h264", {}, 0, 160},
    };
    auto backend = systemBackend();
    for (const auto& c : cases) {
        const auto probe = runUntilComplete(backend->probe(c.file));
        ASSERT_TRUE(probe.has_value()) << c.file;
        EXPECT_EQ(probe->videoCodec, c.videoCodec) << c.file;
        EXPECT_EQ(probe->width, c.width) << c.file;
        std::vector<std::string> audio;
        for (const auto& track : probe->audioTracks) {
            // A track without a known codec becomes an empty string, so it shows up in the
            // comparison instead of being dropped.
            audio.push_back(track.codec.value_or(""));
        }
        EXPECT_EQ(audio, c.audioCodecs) << c.file;
        EXPECT_EQ(probe->subtitleTracks.size(), c.subtitles) << c.file;
        EXPECT_TRUE(probe->duration.has_value()) << c.file;
    }
    const auto multi = runUntilComplete(backend->probe(dir.join("e.mkv")));
    ASSERT_EQ(multi->audioTracks.size(), 3u);
    // Stream indexes count across the whole file: the video is 0 and the audio tracks are 1 to 3,
    // so the second audio track has index 2 and the subtitle track index 4.
    EXPECT_EQ(multi->audioTracks[1].streamIndex, 2);
    EXPECT_EQ(multi->subtitleTracks[0].streamIndex, 4);

    dir.writeFile("not-media.mkv", "this is not a video");
    // A file that is not media and a file that is missing both give an empty result, not an
    // exception.
    EXPECT_FALSE(runUntilComplete(backend->probe(dir.join("not-media.mkv"))).has_value());
    EXPECT_FALSE(runUntilComplete(backend->probe(dir.join("missing.mkv"))).has_value());
}

TEST(DesktopFfmpegBackend, ExtractsAnEmbeddedSubtitleOrSaysItCouldNot) {
    ScratchDir dir;
    const auto file = testing::makeMultiTrackMkv(dir.join("e.mkv"), dir.join("e.srt"));
    auto backend = systemBackend();
    // The same stream is extracted twice; the extension of the target alone decides between WebVTT
    // here and SubRip below.
    EXPECT_TRUE(runUntilComplete(backend->extractEmbeddedSubtitle(file, dir.join("s.vtt"), 4)));
    const std::string vtt = testing::readText(dir.join("s.vtt"));
    EXPECT_EQ(vtt.rfind("WEBVTT", 0), 0u) << vtt;
    EXPECT_NE(vtt.find("Bonjour"), std::string::npos);
    EXPECT_TRUE(runUntilComplete(backend->extractEmbeddedSubtitle(file, dir.join("s.srt"), 4)));
    const std::string srt = testing::readText(dir.join("s.srt"));
    EXPECT_EQ(srt.rfind("1\n00:00:00,", 0), 0u) << srt;
    EXPECT_NE(srt.find("Au revoir"), std::string::npos) << srt;

    testing::LogCapture logs;
    // The file has no stream 9, so FFmpeg starts and fails. That is reported as `false` with the
    // exit code in the log.
    EXPECT_FALSE(runUntilComplete(backend->extractEmbeddedSubtitle(file, dir.join("x.vtt"), 9)));
    EXPECT_TRUE(logs.contains("Extraction sous-titre échouée (code="));
    EXPECT_FALSE(runUntilComplete(
        backend->extractEmbeddedSubtitle(dir.join("missing.mkv"), dir.join("y.vtt"), 0)));
}

TEST(DesktopFfmpegBackend, ConvertsToHlsWithFourSecondSegments) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string input;
        StreamingPlan plan;
    };
    // Nine seconds cut every four give about 4, 4 and 1, so at least one full segment comes before
    // the last one. The remux row also relies on keyframes near those cuts, since copied video
    // cannot be cut elsewhere.
    const std::vector<Case> cases{
        {"remux of H.264/AAC", testing::makeH264AacMp4(dir.join("a.mp4"), 9), remuxPlan()},
        {"transcode of VP9/Opus", testing::makeVp9OpusWebm(dir.join("c.webm"), 9), transcodePlan()},
        {"transcode of a file without audio", testing::makeSilentMp4(dir.join("g.mp4"), 9),
         transcodePlan()},
    };
    auto backend = systemBackend();
    for (const auto& c : cases) {
        ScratchDir out;
        runUntilComplete(backend->startHls(c.input, out.path(), c.plan, std::nullopt));
        // A short conversion may be over before this line runs, so a playlist already written
        // counts as well as a running process.
        EXPECT_TRUE(backend->isProcessRunning() || testing::fileNonEmpty(out.join("index.m3u8")));
        const std::string playlist = waitForFinishedPlaylist(*backend, out.path());
        const auto durations = segmentDurations(playlist);
        ASSERT_GE(durations.size(), 2u) << c.name << "\n" << playlist;
        // Every segment but the last one lasts the nominal 4 seconds.
        for (size_t i = 0; i + 1 < durations.size(); ++i) {
            EXPECT_NEAR(durations[i], 4.0, 0.15) << c.name << " segment " << i;
        }
        EXPECT_TRUE(testing::fileNonEmpty(out.join("seg_00000.ts"))) << c.name;
        const auto probed =
            testing::runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                 "-of", "csv=p=0", out.join("seg_00000.ts")});
        EXPECT_EQ(probed.standardOutput.rfind("h264", 0), 0u) << c.name << probed.standardOutput;
    }
}

TEST(DesktopFfmpegBackend, BurnsInSubtitlesFromAPathFullOfFiltergraphSeparators) {
    ScratchDir dir;
    const auto input = testing::makeH264AacMp4(dir.join("a.mp4"), 2);
    // Quote, brackets, comma, semicolon and colon appear in the directory name, so the escaping is
    // tried on the whole path by a real FFmpeg and not just on the file name.
    const std::string subDir = dir.join("it's [a], b; c: d");
    ASSERT_EQ(mkdir(subDir.c_str(), 0700), 0);
    const std::string subtitle = subDir + "/sub's [1], x: y.srt";
    testing::writeText(subtitle, testing::kSampleSrt);

    auto backend = systemBackend();
    testing::LogCapture logs;
    ScratchDir burned;
    runUntilComplete(backend->startHls(input, burned.path(), transcodePlan(), subtitle));
    // A backend has one current conversion, and starting the next would stop it, so the first has
    // to finish before the plain transcode begins.
    waitForFinishedPlaylist(*backend, burned.path());
    EXPECT_TRUE(testing::fileNonEmpty(burned.join("seg_00000.ts")))
        << backend->lastProcessError().value_or("");

    // Burned-in text changes the picture: the same transcode without it differs.
    ScratchDir plain;
    runUntilComplete(backend->startHls(input, plain.path(), transcodePlan(), std::nullopt));
    waitForFinishedPlaylist(*backend, plain.path());
    EXPECT_NE(testing::readText(burned.join("seg_00000.ts")),
              testing::readText(plain.join("seg_00000.ts")));
}

TEST(DesktopFfmpegBackend, KeepsTheLastErrorLineOfAFailedConversion) {
    ScratchDir dir;
    auto backend = systemBackend();
    // The start itself succeeds although the input is missing; FFmpeg finds that out later and
    // reports it on standard error.
    runUntilComplete(
        backend->startHls(dir.join("missing.mkv"), dir.path(), remuxPlan(), std::nullopt));
    ASSERT_TRUE(runUntil([&] { return !backend->isProcessRunning(); }, 10s));
    // The exit and the error text reach the backend separately, so the process may be gone before
    // its last line is known.
    ASSERT_TRUE(runUntil([&] { return backend->lastProcessError().has_value(); }, 5s));
    EXPECT_NE(backend->lastProcessError()->find("missing.mkv"), std::string::npos)
        << *backend->lastProcessError();
}

// The script ignores SIGTERM, and an ignored signal stays ignored across `exec`, so the sleep that
// replaces the shell ignores it too. The trap is set before the process id is written: once the id
// can be read, SIGTERM is sure to have no effect.
TEST(DesktopFfmpegBackend, StopsWithSigtermThenSigkillAndKeepsTheNewerConversion) {
    ScratchDir dir;
    // Ignores SIGTERM, so only SIGKILL ends it; records its pid and an error line.
    writeScript(dir.join("ffmpeg"),
                "trap '' TERM\necho \"starting $1\" >&2\necho $$ > \"$PIDFILE\"\nexec sleep 30\n");
    auto backend = backendIn(dir.path());
    // The child inherits this variable, so each conversion writes its id to a file of its own and
    // the two cannot be mixed up.
    g_setenv("PIDFILE", dir.join("first.pid").c_str(), TRUE);
    runUntilComplete(
        backend->startLiveTs("/in.mkv", "tcp://127.0.0.1:9", remuxPlan(), std::nullopt));
    const int first = readPid(dir.join("first.pid"));
    ASSERT_GT(first, 0);
    EXPECT_TRUE(backend->isProcessRunning());
    EXPECT_TRUE(runUntil([&] { return backend->lastProcessError().has_value(); }, 5s));
    // The first argument of a conversion is "-hide_banner", which the script echoes after
    // "starting".
    EXPECT_EQ(backend->lastProcessError(), "starting -hide_banner");

    // Starting another conversion stops the first one, past its grace period.
    g_setenv("PIDFILE", dir.join("second.pid").c_str(), TRUE);
    const auto before = std::chrono::steady_clock::now();
    runUntilComplete(
        backend->startLiveTs("/in.mkv", "tcp://127.0.0.1:9", remuxPlan(), std::nullopt));
    // The second start waits for the first process to end, so it takes at least the 300 ms of
    // grace before SIGKILL.
    EXPECT_GE(std::chrono::steady_clock::now() - before, kFastTimings.stopGrace);
    // Checked without polling: by the time the new conversion has started, the old one must
    // already be gone.
    EXPECT_TRUE(processGone(first));
    const int second = readPid(dir.join("second.pid"));
    // The late exit of the first conversion leaves the second one in place.
    drainPendingEvents(100ms);
    EXPECT_TRUE(backend->isProcessRunning());

    runUntilComplete(backend->stopCurrentProcess());
    EXPECT_FALSE(backend->isProcessRunning());
    EXPECT_TRUE(processGone(second));
    g_unsetenv("PIDFILE");
}

// Run only as a child of the test below: starts a conversion that never ends, then waits
// to be killed.
TEST(DesktopFfmpegBackendOrphanHelper, RunsAConversionUntilKilled) {
    // The variable is set only in the environment built for the helper process, so an ordinary run
    // of the tests skips this one.
    const char* dir = g_getenv("PELORA_ORPHAN_HELPER_DIR");
    if (!dir) {
        GTEST_SKIP() << "helper process for ConversionAndProbeDieWithTheirParent";
    }
    auto backend = backendIn(dir);
    runUntilComplete(backend->startHls("/in.mkv", dir, remuxPlan(), std::nullopt));
    // The probe would last as long as its sleep, so the task is detached and left running while
    // the loop below turns.
    backend->probe("/in.mkv").detach();
    // The condition is never true; the loop just keeps both children under a living parent, and
    // the 30 seconds bound the helper's life if nobody kills it.
    runUntil([] { return false; }, 30s);
}

// Both kinds of children: the conversion (started) and a probe (run to its end).
TEST(DesktopFfmpegBackend, ConversionAndProbeDieWithTheirParent) {
    ScratchDir dir;
    writeScript(dir.join("ffmpeg"), "echo $$ > \"" + dir.join("child.pid") + "\"\nexec sleep 30\n");
    writeScript(dir.join("ffprobe"),
                "echo $$ > \"" + dir.join("probe.pid") + "\"\nexec sleep 30\n");
    // The test program starts itself again with a filter that selects the helper alone, so the
    // children get a parent that can be killed without ending this test.
    const std::vector<std::string> argv{takeGlibString(g_file_read_link("/proc/self/exe", nullptr)),
                                        "--gtest_filter=DesktopFfmpegBackendOrphanHelper.*"};
    GPid helper = 0;
    std::vector<char*> raw;
    for (const auto& arg : argv) {
        // GLib takes an array of non-const pointers. They point into the strings of `argv`, which
        // therefore must not change before the spawn.
        raw.push_back(const_cast<char*>(arg.c_str()));
    }
    // The argument array has to end with a null pointer, which is how GLib finds its length.
    raw.push_back(nullptr);
    gchar** env =
        g_environ_setenv(g_get_environ(), "PELORA_ORPHAN_HELPER_DIR", dir.path().c_str(), TRUE);
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status to this test; without it the `waitpid`
    // below would have no child to collect.
    ASSERT_TRUE(g_spawn_async(
        nullptr, raw.data(), env,
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
        nullptr, &helper, nullptr));
    g_strfreev(env);
    // Reading both ids also waits until both scripts are running. Killing the helper earlier would
    // prove nothing about a child that had not started yet.
    const int children[] = {readPid(dir.join("child.pid")), readPid(dir.join("probe.pid"))};
    for (const int child : children) {
        ASSERT_GT(child, 0);
        EXPECT_FALSE(processGone(child));
    }

    // SIGKILL gives the helper no chance to clean up, so its children must end without any code of
    // the parent running.
    kill(helper, SIGKILL);
    int status = 0;
    // Collects the helper so that it does not stay behind as a zombie, before the checks on its
    // children begin.
    waitpid(helper, &status, 0);
    g_spawn_close_pid(helper);
    for (const int child : children) {
        EXPECT_TRUE(runUntil([&] { return processGone(child); }, 5s));
        if (!processGone(child)) {
            // Reached only when the expectation above failed; it keeps a surviving sleep from
            // outlasting the test.
            kill(child, SIGKILL);
        }
    }
}

}  // namespace
}  // namespace pelora
