// Adding 250, 1,000 and 4,000 video files to the playlist, against the same probes run
// alone: what the playlist costs the main loop on top of the probes, per file, and the
// longest single turn of the loop (the longest the window would have to wait to draw)
// while the files are added, probed, merged and saved.
//
// Each round runs, for every N, the playlist (add, wait until every probe result is
// merged and the last coalesced write is done) and the reference (the same N probes
// straight through the FFmpeg backend, as many at a time as the playlist allows, nothing
// merged or saved); the order of the two alternates from round to round. Both sides
// probe through the application's backend with an empty probe report cache of their own
// (the first addition of these files: every report is stored, none is taken). CPU is the loop
// thread's own (the ffprobe children are not counted, their spawning and reading are).
//
//   playlist_add_scaling_bench [rounds=3]

#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/async/timer.h"
#include "core/network/local_ip_resolver.h"
#include "core/network/network_providers.h"
#include "core/registry/registry.h"
#include "core/utils/glib_string.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/playlist/data/playlist_repository.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "features/streaming_engine/data/desktop_ffmpeg_backend.h"
#include "linked_media_folder.h"

namespace {

using namespace pelora;
using Clock = std::chrono::steady_clock;

constexpr int kSizes[] = {250, 1000, 4000};
constexpr std::chrono::milliseconds kSaveDelay{500};

double threadCpuMilliseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double threadCpuNowMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// The longest stretch the default main context spent between two polls, that is the
// longest single turn of the loop: in wall time (what a frame would wait, preemption by
// other processes included) and in the loop thread's CPU time (the work itself).
class LoopTurnMeter {
  public:
    LoopTurnMeter() { g_main_context_set_poll_func(nullptr, &LoopTurnMeter::poll); }
    ~LoopTurnMeter() { g_main_context_set_poll_func(nullptr, g_poll); }
    void reset() {
        longestWall_ = 0;
        longestCpu_ = 0;
        wokeAt_ = Clock::now();
        wokeCpu_ = threadCpuNowMilliseconds();
    }
    double longestWallMilliseconds() const { return longestWall_; }
    double longestCpuMilliseconds() const { return longestCpu_; }

