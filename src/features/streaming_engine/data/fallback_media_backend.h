#pragma once

#include <memory>
#include <optional>
#include <string>

#include "features/streaming_engine/data/media_backend.h"

namespace pelora {

// The backend the system uses: the FFmpeg programs when they are there, else the
// in-process component. The first available one is kept for good; while neither is,
// both are tried again on every call.
class FallbackMediaBackend : public MediaBackend,
                             public std::enable_shared_from_this<FallbackMediaBackend> {
  public:
    FallbackMediaBackend(std::shared_ptr<MediaBackend> desktop,
                         std::shared_ptr<MediaBackend> mobile);

    Task<bool> isAvailable() override;
    Task<HwAccelerator> detectHardwareAccelerator() override;
    Task<HwAccelerator> detectSoftwareEncoder() override;
    Task<bool> supportsSubtitleBurnIn() override;
    Task<std::optional<ProbeResult>> probe(std::string path) override;
    Task<std::optional<std::vector<std::chrono::microseconds>>> probeKeyframes(
        std::string path) override;
    Task<void> startHls(std::string inputPath, std::string outputDirectory, StreamingPlan plan,
                        std::optional<std::string> burnInSubtitlePath) override;
    Task<void> startLiveTs(std::string inputPath, std::string outputUrl, StreamingPlan plan,
                           std::optional<std::string> burnInSubtitlePath) override;
    Task<void> startHlsSegments(std::string inputPath, StreamingPlan plan,
                                std::optional<std::string> burnInSubtitlePath,
                                HlsSegmentRun run) override;
    Task<bool> extractEmbeddedSubtitle(std::string inputPath, std::string outputFile,
                                       int streamIndex) override;
    // Stops both backends, whichever is chosen.
    Task<void> stopCurrentProcess() override;
    bool isProcessRunning() const override;
    std::optional<std::string> lastProcessError() const override;
    std::optional<int> lastExitCode() const override;

  private:
    // The chosen backend; the in-process one, not kept, when neither is available.
    Task<std::shared_ptr<MediaBackend>> _active();

    std::shared_ptr<MediaBackend> _desktop;
    std::shared_ptr<MediaBackend> _mobile;
    std::shared_ptr<MediaBackend> _chosen;
};

}  // namespace pelora
