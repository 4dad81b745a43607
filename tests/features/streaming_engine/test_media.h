/*
 * Produces short synthetic clips on disk by running the ffmpeg program and reads results back.
 * Each maker builds an argument list from lavfiVideo() and lavfiTone(), passes it to ffmpeg(), and
 * that goes through runCommand() to start the child process. A failed encode is recorded as a test
 * failure inside ffmpeg(), but the maker still returns its path, so a returned path alone does not
 * prove that the file exists. The helpers share no state except the files whose paths the caller
 * chooses.
 */
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/utils/glib_string.h"

// Small media files made with FFmpeg's lavfi sources, and helpers to run the real
// FFmpeg tools from tests. Every call waits for its child to end.
namespace pelora::testing {

// An exitCode of -1 means the child never started, and standardError then holds the spawn error
// instead of the child's own output.
struct CommandResult {
    int exitCode = -1;
    std::string standardOutput;
    std::string standardError;
};

// The program in argv[0] is looked up in PATH, so argv must hold at least that name.
inline CommandResult runCommand(const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    for (const auto& arg : argv) {
        // The pointers borrow from argv, which outlives this synchronous call; the cast is only
        // there because GLib's signature takes non-const strings.
        raw.push_back(const_cast<char*>(arg.c_str()));
    }
    // GLib finds the end of the argument vector by this null pointer.
    raw.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    CommandResult result;
    // With stdin on /dev/null a child that tries to read input gets end of file at once instead of
    // hanging the test.
    if (!g_spawn_sync(nullptr, raw.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                      nullptr, nullptr, &out, &err, &status, &error)) {
        // The message is copied before the error that owns it is freed.
        result.standardError = error->message;
        g_error_free(error);
        return result;
    }
    // Only a normal exit with status 0 counts as success. An exit status of 3 and a death by
    // signal both become 1, so callers cannot tell failures apart by number.
    result.exitCode = g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
    result.standardOutput = takeGlibString(out);
    result.standardError = takeGlibString(err);
    return result;
}

// Runs ffmpeg with the arguments after "-y", failing the test when it fails.
inline void ffmpeg(std::vector<std::string> args) {
    // These go in front because ffmpeg applies options by position. Logging errors only keeps
    // standardError short enough to serve as the failure text below.
    args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
    const auto result = runCommand(args);
    // ASSERT_EQ needs a void function and returns from this one only, so the calling maker carries
    // on after a failure.
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
}

// lavfiVideo(2) gives "testsrc=size=160x120:rate=10:duration=2", which is 20 frames.
inline std::string lavfiVideo(int seconds, const std::string& size = "160x120", int rate = 10) {
    return "testsrc=size=" + size + ":rate=" + std::to_string(rate) +
           ":duration=" + std::to_string(seconds);
}

// lavfiTone(2) gives "sine=frequency=440:duration=2".
inline std::string lavfiTone(int seconds, int frequency = 440) {
    return "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds);
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// child process reads it. A failed open is not reported.
inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as empty text, just like an empty one.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Two cues that meet at 1.5 s. In a clip of the default two seconds the second cue starts in time
// but is written to end at 3 s.
inline constexpr const char* kSampleSrt =
    "1\n00:00:00,000 --> 00:00:01,500\nBonjour\n\n2\n00:00:01,500 --> 00:00:03,000\nAu revoir\n";

// Fixtures by kind; each writes `path` and returns it.
inline std::string makeH264AacMp4(const std::string& path, int seconds = 2) {
    // At 10 frames per second, "-g 10" puts key frames at most one second apart. The pixel format
    // is forced because testsrc yields RGB, from which x264 would otherwise pick a less widely
    // playable format.
    ffmpeg({"-f",       "lavfi",   "-i",        lavfiVideo(seconds),
            "-f",       "lavfi",   "-i",        lavfiTone(seconds),
            "-c:v",     "libx264", "-preset",   "ultrafast",
            "-pix_fmt", "yuv420p", "-g",        "10",
            "-c:a",     "aac",     "-shortest", path});
    return path;
}

inline std::string makeH264Ac3Mkv(const std::string& path, int seconds = 2) {
    // Same picture settings as makeH264AacMp4(), so only the audio codec and the container, chosen
    // by the extension of path, differ.
    ffmpeg({"-f",       "lavfi",   "-i",        lavfiVideo(seconds),
            "-f",       "lavfi",   "-i",        lavfiTone(seconds),
            "-c:v",     "libx264", "-preset",   "ultrafast",
            "-pix_fmt", "yuv420p", "-g",        "10",
            "-c:a",     "ac3",     "-shortest", path});
    return path;
}

inline std::string makeVp9OpusWebm(const std::string& path, int seconds = 2) {
    // The realtime deadline and the high cpu-used value trade quality for encoding speed.
    ffmpeg({"-f",        "lavfi",      "-i",        lavfiVideo(seconds),
            "-f",        "lavfi",      "-i",        lavfiTone(seconds),
            "-c:v",      "libvpx-vp9", "-deadline", "realtime",
            "-cpu-used", "8",          "-b:v",      "200k",
            "-c:a",      "libopus",    "-shortest", path});
    return path;
}

inline std::string makeHevcMkv(const std::string& path, int seconds = 2) {
    // x265 logs through its own logger, so it needs its own log level besides the one ffmpeg()
    // sets.
    ffmpeg({"-f",           "lavfi",
            "-i",           lavfiVideo(seconds),
            "-f",           "lavfi",
            "-i",           lavfiTone(seconds),
            "-c:v",         "libx265",
            "-preset",      "ultrafast",
            "-x265-params", "log-level=error",
            "-pix_fmt",     "yuv420p",
            "-c:a",         "aac",
            "-shortest",    path});
    return path;
}

// Video (stream 0), three audio tracks fra/eng/deu (streams 1-3), an SRT track (4).
inline std::string makeMultiTrackMkv(const std::string& path, const std::string& srtPath,
                                     int seconds = 2) {
    // Written first because ffmpeg opens it below as input 4.
    writeText(srtPath, kSampleSrt);
    // Without the explicit maps ffmpeg would keep a single audio track. Their order fixes the
    // stream numbers, and the language options count within a type, so "s:a:1" is the second audio
    // track, stream 2.
    ffmpeg({"-f",
            "lavfi",
            "-i",
            lavfiVideo(seconds),
            "-f",
            "lavfi",
            "-i",
            lavfiTone(seconds, 300),
            "-f",
            "lavfi",
            "-i",
            lavfiTone(seconds, 500),
            "-f",
            "lavfi",
            "-i",
            lavfiTone(seconds, 700),
            "-i",
            srtPath,
            "-map",
            "0",
            "-map",
            "1",
            "-map",
            "2",
            "-map",
            "3",
            "-map",
            "4",
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-pix_fmt",
            "yuv420p",
            "-c:a",
            "aac",
            "-c:s",
            "srt",
            "-metadata:s:a:0",
            "language=fra",
            "-metadata:s:a:1",
            "language=eng",
            "-metadata:s:a:2",
            "language=deu",
            "-metadata:s:s:0",
            "language=fra",
            "-t",
            std::to_string(seconds),
            path});
    return path;
}

// A cover picture first (attached_pic), then the real video and a tone.
inline std::string makeCoverArtMkv(const std::string& path, const std::string& scratchDir) {
    // The picture is left in scratchDir, so the caller's directory must be writable and cleaned up
    // by the caller.
    const std::string cover = scratchDir + "/cover.png";
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64:d=1", "-frames:v", "1", cover});
    // Matroska needs a MIME type for an attachment, and "s:t" addresses attachment streams. The
    // video is 320x240 and the cover 64x64, so their sizes tell them apart.
    ffmpeg({"-f",
            "lavfi",
            "-i",
            lavfiVideo(2, "320x240"),
            "-f",
            "lavfi",
            "-i",
            lavfiTone(2),
            "-attach",
            cover,
            "-metadata:s:t",
            "mimetype=image/png",
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-pix_fmt",
            "yuv420p",
            "-c:a",
            "aac",
            "-shortest",
            path});
    return path;
}

inline std::string makeSilentMp4(const std::string& path, int seconds = 2) {
    // With no audio input the file has no audio stream at all, rather than a track of silence.
    ffmpeg({"-f", "lavfi", "-i", lavfiVideo(seconds), "-c:v", "libx264", "-preset", "ultrafast",
            "-pix_fmt", "yuv420p", "-g", "10", path});
    return path;
}

// Missing and zero-length files both give false; st_size is read only after stat() succeeds.
inline bool fileNonEmpty(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace pelora::testing
