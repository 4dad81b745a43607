/*
 * Runs FFmpeg and ffprobe as child processes to find out what they can do, read media files,
 * extract subtitles and convert video. Argument lists are built by functions that start nothing;
 * asynchronous methods locate the program, put its path in front of the list and run it. Short
 * queries go through ChildProcess::run and end with their answer, while a conversion stays in the
 * single _process slot, so starting one first stops the previous one. Answers about the programs
 * are remembered in the object and, when a cache was given, stored beyond it. Each coroutine
 * method holds a shared_ptr to the backend across its suspensions.
 */
#include "features/streaming_engine/data/desktop_ffmpeg_backend.h"

#include <fmt/format.h>
#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "core/async/with_timeout.h"
#include "core/storage/file_tree.h"
#include "core/storage/file_version.h"
#include "core/utils/app_logger.h"
#include "core/utils/ascii_case.h"
#include "core/utils/ascii_whitespace.h"
#include "core/utils/glib_string.h"
#include "features/streaming_engine/domain/ffprobe_parser.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("DesktopFfmpegBackend");

// 4:2:0 pixel formats need even dimensions, so each side loses at most one pixel: 853x480 becomes
// 852x480, since trunc(853/2)*2 is 852.
constexpr const char* kScaleToEvenSize = "scale=trunc(iw/2)*2:trunc(ih/2)*2";
// A keyframe every 4 seconds, so every HLS segment is cut at its nominal length.
constexpr const char* kKeyframeEvery4Seconds = "expr:gte(t,n_forced*4)";

// Tried in this order; the software encoder is the last resort.
constexpr std::array kEncoderPreference{HwAccelerator::nvenc, HwAccelerator::vaapi,
                                        HwAccelerator::openH264};

// The part of a command line that depends on the encoder. Real conversions and the trial encode
// both take it from encoderFor, so a trial exercises the same options that a conversion uses.
struct EncoderSpec {
    // Both the value of "-c:v" and the text searched for in FFmpeg's encoder listing. It points to
    // a string literal, so copies of the struct may outlive the call.
    const char* name;
    std::vector<std::string> options;  // after "-pix_fmt" "yuv420p"
};

// The switch has no default label, which lets the compiler warn when a new accelerator is added
// without a case here. softwareFallback leaves the switch and gets the libx264 settings below.
EncoderSpec encoderFor(HwAccelerator accelerator) {
    switch (accelerator) {
        case HwAccelerator::videoToolbox:
            return {"h264_videotoolbox", {"-b:v", "5000k", "-allow_sw", "1"}};
        case HwAccelerator::mediaCodec:
            return {"h264_mediacodec", {"-b:v", "5000k", "-g", "60"}};
        case HwAccelerator::nvenc:
            return {"h264_nvenc", {"-preset", "p4", "-b:v", "5000k"}};
        case HwAccelerator::quickSync:
            return {"h264_qsv", {"-b:v", "5000k"}};
        case HwAccelerator::amf:
            return {"h264_amf", {"-b:v", "5000k"}};
        case HwAccelerator::mediaFoundation:
            return {"h264_mf", {"-b:v", "5000k"}};
        case HwAccelerator::vaapi:
            return {"h264_vaapi", {"-b:v", "5000k"}};
        case HwAccelerator::openH264:
            return {"libopenh264", {"-b:v", "5000k"}};
        case HwAccelerator::softwareFallback:
            break;
    }
    return {"libx264", {"-preset", "veryfast", "-crf", "22"}};
}

// For the log only. Arguments are not quoted, so a path with spaces looks like several arguments
// there; the child process receives the vector itself.
std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += part;
    }
    return joined;
}

// Seconds with six decimals, as FFmpeg's time options read them.
std::string secondsArgument(std::chrono::microseconds time) {
    // 12345678 microseconds give "12.345678". This format ignores the locale, so the separator is
    // a point and never a comma, which would split the lists and filter chains that these values
    // are put into.
    return fmt::format("{:.6f}", std::chrono::duration<double>(time).count());
}

// A path for which no size is obtained counts as empty, so callers need no separate existence
// check.
bool isNonEmptyFile(const std::string& path) {
    return regularFileSize(path).value_or(0) > 0;
}

