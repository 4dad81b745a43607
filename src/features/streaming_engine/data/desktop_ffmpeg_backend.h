#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "features/streaming_engine/data/child_process.h"
#include "features/streaming_engine/data/ffmpeg_capability_cache.h"
#include "features/streaming_engine/data/media_backend.h"
#include "features/streaming_engine/data/probe_report_cache.h"

namespace pelora {

struct DesktopFfmpegTimings {
    std::chrono::milliseconds probeLimit{10000};
    // Reading every keyframe time of a long file; past it the file gets no complete
    // playlist.
    std::chrono::milliseconds keyframeLimit{15000};
    // Encoder and filter queries, each test encode, the `which` look-up.
    std::chrono::milliseconds queryLimit{5000};
    std::chrono::milliseconds extractionLimit{25000};
    // Between SIGTERM and SIGKILL when a conversion is stopped.
    std::chrono::milliseconds stopGrace{2000};
};

// Where the ffmpeg and ffprobe programs are looked for, in this order.
struct FfmpegSearchLocations {
    // The application's own programs; empty: none.
    std::string bundledDirectory;
    std::vector<std::string> systemDirectories{"/usr/bin", "/usr/local/bin"};
    // PATH given to `which`; absent: this process's own.
    std::optional<std::string> whichSearchPath;

    // bundledDirectory is the running executable's directory joined with "bin".
    static FfmpegSearchLocations standard();
};

// Runs the ffmpeg and ffprobe programs as child processes. With a capability cache, what
// the encoder and filter queries found is kept across runs for the same ffmpeg program;
// with a probe report cache, what ffprobe reported on a file is kept until the file or
// ffprobe changes.
class DesktopFfmpegBackend : public MediaBackend,
                             public std::enable_shared_from_this<DesktopFfmpegBackend> {
  public:
    explicit DesktopFfmpegBackend(
        FfmpegSearchLocations locations = FfmpegSearchLocations::standard(),
        DesktopFfmpegTimings timings = {},
        std::optional<FfmpegCapabilityCache> capabilityCache = std::nullopt,
        std::optional<ProbeReportCache> probeCache = std::nullopt);
    ~DesktopFfmpegBackend() override;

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
    Task<void> stopCurrentProcess() override;
    bool isProcessRunning() const override { return _process != nullptr; }
    std::optional<std::string> lastProcessError() const override { return lastProcessError_; }
    std::optional<int> lastExitCode() const override { return lastExitCode_; }

    // The full path of a program, or absent; found paths are kept.
    Task<std::optional<std::string>> _resolveBinary(std::string name);

    static std::vector<std::string> buildHlsArguments(
        const std::string& inputPath, const std::string& directory, const StreamingPlan& plan,
        const std::optional<std::string>& burnInSubtitlePath);
    static std::vector<std::string> buildLiveTsArguments(
        const std::string& inputPath, const std::string& outputUrl, const StreamingPlan& plan,
        const std::optional<std::string>& burnInSubtitlePath);
    static std::vector<std::string> buildHlsSegmentArguments(
        const std::string& inputPath, const StreamingPlan& plan,
        const std::optional<std::string>& burnInSubtitlePath, const HlsSegmentRun& run);
    static std::vector<std::string> buildProbeArguments(const std::string& path);
    static std::vector<std::string> buildKeyframeProbeArguments(const std::string& path);
    // The keyframe times of that probe's output, from the file's start.
    static std::vector<std::chrono::microseconds> parseKeyframes(const std::string& output);
    static std::vector<std::string> buildSubtitleExtractionArguments(const std::string& inputPath,
                                                                     const std::string& outputPath,
                                                                     int streamIndex);
    // A fraction of a second of a colour source encoded to nothing, with the same encoder
    // options a conversion would use.
    static std::vector<std::string> buildEncoderTestArguments(HwAccelerator accelerator);

  private:
    static std::vector<std::string> _buildBaseMediaArguments(
        const std::string& inputPath, const StreamingPlan& plan,
        const std::optional<std::string>& burnInSubtitlePath);
    static std::string _escapeFilterPath(const std::string& path);

    void _cacheBinary(const std::string& name, const std::string& path);
    Task<void> _startFfmpegProcess(std::vector<std::string> arguments, std::string label);
    void onErrorLine(unsigned generation, std::string line);
    static Task<void> watchExit(std::weak_ptr<DesktopFfmpegBackend> backend,
                                std::shared_ptr<ChildProcess> process);
    // The encoder list, queried once; absent when the query failed.
    Task<std::optional<std::string>> encoderList();
    // Listed, and a test encode with it succeeds; kept per encoder.
    Task<bool> encoderUsable(HwAccelerator accelerator);
    // Takes, once, what an earlier run found out about this ffmpeg program.
    void takeCachedCapabilities(const std::string& ffmpeg);
    // Keeps the answers found so far for later runs; answers given because a query
    // failed or took too long are not kept.
    void storeCapabilities();

    FfmpegSearchLocations locations_;
    DesktopFfmpegTimings timings_;

    std::optional<std::string> _ffmpegPath;
    std::optional<std::string> _ffprobePath;
    std::optional<HwAccelerator> _hwAccelerator;
    std::optional<HwAccelerator> softwareEncoder_;
    std::optional<bool> _burnInSupported;
    std::shared_ptr<ChildProcess> _process;
    std::optional<std::string> lastProcessError_;
    std::optional<int> lastExitCode_;

    bool encoderListQueried_ = false;
    std::optional<std::string> encoderList_;
    std::map<HwAccelerator, bool> encoderUsable_;
    std::optional<FfmpegCapabilityCache> capabilityCache_;
    std::optional<ProbeReportCache> probeCache_;
    bool cacheTaken_ = false;
    // A query failed or timed out: the encoder answers are guesses, not for the cache.
    bool encoderQueryFailed_ = false;
    bool filterQueryFailed_ = false;
    // Counts conversions started, so lines of a replaced one are not taken for the
    // current one's.
    unsigned generation_ = 0;
};

}  // namespace pelora