  private:
    static gint poll(GPollFD* fds, guint count, gint timeout) {
        const double turn =
            std::chrono::duration<double, std::milli>(Clock::now() - wokeAt_).count();
        longestWall_ = std::max(longestWall_, turn);
        longestCpu_ = std::max(longestCpu_, threadCpuNowMilliseconds() - wokeCpu_);
        const gint result = g_poll(fds, count, timeout);
        wokeAt_ = Clock::now();
        wokeCpu_ = threadCpuNowMilliseconds();
        return result;
    }
    static inline double longestWall_ = 0;
    static inline double longestCpu_ = 0;
    static inline Clock::time_point wokeAt_ = Clock::now();
    static inline double wokeCpu_ = 0;
};

struct Run {
    double cpuMs = 0;
    double wallMs = 0;
    double longestTurnMs = 0;
    double longestTurnCpuMs = 0;
};

std::size_t probeLimit() {
    return defaultProbeConcurrency();
}

// The application's backend, its probe report cache in `directory`: every run starts
// cold, as the first addition of these files does, and stores what it probed.
std::shared_ptr<DesktopFfmpegBackend> backendWithEmptyCache(const std::string& directory) {
    return std::make_shared<DesktopFfmpegBackend>(FfmpegSearchLocations::standard(),
                                                  DesktopFfmpegTimings{}, std::nullopt,
                                                  ProbeReportCache(directory + "/probe_reports"));
}

Run runPlaylist(const std::vector<std::string>& paths, LoopTurnMeter& meter) {
    const std::string support = takeGlibString(g_dir_make_tmp("pelora-bench-XXXXXX", nullptr));
    Run run;
    {
        Registry registry({
            localIpResolverProvider.overrideWithValue(
                std::make_shared<LocalIpResolver>([] { return std::vector<NetworkInterface>{}; })),
            localHttpServerOptionsProvider.overrideWithValue(
                std::make_shared<LocalHttpServerOptions>(
                    LocalHttpServerOptions{.preferredPort = 0})),
            playlistRepositoryProvider.overrideWithValue(
                std::make_shared<PlaylistRepository>(support)),
            playlistOptionsProvider.overrideWithValue(
                std::make_shared<PlaylistOptions>(PlaylistOptions{
                    .maxConcurrentProbes = probeLimit(), .probeSaveDelay = kSaveDelay})),
            mediaBackendProvider.overrideWithValue(backendWithEmptyCache(support)),
        });
        auto playlist = registry.read(playlistProvider);
        runUntilComplete(playlist->whenRestored());
        drainPendingEvents();
        meter.reset();
        const double cpuStart = threadCpuMilliseconds();
        const auto start = Clock::now();
        const int added = runUntilComplete(playlist->addFilesFromPaths(paths));
        runUntil([&] { return playlist->pendingProbes() == 0; }, std::chrono::minutes(30));
        // The last results are merged and written within the save delay.
        runUntilComplete(delay(kSaveDelay + std::chrono::milliseconds(200)));
        run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        run.cpuMs = threadCpuMilliseconds() - cpuStart;
        run.longestTurnMs = meter.longestWallMilliseconds();
        run.longestTurnCpuMs = meter.longestCpuMilliseconds();
        int merged = 0;
        for (const auto& item : playlist->state().items) {
            merged += item.duration ? 1 : 0;
        }
        if (added != static_cast<int>(paths.size()) || merged != added) {
            std::fprintf(stderr, "added %d, probed %d of %zu\n", added, merged, paths.size());
            std::exit(1);
        }
        registry.dispose();
        drainPendingEvents();
    }
    std::error_code ignored;
    std::filesystem::remove_all(support, ignored);
    return run;
}

Task<void> probeEvery(std::shared_ptr<DesktopFfmpegBackend> backend, std::vector<std::string> paths,
                      std::size_t first, std::size_t step) {
    for (std::size_t i = first; i < paths.size(); i += step) {
        if (!co_await backend->probe(paths[i])) {
            std::fprintf(stderr, "probe failed: %s\n", paths[i].c_str());
            std::exit(1);
        }
    }
}

Run runProbesAlone(const std::vector<std::string>& paths, LoopTurnMeter& meter) {
    const std::string cache = takeGlibString(g_dir_make_tmp("pelora-bench-XXXXXX", nullptr));
    auto backend = backendWithEmptyCache(cache);
    drainPendingEvents();
    meter.reset();
    Run run;
    const double cpuStart = threadCpuMilliseconds();
    const auto start = Clock::now();
    std::vector<Task<void>> workers;
    for (std::size_t w = 0; w < probeLimit(); ++w) {
        workers.push_back(probeEvery(backend, paths, w, probeLimit()));
    }
    for (auto& worker : workers) {
        runUntilComplete(std::move(worker));
    }
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.cpuMs = threadCpuMilliseconds() - cpuStart;
    run.longestTurnMs = meter.longestWallMilliseconds();
    run.longestTurnCpuMs = meter.longestCpuMilliseconds();
    std::error_code ignored;
    std::filesystem::remove_all(cache, ignored);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    bench::LinkedMediaFolder folder(kSizes[std::size(kSizes) - 1]);
    LoopTurnMeter meter;
    std::map<int, std::vector<Run>> playlistRuns;
    std::map<int, std::vector<Run>> probeRuns;

    std::printf("probes at once: %zu, save delay: %lld ms, rounds: %d\n", probeLimit(),
                static_cast<long long>(kSaveDelay.count()), rounds);
    std::printf("%-5s %-6s %-9s %12s %12s %16s %15s\n", "round", "N", "side", "loop_cpu_ms",
                "wall_ms", "longest_turn_ms", "longest_turn_cpu");
    for (int round = 0; round < rounds; ++round) {
        for (const int n : kSizes) {
            const std::vector<std::string> paths(folder.paths.begin(), folder.paths.begin() + n);
            const auto report = [&](const char* side, const Run& run) {
                std::printf("%-5d %-6d %-9s %12.1f %12.1f %16.2f %15.2f\n", round + 1, n, side,
                            run.cpuMs, run.wallMs, run.longestTurnMs, run.longestTurnCpuMs);
                std::fflush(stdout);
            };
            if (round % 2 == 0) {
                playlistRuns[n].push_back(runPlaylist(paths, meter));
                report("playlist", playlistRuns[n].back());
                probeRuns[n].push_back(runProbesAlone(paths, meter));
                report("probes", probeRuns[n].back());
            } else {
                probeRuns[n].push_back(runProbesAlone(paths, meter));
                report("probes", probeRuns[n].back());
                playlistRuns[n].push_back(runPlaylist(paths, meter));
                report("playlist", playlistRuns[n].back());
            }
        }
    }

    std::printf("\nmedians over %d rounds; longest turns: the worst of all rounds, wall (cpu)\n",
                rounds);
    std::printf("%-6s %13s %11s %6s %18s %18s %18s\n", "N", "playlist_cpu", "probes_cpu", "ratio",
                "extra_ms_per_file", "playlist_longest", "probes_longest");
    for (const int n : kSizes) {
        std::vector<double> playlistCpu, probesCpu, extraPerFile;
        Run playlistWorst, probesWorst;
        for (std::size_t i = 0; i < playlistRuns[n].size(); ++i) {
            const Run& mine = playlistRuns[n][i];
            const Run& reference = probeRuns[n][i];
            playlistCpu.push_back(mine.cpuMs);
            probesCpu.push_back(reference.cpuMs);
            extraPerFile.push_back((mine.cpuMs - reference.cpuMs) / n);
            playlistWorst.longestTurnMs = std::max(playlistWorst.longestTurnMs, mine.longestTurnMs);
            playlistWorst.longestTurnCpuMs =
                std::max(playlistWorst.longestTurnCpuMs, mine.longestTurnCpuMs);
            probesWorst.longestTurnMs =
                std::max(probesWorst.longestTurnMs, reference.longestTurnMs);
            probesWorst.longestTurnCpuMs =
                std::max(probesWorst.longestTurnCpuMs, reference.longestTurnCpuMs);
        }
        std::printf("%-6d %13.1f %11.1f %6.2f %18.3f %9.1f (%6.1f) %9.1f (%6.1f)\n", n,
                    median(playlistCpu), median(probesCpu), median(playlistCpu) / median(probesCpu),
                    median(extraPerFile), playlistWorst.longestTurnMs,
                    playlistWorst.longestTurnCpuMs, probesWorst.longestTurnMs,
                    probesWorst.longestTurnCpuMs);
    }
    return 0;
}