// Puts a backslash before every character of `special` and every blank.
std::string backslashEscape(const std::string& text, std::string_view special) {
    std::string escaped;
    escaped.reserve(text.size() * 2);
    for (char c : text) {
        if (special.find(c) != std::string_view::npos || c == ' ' || c == '\t' || c == '\n' ||
            c == '\r') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

}  // namespace

// With the executable at /opt/app/player, the bundled directory is /opt/app/bin. When the link
// cannot be read, every field keeps its default, and an empty bundledDirectory makes
// _resolveBinary skip that step.
FfmpegSearchLocations FfmpegSearchLocations::standard() {
    FfmpegSearchLocations locations;
    const GCharPtr executable(g_file_read_link("/proc/self/exe", nullptr));
    if (executable) {
        const GCharPtr directory(g_path_get_dirname(executable.get()));
        locations.bundledDirectory =
            takeGlibString(g_build_filename(directory.get(), "bin", nullptr));
    }
    return locations;
}

DesktopFfmpegBackend::DesktopFfmpegBackend(FfmpegSearchLocations locations,
                                           DesktopFfmpegTimings timings,
                                           std::optional<FfmpegCapabilityCache> capabilityCache,
                                           std::optional<ProbeReportCache> probeCache)
    : locations_(std::move(locations)),
      timings_(timings),
      capabilityCache_(std::move(capabilityCache)),
      probeCache_(std::move(probeCache)) {}

// A destructor cannot wait for the exit, so it kills at once instead of asking first. The detached
// watchExit holds its own reference to the process and only a weak one to the backend, so it can
// still finish afterwards.
DesktopFfmpegBackend::~DesktopFfmpegBackend() {
    if (_process) {
        _process->signal(SIGKILL);
    }
}

// ---- argument lists ----

std::string DesktopFfmpegBackend::_escapeFilterPath(const std::string& path) {
    // First the option value inside the filter's arguments, then the filter's arguments
    // inside the filtergraph: each level reads one layer of backslashes back.
    const std::string optionValue = backslashEscape(path, "\\':");
    // A file named it's becomes it\'s after the first pass and it\\\'s after this one, because the
    // backslash added first must itself survive the filtergraph. A colon is special only to the
    // inner level: a:b ends as a\\:b. Swapping or merging the passes would break such paths.
    return backslashEscape(optionValue, "\\'[],;");
}

// Builds everything up to the output format, which the callers append. Position matters to FFmpeg:
// "-ss" stands before "-i" and so seeks in the input, while what follows "-i" applies to the
// output. A missing, zero or negative start adds no seek.
std::vector<std::string> DesktopFfmpegBackend::_buildBaseMediaArguments(
    const std::string& inputPath, const StreamingPlan& plan,
    const std::optional<std::string>& burnInSubtitlePath) {
    const auto start = plan.startPosition.value_or(std::chrono::microseconds(0));
    std::vector<std::string> args{"-hide_banner", "-loglevel", "warning", "-y"};
    if (start > std::chrono::microseconds(0)) {
        args.insert(args.end(), {"-ss", secondsArgument(start)});
    }
    args.insert(args.end(), {"-i", inputPath, "-map", "0:v:0"});
    args.push_back("-map");
    // An index chosen by the plan counts all streams of the file and must exist, or FFmpeg fails.
    // Without one the first audio track is taken, and the question mark lets a file without sound
    // convert anyway.
    args.push_back(plan.audioStreamIndex ? "0:" + std::to_string(*plan.audioStreamIndex)
                                         : "0:a:0?");
    args.push_back("-sn");
    // A copied stream is never decoded, so no filter can touch it: scaling, forced keyframes and
    // burnt-in subtitles belong to the encoding branch. A plan that is to burn in subtitles
    // therefore needs copyVideo to be false.
    if (plan.copyVideo) {
        args.insert(args.end(), {"-c:v", "copy"});
    } else {
        const EncoderSpec encoder = encoderFor(plan.hwAccelerator);
        args.insert(args.end(), {"-c:v", encoder.name, "-pix_fmt", "yuv420p"});
        args.insert(args.end(), encoder.options.begin(), encoder.options.end());
        args.insert(args.end(), {"-force_key_frames", kKeyframeEvery4Seconds});
        std::string filters = kScaleToEvenSize;
        // The path given to the call takes precedence over the one in the plan.
        const auto& burnIn = burnInSubtitlePath ? burnInSubtitlePath : plan.burnInSubtitlePath;
        if (burnIn) {
            // After an input seek the frames begin at zero: the subtitles filter sees
            // them at their time in the file.
            const bool shifted = start > std::chrono::microseconds(0);
            const std::string shift = secondsArgument(start);
            if (shifted) {
                // With a start of 8 s, the frame at 10 s in the file arrives stamped 2 s. Adding 8
                // lets the subtitles filter draw the text for 10 s, and the subtraction after it
                // returns the frame to 2 s. Both shifts must use the same value, or picture and
                // sound drift apart.
                filters += ",setpts=PTS+" + shift + "/TB";
            }
            filters += ",subtitles=filename=" + _escapeFilterPath(*burnIn);
            if (shifted) {
                filters += ",setpts=PTS-" + shift + "/TB";
            }
        }
        args.insert(args.end(), {"-vf", filters});
    }
    if (plan.copyAudio) {
        args.insert(args.end(), {"-c:a", "copy"});
    } else {
        // Whatever the source's layout and rate, encoded sound comes out as stereo at 48 kHz.
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-ac", "2", "-ar", "48000"});
    }
    return args;
}

std::vector<std::string> DesktopFfmpegBackend::buildHlsArguments(
    const std::string& inputPath, const std::string& directory, const StreamingPlan& plan,
    const std::optional<std::string>& burnInSubtitlePath) {
    auto args = _buildBaseMediaArguments(inputPath, plan, burnInSubtitlePath);
    // A list size of 0 keeps every segment in the playlist instead of a sliding window of recent
    // ones. FFmpeg writes the playlist itself here, unlike with buildHlsSegmentArguments, which
    // produces segment files only.
    args.insert(args.end(), {"-f", "hls", "-hls_time", "4", "-hls_list_size", "0", "-hls_flags",
                             "independent_segments", "-hls_segment_filename",
                             directory + "/seg_%05d.ts", directory + "/index.m3u8"});
    return args;
}

std::vector<std::string> DesktopFfmpegBackend::buildLiveTsArguments(
    const std::string& inputPath, const std::string& outputUrl, const StreamingPlan& plan,
    const std::optional<std::string>& burnInSubtitlePath) {
    auto args = _buildBaseMediaArguments(inputPath, plan, burnInSubtitlePath);
    // resend_headers repeats the stream tables that a reader needs before it can decode.
    args.insert(args.end(), {"-f", "mpegts", "-mpegts_flags", "resend_headers", outputUrl});
    return args;
}

// Arguments for one run of an on-demand conversion. The plan's start and the run's end and cut
// times are all positions in the file, not in the run, so runs started at different places yield
// segments that fit one common timeline.
std::vector<std::string> DesktopFfmpegBackend::buildHlsSegmentArguments(
    const std::string& inputPath, const StreamingPlan& plan,
    const std::optional<std::string>& burnInSubtitlePath, const HlsSegmentRun& run) {
    using std::chrono::microseconds;
    const microseconds start = plan.startPosition.value_or(microseconds(0));
    auto args = _buildBaseMediaArguments(inputPath, plan, burnInSubtitlePath);
    // FFmpeg's output "-t" is a duration, hence the subtraction of the start. A run from 600 s to
    // 1200 s gets 599.999500, which leaves out the frame at 1200 s that the next run begins with.
    // Without an end time the run goes on to the end of the file.
    if (run.endTime) {
        // Just short of the next run's first frame, which is exactly at endTime.
        args.insert(args.end(), {"-t", secondsArgument(*run.endTime - start - microseconds(500))});
    }
    if (start > microseconds(0)) {
        // Timestamps as if the conversion had run from the file's start.
        args.insert(args.end(), {"-output_ts_offset", secondsArgument(start)});
    }
    // The segment muxer cuts exactly at the listed times (at the first keyframe from
    // each), whatever the run's start; the last time lies beyond any end.
    std::string cuts;
    // Cut times are passed on unchanged as positions in the file. They match the packets only
    // because of the timestamp offset set above, so the two must be changed together.
    for (const microseconds cut : run.cutTimes) {
        cuts += secondsArgument(cut) + ",";
    }
    // Cuts at 4 s and 8 s with an end at 12 s give "4.000000,8.000000,86412.000000": the later of
    // last cut and end, plus a day. Without cuts the start stands in, so the list is never empty.
    // Taking back() as the latest cut relies on ascending order.
    const microseconds last = run.cutTimes.empty() ? start : run.cutTimes.back();
    cuts += secondsArgument(std::max(last, run.endTime.value_or(last)) + std::chrono::hours(24));
    // Disabling avoid_negative_ts keeps the muxer from shifting timestamps, which would undo the
    // alignment with the other runs. The start number makes the file numbers continue from the
    // run's first segment instead of from zero.
    args.insert(args.end(), {"-avoid_negative_ts", "disabled", "-f", "segment", "-segment_format",
                             "mpegts", "-segment_times", cuts, "-segment_start_number",
                             std::to_string(run.firstSegment), run.filePattern});
    return args;
}

// Lists packets without decoding any picture, so the cost is that of reading the file. In this CSV
// form each line begins with its section name, "packet" or "format", which parseKeyframes relies
// on, as it does on the order of the fields.
std::vector<std::string> DesktopFfmpegBackend::buildKeyframeProbeArguments(
    const std::string& path) {
    return {"-v",  "error",         "-select_streams",
            "v:0", "-show_entries", "format=start_time:packet=pts_time,flags",
            "-of", "csv",           path};
}

// Turns the CSV listing into ascending keyframe times counted from the file's own start. A line
// "packet,12.512000,K__" together with "format,0.512000" gives 12000000 microseconds. Lines of
// another shape are ignored, and empty output gives an empty list.
std::vector<std::chrono::microseconds> DesktopFfmpegBackend::parseKeyframes(
    const std::string& output) {
    std::vector<double> keyframes;
    double startTime = 0;
    size_t begin = 0;
    while (begin < output.size()) {
        size_t end = output.find('\n', begin);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string_view line(output.data() + begin, end - begin);
        begin = end + 1;
        // Splits the line at its commas. A line without any still gives one part, since substr
        // with npos takes all that remains, and trimming also drops a carriage return at the end.
        const auto fields = [&] {
            std::vector<std::string_view> parts;
            std::string_view rest = line;
            while (true) {
                const size_t comma = rest.find(',');
                parts.push_back(trimAsciiWhitespace(rest.substr(0, comma)));
                if (comma == std::string_view::npos) {
                    return parts;
                }
                rest.remove_prefix(comma + 1);
            }
        }();
        // The whole text must be a finite number, so "N/A", an empty field or trailing characters
        // give no value. g_ascii_strtod reads a decimal point in every locale, and the copy
        // supplies the terminating null that a string_view lacks.
        const auto number = [](std::string_view text) -> std::optional<double> {
            const std::string copy(text);
            char* stop = nullptr;
            const double value = g_ascii_strtod(copy.c_str(), &stop);
            if (copy.empty() || stop != copy.c_str() + copy.size() || !std::isfinite(value)) {
                return std::nullopt;
            }
            return value;
        };
        if (fields.size() >= 3 && fields[0] == "packet" &&
            fields[2].find('K') != std::string_view::npos) {
            // A keyframe packet without a readable time is skipped, not counted as zero, which
            // would invent a keyframe at the start.
            if (const auto time = number(fields[1])) {
                keyframes.push_back(*time);
            }
        } else if (fields.size() >= 2 && fields[0] == "format") {
            // An unknown start time counts as zero. It is subtracted only after the loop, so the
            // format line may come before or after the packets.
            startTime = number(fields[1]).value_or(0);
        }
    }
    // Packets are listed in the order they are stored, which need not be the order of their
    // presentation times.
    std::sort(keyframes.begin(), keyframes.end());
    std::vector<std::chrono::microseconds> times;
    times.reserve(keyframes.size());
    for (const double keyframe : keyframes) {
        // Rounding, not truncation, keeps a difference such as 3.9999999999 s at 4000000
        // microseconds.
        times.emplace_back(std::llround((keyframe - startTime) * 1e6));
    }
    return times;
}

std::vector<std::string> DesktopFfmpegBackend::buildProbeArguments(const std::string& path) {
    return {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path};
}

// The output's extension picks the format: "a.VTT" gives WebVTT and any other name SubRip. The
// index counts all streams of the file, not just its subtitles.
std::vector<std::string> DesktopFfmpegBackend::buildSubtitleExtractionArguments(
    const std::string& inputPath, const std::string& outputPath, int streamIndex) {
    const bool webVtt = asciiLowerCase(outputPath).ends_with(".vtt");
    return {"-hide_banner", "-loglevel",
            "error",        "-y",
            "-i",           inputPath,
            "-map",         "0:" + std::to_string(streamIndex),
            "-c:s",         webVtt ? "webvtt" : "srt",
            outputPath};
}

// Encodes a generated black picture, 0.2 s at 25 frames per second or five frames, and discards
// the result, so the test needs no input file and leaves none behind.
std::vector<std::string> DesktopFfmpegBackend::buildEncoderTestArguments(
    HwAccelerator accelerator) {
    const EncoderSpec encoder = encoderFor(accelerator);
    std::vector<std::string> args{"-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "color=c=black:s=320x240:r=25:d=0.2",
                                  "-c:v",
                                  encoder.name,
                                  "-pix_fmt",
                                  "yuv420p"};
    args.insert(args.end(), encoder.options.begin(), encoder.options.end());
    args.insert(args.end(), {"-f", "null", "-"});
    return args;
}

// ---- programs ----

void DesktopFfmpegBackend::_cacheBinary(const std::string& name, const std::string& path) {
    if (name == "ffmpeg") {
        _ffmpegPath = path;
    } else if (name == "ffprobe") {
        _ffprobePath = path;
    }
}

// Looks in the bundled directory, then in the system directories in their given order, then asks
// `which`; the first find wins. Finding nothing gives nullopt and never an exception, so callers
// decide what a missing program means.
Task<std::optional<std::string>> DesktopFfmpegBackend::_resolveBinary(std::string name) {
    auto self = shared_from_this();
    if (name == "ffmpeg" && _ffmpegPath) {
        co_return _ffmpegPath;
    }
    if (name == "ffprobe" && _ffprobePath) {
        co_return _ffprobePath;
    }
    if (!locations_.bundledDirectory.empty()) {
        const std::string bundled = locations_.bundledDirectory + "/" + name;
        if (isRegularFile(bundled)) {
            kLogger.info("Binaire embarqué détecté : " + bundled);
            _cacheBinary(name, bundled);
            co_return bundled;
        }
    }
    for (const auto& directory : locations_.systemDirectories) {
        const std::string candidate = directory + "/" + name;
        if (isRegularFile(candidate)) {
            _cacheBinary(name, candidate);
            co_return candidate;
        }
    }
    try {
        ChildProcess::Environment environment;
        // This changes only the PATH that `which` searches. The `which` program itself is looked
        // up by ChildProcess::run with this process's own PATH.
        if (locations_.whichSearchPath) {
            environment.emplace_back("PATH", *locations_.whichSearchPath);
        }
        std::vector<std::string> which{"which", name};
        auto output = co_await ChildProcess::run(std::move(which), timings_.queryLimit,
                                                 std::move(environment));
        if (output.exitCode == 0) {
            const std::string text(trimAsciiWhitespace(output.standardOutput));
            // Only the first line counts; when there is no newline, find returns npos and the
            // whole text is taken.
            const std::string firstLine(trimAsciiWhitespace(text.substr(0, text.find('\n'))));
            if (!firstLine.empty()) {
                _cacheBinary(name, firstLine);
                co_return firstLine;
            }
        }
    } catch (...) {
        // No `which`, or it failed: the program is simply not found.
    }
    co_return std::nullopt;
}

Task<bool> DesktopFfmpegBackend::isAvailable() {
    auto self = shared_from_this();
    const bool ffmpeg = (co_await _resolveBinary("ffmpeg")).has_value();
    const bool ffprobe = (co_await _resolveBinary("ffprobe")).has_value();
    co_return ffmpeg&& ffprobe;
}

// ---- capabilities ----

Task<std::optional<std::string>> DesktopFfmpegBackend::encoderList() {
    auto self = shared_from_this();
    if (encoderListQueried_) {
        co_return encoderList_;
    }
    std::optional<std::string> list;
    if (auto ffmpeg = co_await _resolveBinary("ffmpeg")) {
        try {
            std::vector<std::string> query{*ffmpeg, "-hide_banner", "-encoders"};
            auto output = co_await ChildProcess::run(std::move(query), timings_.queryLimit);
            list = output.standardOutput;
        } catch (...) {
            // Stays set, since no method here clears it. It makes storeCapabilities leave out the
            // encoder answers, so that a passing failure is not kept beyond this object.
            encoderQueryFailed_ = true;
            kLogger.warning("Liste des encodeurs indisponible");
        }
    }
    encoderListQueried_ = true;
    encoderList_ = list;
    co_return list;
}

// An encoder is usable when it is listed and a trial encode succeeds. The answer, yes or no, is
// kept per accelerator, so one that both detection methods ask about need not be tried again.
Task<bool> DesktopFfmpegBackend::encoderUsable(HwAccelerator accelerator) {
    auto self = shared_from_this();
    if (auto known = encoderUsable_.find(accelerator); known != encoderUsable_.end()) {
        co_return known->second;
    }
    bool usable = false;
    const auto list = co_await encoderList();
    auto ffmpeg = co_await _resolveBinary("ffmpeg");
    if (list && ffmpeg && list->find(encoderFor(accelerator).name) != std::string::npos) {
        // Distributions list hardware encoders whether or not the machine has the
        // hardware: only a real encode tells.
        try {
            auto args = buildEncoderTestArguments(accelerator);
            args.insert(args.begin(), *ffmpeg);
            auto output = co_await ChildProcess::run(std::move(args), timings_.queryLimit);
            usable = output.exitCode == 0;
            // An encode that ran and failed is a real answer and may be stored. An exception, such
            // as a timeout, says nothing about the hardware and so sets encoderQueryFailed_ below.
            if (!usable) {
                kLogger.info(std::string("Encodeur ") + encoderFor(accelerator).name +
                             " listé mais inutilisable : " +
                             std::string(trimAsciiWhitespace(output.standardError)));
            }
        } catch (...) {
            encoderQueryFailed_ = true;
            kLogger.info(std::string("Test de l'encodeur ") + encoderFor(accelerator).name +
                         " échoué");
        }
    }
    encoderUsable_[accelerator] = usable;
    co_return usable;
}

// Returns the first usable encoder of kEncoderPreference. Trials run one after the other and stop
// at the first success, so a working hardware encoder spares the remaining ones.
Task<HwAccelerator> DesktopFfmpegBackend::detectHardwareAccelerator() {
    auto self = shared_from_this();
    if (_hwAccelerator) {
        co_return *_hwAccelerator;
    }
    // Holds when there is no FFmpeg or no encoder list to judge by. Once a list was read, the
    // fallback becomes libx264, and a candidate must pass its trial to replace it.
    HwAccelerator choice = HwAccelerator::openH264;
    if (const auto ffmpeg = co_await _resolveBinary("ffmpeg")) {
        // The cache is asked before any query because a stored answer saves the listing and the
        // trial encodes. It may hold other answers but not this one, hence the second check.
        takeCachedCapabilities(*ffmpeg);
        if (_hwAccelerator) {
            kLogger.info("Encodeur H.264 sélectionné : " +
                         std::string(hwAcceleratorLabel(*_hwAccelerator)));
            co_return *_hwAccelerator;
        }
        if (co_await encoderList()) {
            choice = HwAccelerator::softwareFallback;
            for (HwAccelerator candidate : kEncoderPreference) {
                if (co_await encoderUsable(candidate)) {
                    choice = candidate;
                    break;
                }
            }
        }
    }
    _hwAccelerator = choice;
    kLogger.info("Encodeur H.264 sélectionné : " + std::string(hwAcceleratorLabel(choice)));
    storeCapabilities();
    co_return choice;
}

// Ignores the hardware encoders: libopenh264 when it works, else libx264. The member is tested
// again after the cache was read, since that may have filled it.
Task<HwAccelerator> DesktopFfmpegBackend::detectSoftwareEncoder() {
    auto self = shared_from_this();
    if (!softwareEncoder_) {
        if (const auto ffmpeg = co_await _resolveBinary("ffmpeg")) {
            takeCachedCapabilities(*ffmpeg);
        }
    }
    if (!softwareEncoder_) {
        softwareEncoder_ = (co_await encoderUsable(HwAccelerator::openH264))
                               ? HwAccelerator::openH264
                               : HwAccelerator::softwareFallback;
        storeCapabilities();
    }
    co_return *softwareEncoder_;
}

Task<bool> DesktopFfmpegBackend::supportsSubtitleBurnIn() {
    auto self = shared_from_this();
    if (_burnInSupported) {
        co_return *_burnInSupported;
    }
    bool supported = false;
    if (auto ffmpeg = co_await _resolveBinary("ffmpeg")) {
        takeCachedCapabilities(*ffmpeg);
        if (_burnInSupported) {
            co_return *_burnInSupported;
        }
        try {
            std::vector<std::string> query{*ffmpeg, "-hide_banner", "-filters"};
            auto output = co_await ChildProcess::run(std::move(query), timings_.queryLimit);
            // The word boundaries accept "subtitles" only as a whole word. G_REGEX_RAW matches
            // bytes, so output that is not valid UTF-8 does not prevent the match.
            supported = g_regex_match_simple("\\bsubtitles\\b", output.standardOutput.c_str(),
                                             G_REGEX_RAW, static_cast<GRegexMatchFlags>(0));
        } catch (...) {
            filterQueryFailed_ = true;
            supported = false;
        }
    }
    _burnInSupported = supported;
    storeCapabilities();
    co_return supported;
}

// Reads the cache at most once per backend and fills only what is still unknown, so an answer
// found during this run is never replaced by a stored one.
void DesktopFfmpegBackend::takeCachedCapabilities(const std::string& ffmpeg) {
    if (cacheTaken_ || !capabilityCache_) {
        return;
    }
    cacheTaken_ = true;
    const FfmpegCapabilities cached = capabilityCache_->load(ffmpeg);
    if (!_hwAccelerator) {
        _hwAccelerator = cached.hwAccelerator;
    }
    if (!softwareEncoder_) {
        softwareEncoder_ = cached.softwareEncoder;
    }
    if (!_burnInSupported) {
        _burnInSupported = cached.burnInSupported;
    }
}

// Writes all the answers known so far, not just the latest. A field left empty means that it is
// unknown, which is also how the answers of a failed query are kept out. Without a resolved FFmpeg
// there is no path to store them under.
void DesktopFfmpegBackend::storeCapabilities() {
    if (!capabilityCache_ || !_ffmpegPath) {
        return;
    }
    FfmpegCapabilities known;
    if (!encoderQueryFailed_) {
        known.hwAccelerator = _hwAccelerator;
        known.softwareEncoder = softwareEncoder_;
    }
    if (!filterQueryFailed_) {
        known.burnInSupported = _burnInSupported;
    }
    capabilityCache_->store(*_ffmpegPath, known);
}

// ---- probing and extraction ----

Task<std::optional<ProbeResult>> DesktopFfmpegBackend::probe(std::string path) {
    auto self = shared_from_this();
    auto ffprobe = co_await _resolveBinary("ffprobe");
    if (!ffprobe) {
        co_return std::nullopt;
    }
    // The version is taken before the file is read, so that it can be compared again once the
    // probe is over. Without a cache or a version, both the lookup and the storing are skipped.
    const auto before = probeCache_ ? fileVersionOf(path) : std::nullopt;
    if (before) {
        if (const auto report = probeCache_->load(*ffprobe, path, *before)) {
            try {
                auto result = FfprobeParser::parse(*report);
                kLogger.debug("Rapport ffprobe repris du cache : " + path);
                // Like a probe that ran, the answer comes on a later turn: a caller that
                // probes thousands of files one after the other never holds the loop.
                co_await nextTurn();
                co_return result;
            } catch (const FormatError&) {
                kLogger.warning("Rapport ffprobe en cache illisible, fichier sondé à nouveau : " +
                                path);
            }
        }
    }
    try {
        auto args = buildProbeArguments(path);
        args.insert(args.begin(), *ffprobe);
        auto output = co_await ChildProcess::run(std::move(args), timings_.probeLimit);
        if (output.exitCode != 0) {
            kLogger.warning("ffprobe exitCode=" + std::to_string(output.exitCode) + " pour " +
                            path);
            co_return std::nullopt;
        }
        // Parsing comes before storing: a report that cannot be parsed throws past the store and
        // never enters the cache.
        auto result = FfprobeParser::parse(output.standardOutput);
        // A file that changed while it was probed is not kept; nor is a failure, which may
        // not last.
        if (before && fileVersionOf(path) == before) {
            probeCache_->store(*ffprobe, path, *before, output.standardOutput);
        }
        co_return result;
    } catch (...) {
        kLogger.error("Erreur ffprobe sur " + path, std::current_exception());
    }
    co_return std::nullopt;
}

// An empty list and nullopt differ: the first means that ffprobe succeeded and reported no usable
// keyframe, the second that the reading failed or ffprobe is missing.
Task<std::optional<std::vector<std::chrono::microseconds>>> DesktopFfmpegBackend::probeKeyframes(
    std::string path) {
    auto self = shared_from_this();
    auto ffprobe = co_await _resolveBinary("ffprobe");
    if (!ffprobe) {
        co_return std::nullopt;
    }
    try {
        auto args = buildKeyframeProbeArguments(path);
        args.insert(args.begin(), *ffprobe);
        auto output = co_await ChildProcess::run(std::move(args), timings_.keyframeLimit);
        if (output.exitCode == 0) {
            co_return parseKeyframes(output.standardOutput);
        }
        kLogger.warning("Lecture des images clés impossible pour " + path);
    } catch (...) {
        kLogger.error("Lecture des images clés impossible pour " + path, std::current_exception());
    }
    co_return std::nullopt;
}

Task<bool> DesktopFfmpegBackend::extractEmbeddedSubtitle(std::string inputPath,
                                                         std::string outputFile, int streamIndex) {
    auto self = shared_from_this();
    auto ffmpeg = co_await _resolveBinary("ffmpeg");
    if (!ffmpeg) {
        co_return false;
    }
    try {
        auto args = buildSubtitleExtractionArguments(inputPath, outputFile, streamIndex);
        args.insert(args.begin(), *ffmpeg);
        auto output = co_await ChildProcess::run(std::move(args), timings_.extractionLimit);
        // The exit code alone does not prove that any text was written, so the file must also have
        // content.
        if (output.exitCode == 0 && isNonEmptyFile(outputFile)) {
            co_return true;
        }
        kLogger.warning("Extraction sous-titre échouée (code=" + std::to_string(output.exitCode) +
                        "): " + output.standardError);
    } catch (...) {
        kLogger.error("Extraction sous-titre échouée", std::current_exception());
    }
    co_return false;
}

// ---- conversions ----

Task<void> DesktopFfmpegBackend::startHls(std::string inputPath, std::string outputDirectory,
                                          StreamingPlan plan,
                                          std::optional<std::string> burnInSubtitlePath) {
    auto self = shared_from_this();
    auto args = buildHlsArguments(inputPath, outputDirectory, plan, burnInSubtitlePath);
    co_await _startFfmpegProcess(std::move(args),
                                 std::string(streamingModeLabel(plan.mode)) + " HLS");
}

Task<void> DesktopFfmpegBackend::startLiveTs(std::string inputPath, std::string outputUrl,
                                             StreamingPlan plan,
                                             std::optional<std::string> burnInSubtitlePath) {
    auto self = shared_from_this();
    auto args = buildLiveTsArguments(inputPath, outputUrl, plan, burnInSubtitlePath);
    co_await _startFfmpegProcess(std::move(args),
                                 std::string(streamingModeLabel(plan.mode)) + " MPEG-TS");
}

Task<void> DesktopFfmpegBackend::startHlsSegments(std::string inputPath, StreamingPlan plan,
                                                  std::optional<std::string> burnInSubtitlePath,
                                                  HlsSegmentRun run) {
    auto self = shared_from_this();
    auto args = buildHlsSegmentArguments(inputPath, plan, burnInSubtitlePath, run);
    co_await _startFfmpegProcess(std::move(args),
                                 std::string(streamingModeLabel(plan.mode)) + " HLS");
}

// The old process is stopped and reaped before anything else, so two conversions never write into
// the same output. The last error and exit code are cleared only after that, so that what is found
// there later concerns the new run. A missing program raises StateError, and by then the old
// conversion is already gone.
Task<void> DesktopFfmpegBackend::_startFfmpegProcess(std::vector<std::string> arguments,
                                                     std::string label) {
    auto self = shared_from_this();
    co_await stopCurrentProcess();
    lastProcessError_.reset();
    lastExitCode_.reset();
    auto ffmpeg = co_await _resolveBinary("ffmpeg");
    if (!ffmpeg) {
        throw StateError("FFmpeg est introuvable sur cet ordinateur.");
    }
    kLogger.info("Lancement FFmpeg (" + label + ") : " + *ffmpeg + " " + join(arguments));
    arguments.insert(arguments.begin(), *ffmpeg);
    auto process = ChildProcess::start(arguments);
    _process = process;
    // Numbers the launches, so that error lines still arriving from an earlier process can be told
    // apart and dropped in onErrorLine.
    const unsigned generation = ++generation_;
    // The reader and the exit watcher last as long as the process does. A strong reference in them
    // would keep the backend alive for that time, and the kill in its destructor would come too
    // late to stop a conversion nobody uses.
    std::weak_ptr<DesktopFfmpegBackend> weak = weak_from_this();
    process->readErrorLines([weak, generation](std::string line) {
        if (auto backend = weak.lock()) {
            backend->onErrorLine(generation, std::move(line));
        }
    });
    watchExit(weak, process).detach();
}

// Keeps the latest non-blank line as the error to report, so a blank line after a message does not
// erase it.
void DesktopFfmpegBackend::onErrorLine(unsigned generation, std::string line) {
    const std::string trimmed(trimAsciiWhitespace(line));
    if (trimmed.empty() || generation != generation_) {
        return;
    }
    lastProcessError_ = trimmed;
    kLogger.info("[ffmpeg] " + trimmed);
}

Task<void> DesktopFfmpegBackend::watchExit(std::weak_ptr<DesktopFfmpegBackend> backend,
                                           std::shared_ptr<ChildProcess> process) {
    const int code = co_await process->exitCode();
    // True only when the process ended by itself. stopCurrentProcess empties the slot before it
    // signals, so a requested stop records no exit code, and a late exit cannot clear the slot of
    // a newer process.
    if (auto self = backend.lock(); self && self->_process == process) {
        self->_process.reset();
        self->lastExitCode_ = code;
    }
    kLogger.info("Processus FFmpeg terminé (code=" + std::to_string(code) + ")");
}

// Asks FFmpeg to end with SIGTERM, which lets it finish its files, and kills it once stopGrace has
// passed. With nothing running it returns at once.
Task<void> DesktopFfmpegBackend::stopCurrentProcess() {
    auto self = shared_from_this();
    auto process = std::exchange(_process, nullptr);
    if (!process) {
        co_return;
    }
    try {
        process->signal(SIGTERM);
        try {
            co_await withTimeout(process->exitCode(), timings_.stopGrace, std::nullopt,
                                 "Arrêt de FFmpeg");
        } catch (const TimeoutError&) {
            process->signal(SIGKILL);
        }
        // Reaped before returning, so nothing writes into the output any more.
        co_await process->exitCode();
    } catch (...) {
        // Whatever else fails while waiting, the process must not be left running; signal does
        // nothing if it has already exited.
        process->signal(SIGKILL);
    }
}

}  // namespace pelora
