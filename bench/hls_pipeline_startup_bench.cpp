// Time from the start of a streaming session to its URL, next to the time FFmpeg alone
// needs, in the same run, to write the same first HLS segment (or the first 16 KiB of
// the live MPEG-TS stream) from the same 1080p source. The two sides run in turns, one
// pair per iteration (the HLS cases alternate which side goes first); each pair is
// printed on standard error. Counters per case, the
// median over the pairs:
//   ffmpeg_ms    FFmpeg alone, its output polled every millisecond
//   pipeline_ms  startHlsSession / startLiveTsSession until the URL
//   added_ms     median of pipeline - ffmpeg per pair (targets: HLS remux under 20,
//                HLS transcode under 30)
//   ratio        median of pipeline / ffmpeg per pair
//   notice_ms    HLS: from its own FFmpeg listing the first segment to the URL

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/async/timer.h"
#include "core/network/live_ts_stream_bridge.h"
#include "core/network/local_http_server.h"
#include "core/storage/temp_storage_manager.h"
#include "core/utils/glib_string.h"
#include "features/streaming_engine/application/hls_pipeline_manager.h"
#include "features/streaming_engine/data/child_process.h"
#include "features/streaming_engine/data/desktop_ffmpeg_backend.h"
#include "hls_pipeline_fixture.h"

namespace {

using namespace pelora;
using namespace std::chrono_literals;
using bench::Clock;
using bench::millisecondsSince;

bench::HlsPipelineFixture& bench() {
    // A twelve-second 1080p source and the pipeline's own timings.
    const HlsPipelineTimings timings;
    static bench::HlsPipelineFixture instance(
        "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=12 -f lavfi -i sine=duration=12 "
        "-c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p -c:a ac3",
        timings);
    return instance;
}

// FFmpeg alone, same arguments, until the playlist lists a segment.
double ffmpegFirstSegment(const StreamingPlan& plan) {
    const std::string dir = bench().scratch + "/alone";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto args = DesktopFfmpegBackend::buildHlsArguments(bench().source, dir, plan, std::nullopt);
    args.insert(args.begin(), "/usr/bin/ffmpeg");
    const auto start = Clock::now();
    auto process = ChildProcess::start(args);
    const std::string manifest = dir + "/index.m3u8";
    while (true) {
        gchar* text = nullptr;
        if (g_file_get_contents(manifest.c_str(), &text, nullptr, nullptr)) {
            const bool listed = takeGlibString(text).find(".ts") != std::string::npos;
            if (listed) {
                break;
            }
        }
        runUntilComplete(delay(1ms));
    }
    const double elapsed = millisecondsSince(start);
    process->signal(SIGKILL);
    runUntilComplete(process->exitCode());
    return elapsed;
}

// FFmpeg alone, same arguments, until 16 KiB reached a loopback listener.
double ffmpegFirstBytes(const StreamingPlan& plan) {
    auto sink = runUntilComplete(LiveTsStreamBridge::create());
    auto args = DesktopFfmpegBackend::buildLiveTsArguments(bench().source, sink->ingestUrl(), plan,
                                                           std::nullopt);
    args.insert(args.begin(), "/usr/bin/ffmpeg");
    const auto start = Clock::now();
    auto process = ChildProcess::start(args);
    runUntil([&] { return sink->totalBytes() >= LiveTsStreamBridge::kReadyThreshold; }, 30s);
    const double elapsed = millisecondsSince(start);
    process->signal(SIGKILL);
    runUntilComplete(process->exitCode());
    runUntilComplete(sink->close());
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The pairs of one case.
struct Pairs {
    std::vector<double> alone;
    std::vector<double> pipeline;
    std::vector<double> added;
    std::vector<double> ratio;

    std::vector<double> notice;

    void add(const char* name, double aloneMs, double pipelineMs, double noticeMs = 0) {
        alone.push_back(aloneMs);
        pipeline.push_back(pipelineMs);
        added.push_back(pipelineMs - aloneMs);
        ratio.push_back(pipelineMs / aloneMs);
        notice.push_back(noticeMs);
        std::fprintf(stderr,
                     "%s pair %zu: ffmpeg %.1f ms, pipeline %.1f ms, added %.1f ms, ratio %.3f, "
                     "noticed %.1f ms after the playlist listed a segment\n",
                     name, alone.size(), aloneMs, pipelineMs, pipelineMs - aloneMs,
                     pipelineMs / aloneMs, noticeMs);
    }
    void report(benchmark::State& state) const {
        state.counters["ffmpeg_ms"] = median(alone);
        state.counters["pipeline_ms"] = median(pipeline);
        state.counters["added_ms"] = median(added);
        state.counters["ratio"] = median(ratio);
        state.counters["notice_ms"] = median(notice);
    }
};

void BM_HlsStartup(benchmark::State& state) {
    const StreamingPlan plan = bench().plan(state.range(0) != 0);
    const char* name = state.range(0) != 0 ? "HLS transcode" : "HLS remux";
    Pairs pairs;
    // The pipeline's time to its URL, and how long after its own FFmpeg listed the first
    // segment (seen by a 1 ms poll beside it) the URL came: the part of the added time
    // that does not depend on how fast FFmpeg happened to be.
    double notice = 0;
    const auto throughPipeline = [&plan, &notice] {
        const std::string root = bench().storage->ensureRoot();
        std::optional<Clock::time_point> listed;
        Timer poll = Timer::periodic(1ms, [&root, &listed] {
            const auto id = bench().manager->currentSessionId();
            gchar* text = nullptr;
            if (!listed && id &&
                g_file_get_contents((root + "/" + *id + "/index.m3u8").c_str(), &text, nullptr,
                                    nullptr)) {
                if (std::string(text).find(".ts") != std::string::npos) {
                    listed = Clock::now();
                }
                g_free(text);
            }
        });
        const auto start = Clock::now();
        runUntilComplete(bench().manager->startHlsSession(bench().source, plan));
        const auto ready = Clock::now();
        poll.cancel();
        notice = std::chrono::duration<double, std::milli>(ready - listed.value_or(ready)).count();
        runUntilComplete(bench().manager->stopAndPurge());
        return std::chrono::duration<double, std::milli>(ready - start).count();
    };
    for (auto _ : state) {
        // Every other pair starts with the pipeline, so neither side always goes first.
        double alone = 0;
        double pipeline = 0;
        if (pairs.alone.size() % 2 == 0) {
            alone = ffmpegFirstSegment(plan);
            pipeline = throughPipeline();
        } else {
            pipeline = throughPipeline();
            alone = ffmpegFirstSegment(plan);
        }
        state.SetIterationTime(pipeline / 1000.0);
        pairs.add(name, alone, pipeline, notice);
    }
    pairs.report(state);
}

void BM_LiveTsStartup(benchmark::State& state) {
    const StreamingPlan plan = bench().plan(state.range(0) != 0);
    const char* name = state.range(0) != 0 ? "MPEG-TS transcode" : "MPEG-TS remux";
    Pairs pairs;
    for (auto _ : state) {
        const double alone = ffmpegFirstBytes(plan);
        const auto start = Clock::now();
        runUntilComplete(bench().manager->startLiveTsSession(bench().source, plan));
        const double pipeline = millisecondsSince(start);
        runUntilComplete(bench().manager->stopAndPurge());
        state.SetIterationTime(pipeline / 1000.0);
        pairs.add(name, alone, pipeline);
    }
    pairs.report(state);
}

// Argument: 0 remux (audio to AAC), 1 transcode with the detected encoder.
BENCHMARK(BM_HlsStartup)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveTsStartup)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
