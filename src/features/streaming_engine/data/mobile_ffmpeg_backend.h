#pragma once

#include <optional>
#include <string>

#include "features/streaming_engine/data/media_backend.h"

namespace pelora {

// The in-process FFmpeg backend. This platform has no in-process FFmpeg component, so
// the backend reports itself unavailable and answers every query as an unavailable
// backend does: no probe, no burn-in, the OpenH264 encoder, no conversion.
class MobileFfmpegBackend : public MediaBackend {
  public:
    Task<bool> isAvailable() override;
    Task<HwAccelerator> detectHardwareAccelerator() override;
    Task<HwAccelerator> detectSoftwareEncoder() override;
    Task<bool> supportsSubtitleBurnIn() override;
    Task<std::optional<ProbeResult>> probe(std::string path) override;
    Task<std::optional<std::vector<std::chrono::microseconds>>> probeKeyframes(
        std::string path) override;
    // Raise StateError: there is nothing to run the conversion with.
    Task<void> startHls(std::string inputPath, std::string outputDirectory, StreamingPlan plan,
                        std::optional<std::string> burnInSubtitlePath) override;
    Task<void> startLiveTs(std::string inputPath, std::string outputUrl, StreamingPlan plan,
                           std::optional<std::string> burnInSubtitlePath) override;
    Task<void> startHlsSegments(std::string inputPath, StreamingPlan plan,
                                std::optional<std::string> burnInSubtitlePath,
                                HlsSegmentRun run) override;
    Task<bool> extractEmbeddedSubtitle(std::string inputPath, std::string outputFile,
                                       int streamIndex) override;
    Task<void> stopCurrentProcess() override;
    bool isProcessRunning() const override { return false; }
    std::optional<std::string> lastProcessError() const override { return std::nullopt; }
    std::optional<int> lastExitCode() const override { return std::nullopt; }
};

}  // namespace pelora
