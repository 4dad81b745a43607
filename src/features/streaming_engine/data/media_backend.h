#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "features/streaming_engine/domain/hls_segment_run.h"
#include "features/streaming_engine/domain/hw_accelerator.h"
#include "features/streaming_engine/domain/probe_result.h"
#include "features/streaming_engine/domain/streaming_plan.h"

namespace pelora {

// Runs FFmpeg: capability queries, probing, one conversion at a time (HLS into a
// directory or live MPEG-TS to a TCP address) and subtitle extraction beside it.
// Implementations are owned by std::shared_ptr.
class MediaBackend {
  public:
    virtual ~MediaBackend() = default;

    // This backend can run FFmpeg and ffprobe.
    virtual Task<bool> isAvailable() = 0;
    // The H.264 encoder to use.
    virtual Task<HwAccelerator> detectHardwareAccelerator() = 0;
    // The software encoder to retry with when another encoder failed: openH264 when it
    // is usable, else softwareFallback.
    virtual Task<HwAccelerator> detectSoftwareEncoder() = 0;
    // The subtitles filter exists.
    virtual Task<bool> supportsSubtitleBurnIn() = 0;
    // Absent when the file cannot be probed.
    virtual Task<std::optional<ProbeResult>> probe(std::string path) = 0;
    // The times of the first video stream's keyframes, from the file's start, in order;
    // absent when they cannot be read in reasonable time.
    virtual Task<std::optional<std::vector<std::chrono::microseconds>>> probeKeyframes(
        std::string path) = 0;

    // Each completes once the conversion has been launched, after stopping the previous
    // one. burnInSubtitlePath absent: the plan's own burn-in path, if any.
    virtual Task<void> startHls(std::string inputPath, std::string outputDirectory,
                                StreamingPlan plan,
                                std::optional<std::string> burnInSubtitlePath) = 0;
    virtual Task<void> startLiveTs(std::string inputPath, std::string outputUrl, StreamingPlan plan,
                                   std::optional<std::string> burnInSubtitlePath) = 0;
    // One stretch of a complete HLS rendition, as MPEG-TS segment files; the plan's
    // startPosition is where the run's first segment begins.
    virtual Task<void> startHlsSegments(std::string inputPath, StreamingPlan plan,
                                        std::optional<std::string> burnInSubtitlePath,
                                        HlsSegmentRun run) = 0;

    // True when a non-empty subtitle file was written.
    virtual Task<bool> extractEmbeddedSubtitle(std::string inputPath, std::string outputFile,
                                               int streamIndex) = 0;

    // Stops the running conversion, if any.
    virtual Task<void> stopCurrentProcess() = 0;
    virtual bool isProcessRunning() const = 0;
    // The last non-blank diagnostic line of the current or last conversion.
    virtual std::optional<std::string> lastProcessError() const = 0;
    // The exit code of the last conversion, once it ended by itself; absent while it
    // runs, after a stop, or when unknown.
    virtual std::optional<int> lastExitCode() const = 0;
};

}  // namespace pelora
