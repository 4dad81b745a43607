// Time from a far seek (a request for a segment of a complete HLS playlist that nothing
// has converted yet) to that segment being served, next to FFmpeg alone started in the
// same run with the same input seek and arguments, until it has finished that same first
// segment. The two sides run in turns, one pair per iteration, alternating which side
// goes first; each pair is printed on standard error. Counters per case, the median over
// the pairs:
//   ffmpeg_ms    FFmpeg alone, its output polled every millisecond
//   pipeline_ms  the HTTP request for the segment until its whole body arrived
//   added_ms     median of pipeline - ffmpeg per pair (goal: under 300)
//   ratio        median of pipeline / ffmpeg per pair

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/async/timer.h"
#include "core/network/http_client.h"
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
    // A five-minute 720p source, converted in runs of three segments: what one seek
    // converted never reaches the next seek.
    HlsPipelineTimings timings;
    timings.vod.runLength = 3;
    static bench::HlsPipelineFixture instance(
        "-f lavfi -i testsrc2=size=1280x720:rate=30:duration=300 -f lavfi -i sine=duration=300 "
        "-c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p -c:a ac3",
        timings);
    return instance;
}

// FFmpeg alone with the arguments the pipeline's restart at `index` uses, until the
// segment after it is opened (so that segment is finished).
double ffmpegFirstSegment(const StreamingPlan& plan, const HlsSegmentLayout& layout, int index) {
    const std::string dir = bench().scratch + "/alone";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    StreamingPlan sought = plan;
    sought.startPosition = layout.start(index) + (plan.copyVideo ? 1000us : 0us);
    HlsSegmentRun run{.firstSegment = index,
                      .endTime = layout.start(std::min(index + 10, layout.count() - 1)),
                      .filePattern = dir + "/a_%05d.ts"};
    for (int i = index + 1; i < std::min(index + 10, layout.count() - 1); ++i) {
        run.cutTimes.push_back(layout.start(i));
    }
    auto args =
        DesktopFfmpegBackend::buildHlsSegmentArguments(bench().source, sought, std::nullopt, run);
    args.insert(args.begin(), "/usr/bin/ffmpeg");
    const std::string next = dir + "/" + fmt::format("a_{:05}.ts", index + 1);
    const auto start = Clock::now();
    auto process = ChildProcess::start(args);
    while (!std::filesystem::exists(next)) {
        runUntilComplete(delay(1ms));
    }
    const double elapsed = millisecondsSince(start);
    process->signal(SIGKILL);
    runUntilComplete(process->exitCode());
    return elapsed;
}

// The pipeline: the receiver's request for a segment nothing has converted yet.
double pipelineFarSegment(const std::string& base, int index) {
    HttpClient client(HttpClient::Options{.maxBodyBytes = 256 * 1024 * 1024});
    const auto start = Clock::now();
    const auto response =
        runUntilComplete(client.get(base + HlsSegmentLayout::fileName(index), 30s));
    const double elapsed = millisecondsSince(start);
    if (response.status != 200) {
        std::fprintf(stderr, "segment %d answered %d\n", index, response.status);
    }
    // The rest of the run ends before anything else is timed.
    runUntil([] { return !bench().backend->isProcessRunning(); }, 10s);
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_FarSeek(benchmark::State& state) {
    const bool transcode = state.range(0) != 0;
    const StreamingPlan plan = bench().plan(transcode);
    const char* name = transcode ? "HLS transcode" : "HLS remux";
    const std::string url =
        runUntilComplete(bench().manager->startHlsSession(bench().source, plan));
    const std::string base = url.substr(0, url.rfind('/') + 1);
    const HlsSegmentLayout layout = bench().manager->currentVodSession()->layout();
    std::vector<double> alone, pipeline, added, ratio;
    int pair = 0;
    for (auto _ : state) {
        // Seven segments past the last one each time: nothing a run converted is reused.
        const int index = std::min(8 + 7 * pair, layout.count() - 2);
        double aloneMs = 0;
        double pipelineMs = 0;
        if (pair % 2 == 0) {
            aloneMs = ffmpegFirstSegment(plan, layout, index);
            pipelineMs = pipelineFarSegment(base, index);
        } else {
            pipelineMs = pipelineFarSegment(base, index);
            aloneMs = ffmpegFirstSegment(plan, layout, index);
        }
        ++pair;
        alone.push_back(aloneMs);
        pipeline.push_back(pipelineMs);
        added.push_back(pipelineMs - aloneMs);
        ratio.push_back(pipelineMs / aloneMs);
        std::fprintf(stderr,
                     "%s pair %d (segment %d): ffmpeg %.1f ms, pipeline %.1f ms, added %.1f ms, "
                     "ratio %.3f\n",
                     name, pair, index, aloneMs, pipelineMs, pipelineMs - aloneMs,
                     pipelineMs / aloneMs);
    }
    runUntilComplete(bench().manager->stopAndPurge());
    state.counters["ffmpeg_ms"] = median(alone);
    state.counters["pipeline_ms"] = median(pipeline);
    state.counters["added_ms"] = median(added);
    state.counters["ratio"] = median(ratio);
}
BENCHMARK(BM_FarSeek)->Arg(0)->Arg(1)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
