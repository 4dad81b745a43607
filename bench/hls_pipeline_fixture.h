/*
 * Construction does the slow work up front and in order, blocking on the main loop at each
 * asynchronous step: the source is encoded, the server starts, the encoder is detected, and the
 * pipeline manager is then built on those parts. The benchmarks reach one instance through a
 * function-local static, so that cost falls on the first use, before their timing loops. plan()
 * then turns a case's flag into the settings passed both to the pipeline and to FFmpeg alone, so
 * the two sides are compared on equal terms.
 */
#pragma once

// What the HLS benchmarks share: a scratch area with a generated source, a server on
// loopback, the real FFmpeg backend and a pipeline on them, torn down at exit.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/network/local_http_server.h"
#include "core/storage/temp_storage_manager.h"
#include "core/utils/glib_string.h"
#include "features/streaming_engine/application/hls_pipeline_manager.h"
#include "features/streaming_engine/data/desktop_ffmpeg_backend.h"

namespace pelora::bench {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct HlsPipelineFixture {
    std::string scratch;
    std::string source;
    std::shared_ptr<LocalHttpServer> server;
    std::shared_ptr<TempStorageManager> storage;
    std::shared_ptr<DesktopFfmpegBackend> backend;
    std::shared_ptr<HlsPipelineManager> manager;
    // Replaced by the detected encoder during construction; plan() reads it for transcoding only.
    HwAccelerator encoder = HwAccelerator::softwareFallback;

    // `sourceArguments`: FFmpeg's arguments that make the source, before its path.
    HlsPipelineFixture(const std::string& sourceArguments, HlsPipelineTimings timings) {
        scratch = takeGlibString(g_dir_make_tmp("pelora-bench-XXXXXX", nullptr));
        source = scratch + "/source.mkv";
        const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " +
                                    sourceArguments + " '" + source + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not make the source\n");
        }
        server = std::make_shared<LocalHttpServer>(
            std::make_shared<LocalIpResolver>([] { return std::vector<NetworkInterface>{}; }),
            LocalHttpServerOptions{.preferredPort = 0});
        runUntilComplete(server->start());
        storage = std::make_shared<TempStorageManager>(scratch);
        backend = std::make_shared<DesktopFfmpegBackend>();
        encoder = runUntilComplete(backend->detectHardwareAccelerator());
        manager = std::make_shared<HlsPipelineManager>(backend, server, storage, timings);
    }
    // The manager stops first because it works on the server and the backend. Pending events are
    // drained before the scratch folder goes, and the error_code overload keeps a failed removal
    // from throwing out of the destructor.
    ~HlsPipelineFixture() {
        runUntilComplete(manager->stopAndPurge());
        runUntilComplete(server->stop());
        drainPendingEvents();
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }

    // Remux copies the video but still converts the audio.
    StreamingPlan plan(bool transcode) const {
        if (!transcode) {
            return {.mode = StreamingMode::remux, .copyVideo = true, .copyAudio = false};
        }
        return {.mode = StreamingMode::transcode,
                .copyVideo = false,
                .copyAudio = false,
                .hwAccelerator = encoder};
    }
};

}  // namespace pelora::bench
