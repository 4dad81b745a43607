// Adding 1,000 video files to the playlist: the time until they are all listed (and
// saved), the time until ffprobe has been run on all of them and every result merged
// and saved, and the peak number of ffprobe processes alive at once. The reference is
// the same 1,000 probes run straight through the FFmpeg backend, as many at a time as
// the playlist allows, with nothing merged or saved. Counters:
//   listed_ms        addFilesFromPaths until the 1,000 items were published
//   added_ms         addFilesFromPaths until it completed (saved, first probes started)
//   probed_ms        from the call until no probe is pending
//   probes_only_ms   the reference
//   ratio            probed_ms / probes_only_ms
//   peak_ffprobe     most ffprobe children seen at once (sampled every 0.5 ms)
//   probes_only_peak the same for the reference
//   limit            probes allowed at once
//   playlist_cpu_ms  CPU time of the loop thread (not of the children) while the playlist
//                    added, probed, merged and saved
//   probes_only_cpu_ms  the same for the reference

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/async/main_loop.h"
#include "core/network/local_ip_resolver.h"
#include "core/network/network_providers.h"
#include "core/registry/registry.h"
#include "core/utils/glib_string.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/playlist/data/playlist_repository.h"
#include "features/streaming_engine/data/desktop_ffmpeg_backend.h"
#include "linked_media_folder.h"

namespace {

using namespace pelora;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 1000;

double processCpuMilliseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);  // the loop's thread, not the sampler
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Counts the ffprobe children of this process from /proc, on a thread of its own so
// that the sampling does not depend on the loop being free.
class ProbeProcessSampler {
  public:
    ProbeProcessSampler() : thread_([this] { run(); }) {}
    ~ProbeProcessSampler() {
        stop_ = true;
        thread_.join();
    }
    int peak() const { return peak_; }

  private:
    void run() {
        const std::string self = std::to_string(::getpid());
        while (!stop_) {
            int count = 0;
            if (DIR* proc = ::opendir("/proc")) {
                while (dirent* entry = ::readdir(proc)) {
                    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
                        continue;
                    }
                    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
                    std::string pid, comm, state, parent;
                    stat >> pid >> comm >> state >> parent;
                    if (comm == "(ffprobe)" && parent == self) {
                        ++count;
                    }
                }
                ::closedir(proc);
            }
            peak_ = std::max(peak_.load(), count);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> peak_{0};
    std::thread thread_;
};

bench::LinkedMediaFolder& media() {
    static bench::LinkedMediaFolder folder(kFiles);
    return folder;
}

Task<void> probeAll(std::shared_ptr<DesktopFfmpegBackend> backend, std::vector<std::string> paths,
                    std::size_t first, std::size_t step, std::shared_ptr<int> failures) {
    for (std::size_t i = first; i < paths.size(); i += step) {
        if (!co_await backend->probe(paths[i])) {
            ++*failures;
        }
    }
}

void BM_AddThousandFiles(benchmark::State& state) {
    const auto& paths = media().paths;
    const auto limit = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const std::string support = takeGlibString(g_dir_make_tmp("pelora-bench-XXXXXX", nullptr));
        double listed = 0;
        double addCall = 0;
        double playlistCpu = 0;
        double probed = 0;
        int peak = 0;
        std::size_t effectiveLimit = 0;
        {
            Registry registry({
                localIpResolverProvider.overrideWithValue(std::make_shared<LocalIpResolver>(
                    [] { return std::vector<NetworkInterface>{}; })),
                localHttpServerOptionsProvider.overrideWithValue(
                    std::make_shared<LocalHttpServerOptions>(
                        LocalHttpServerOptions{.preferredPort = 0})),
                playlistRepositoryProvider.overrideWithValue(
                    std::make_shared<PlaylistRepository>(support)),
                playlistOptionsProvider.overrideWithValue(std::make_shared<PlaylistOptions>(
                    PlaylistOptions{.maxConcurrentProbes = limit})),
            });
            auto playlist = registry.read(playlistProvider);
            effectiveLimit = playlist->maxConcurrentProbes();
            runUntilComplete(playlist->whenRestored());
            ProbeProcessSampler sampler;
            const double cpuStart = processCpuMilliseconds();
            const auto start = Clock::now();
            auto listening =
                playlist->addListener([&](const PlaylistState&, const PlaylistState& next) {
                    if (listed == 0 && next.items.size() == paths.size()) {
                        listed = millisecondsSince(start);
                    }
                });
            const int added = runUntilComplete(playlist->addFilesFromPaths(paths));
            addCall = millisecondsSince(start);
            listening.cancel();
            runUntil([&] { return playlist->pendingProbes() == 0; }, std::chrono::minutes(10));
            probed = millisecondsSince(start);
            playlistCpu = processCpuMilliseconds() - cpuStart;
            peak = sampler.peak();
            drainPendingEvents();
            int merged = 0;
            for (const auto& item : playlist->state().items) {
                merged += item.duration ? 1 : 0;
            }
            if (added != kFiles || merged != kFiles) {
                state.SkipWithError(
                    ("added " + std::to_string(added) + ", probed " + std::to_string(merged))
                        .c_str());
            }
            registry.dispose();
            drainPendingEvents();
        }
        std::error_code ignored;
        std::filesystem::remove_all(support, ignored);

        // The reference: the same probes, as many at a time, nothing merged or saved.
        auto backend = std::make_shared<DesktopFfmpegBackend>();
        auto failures = std::make_shared<int>(0);
        std::vector<Task<void>> workers;
        std::optional<ProbeProcessSampler> referenceSampler;
        referenceSampler.emplace();
        const double referenceCpuStart = processCpuMilliseconds();
        const auto referenceStart = Clock::now();
        for (std::size_t w = 0; w < effectiveLimit; ++w) {
            workers.push_back(probeAll(backend, paths, w, effectiveLimit, failures));
        }
        for (auto& worker : workers) {
            runUntilComplete(std::move(worker));
        }
        const double reference = millisecondsSince(referenceStart);
        const double referenceCpu = processCpuMilliseconds() - referenceCpuStart;
        const int referencePeak = referenceSampler->peak();
        referenceSampler.reset();

        state.SetIterationTime(probed / 1000.0);
        state.counters["listed_ms"] = listed;
        state.counters["added_ms"] = addCall;
        state.counters["probed_ms"] = probed;
        state.counters["probes_only_ms"] = reference;
        state.counters["ratio"] = probed / reference;
        state.counters["peak_ffprobe"] = peak;
        state.counters["probes_only_peak"] = referencePeak;
        state.counters["limit"] = static_cast<double>(effectiveLimit);
        state.counters["playlist_cpu_ms"] = playlistCpu;
        state.counters["probes_only_cpu_ms"] = referenceCpu;
    }
}
// 0: the default (the number of processors, at least 2).
BENCHMARK(BM_AddThousandFiles)
    ->Arg(0)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
