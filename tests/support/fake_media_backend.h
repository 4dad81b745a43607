#pragma once

#include <gio/gio.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/completer.h"
#include "core/async/gobject_ptr.h"
#include "features/streaming_engine/data/media_backend.h"
#include "support/gate.h"

namespace pelora::testing {

// The conversion backend without FFmpeg. Every capability is a field the test sets.
// Probes answer from `probeResults` (else `defaultProbe`) on the next turn, or, while
// `holdProbes` is set, wait until the test answers them. A conversion is recorded in
// `starts`; with Output::ready its first output appears at once (an HLS playlist with
// one segment in the directory, or 16 KiB pushed to the live ingest address), with
// Output::held when the test calls release(), with Output::dies never, the process
// being reported gone with "Conversion failed!".
class FakeMediaBackend : public MediaBackend,
                         public std::enable_shared_from_this<FakeMediaBackend> {
  public:
    enum class Output { ready, held, dies };

    struct Start {
        std::string input;
        std::string target;  // directory, ingest URL or segment file pattern
        StreamingPlan plan;
        bool live = false;
    };
    struct PendingProbe {
        std::string path;
        Completer<std::optional<ProbeResult>> answer;
    };

    Task<bool> isAvailable() override;
    Task<HwAccelerator> detectHardwareAccelerator() override;
    Task<HwAccelerator> detectSoftwareEncoder() override { co_return softwareEncoder; }
    Task<bool> supportsSubtitleBurnIn() override;
    Task<std::optional<ProbeResult>> probe(std::string path) override;
    // `keyframes` on the next turn.
    Task<std::optional<std::vector<std::chrono::microseconds>>> probeKeyframes(
        std::string path) override;
    Task<void> startHls(std::string input, std::string directory, StreamingPlan plan,
                        std::optional<std::string> burnInSubtitlePath) override;
    Task<void> startLiveTs(std::string input, std::string url, StreamingPlan plan,
                           std::optional<std::string> burnInSubtitlePath) override;
    // With Output::ready every segment file of the run is written at once and the run
    // ends by itself.
    Task<void> startHlsSegments(std::string input, StreamingPlan plan,
                                std::optional<std::string> burnInSubtitlePath,
                                HlsSegmentRun run) override;
    // Writes a one-cue WebVTT file unless `extractionWritesFile` is false; raises while
    // `extractionFails` is set.
    Task<bool> extractEmbeddedSubtitle(std::string input, std::string outputFile,
                                       int streamIndex) override;
    Task<void> stopCurrentProcess() override;
    bool isProcessRunning() const override { return running_; }
    // `processError` when set, else "Conversion failed!" for Output::dies.
    std::optional<std::string> lastProcessError() const override;
    // Absent while running and before any start; 1 for Output::dies, else `exitCode`.
    std::optional<int> lastExitCode() const override;

    // Produces the held conversion's first output.
    void release();
    bool hasHeldOutput() const { return pendingDirectory_ || pendingLive_ || pendingSegments_; }

    // Answers the oldest waiting probe of this path (any path when empty).
    void answer(const std::string& path, std::optional<ProbeResult> result);
    // Answers every waiting probe with nothing.
    void failAll();

    bool available = true;
    HwAccelerator encoder = HwAccelerator::softwareFallback;
    HwAccelerator softwareEncoder = HwAccelerator::softwareFallback;
    bool burnInSupported = true;
    bool extractionFails = false;
    bool extractionWritesFile = true;
    Output output = Output::ready;
    std::optional<std::string> processError;
    // What a conversion that ends by itself reports, unless it dies.
    int exitCode = 0;
    // Holds every capability query (isAvailable) while closed.
    Gate capabilityGate;

    bool holdProbes = false;
    std::map<std::string, ProbeResult> probeResults;
    std::optional<ProbeResult> defaultProbe;
    std::optional<std::vector<std::chrono::microseconds>> keyframes;
    std::vector<HlsSegmentRun> segmentRuns;
    std::deque<PendingProbe> pendingProbes;
    std::vector<std::string> probed;
    int probesInFlight = 0;
    int peakProbesInFlight = 0;

    int availabilityChecks = 0;
    std::vector<Start> starts;
    int stops = 0;
    // "detect", "burnIn", "probe <path>", "hls <input>", "ts <input>", "extract <index>",
    // "stop", in call order.
    std::vector<std::string> calls;

  private:
    void began(Start start);
    static Task<void> push(std::string url, std::shared_ptr<FakeMediaBackend> self);

    bool running_ = false;
    std::optional<std::string> pendingDirectory_;
    std::optional<std::string> pendingLive_;
    std::optional<std::vector<std::string>> pendingSegments_;
    GObjectPtr<GSocketConnection> ingest_;
};

}  // namespace pelora::testing
