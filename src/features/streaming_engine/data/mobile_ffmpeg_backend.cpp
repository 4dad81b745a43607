/*
 * Answers every call at once with a fixed value and keeps no state. Queries complete normally with
 * a negative or default answer, while the three start methods fail with StateError, so a caller
 * learns of the missing FFmpeg at the latest when it launches a conversion.
 */
#include "features/streaming_engine/data/mobile_ffmpeg_backend.h"

#include "core/async/errors.h"

namespace pelora {

Task<bool> MobileFfmpegBackend::isAvailable() {
    co_return false;
}

Task<HwAccelerator> MobileFfmpegBackend::detectHardwareAccelerator() {
    co_return HwAccelerator::openH264;
}

Task<HwAccelerator> MobileFfmpegBackend::detectSoftwareEncoder() {
    co_return HwAccelerator::openH264;
}

Task<bool> MobileFfmpegBackend::supportsSubtitleBurnIn() {
    co_return false;
}

Task<std::optional<ProbeResult>> MobileFfmpegBackend::probe(std::string) {
    co_return std::nullopt;
}

Task<std::optional<std::vector<std::chrono::microseconds>>> MobileFfmpegBackend::probeKeyframes(
    std::string) {
    co_return std::nullopt;
}

Task<void> MobileFfmpegBackend::startHlsSegments(std::string, StreamingPlan,
                                                 std::optional<std::string>, HlsSegmentRun) {
    throw StateError("FFmpeg est introuvable sur cet ordinateur.");
    // Never reached, but it makes this function a coroutine: without it the exception would leave
    // the plain call instead of being raised inside the task's body.
    co_return;
}

Task<void> MobileFfmpegBackend::startHls(std::string, std::string, StreamingPlan,
                                         std::optional<std::string>) {
    throw StateError("FFmpeg est introuvable sur cet ordinateur.");
    co_return;
}

Task<void> MobileFfmpegBackend::startLiveTs(std::string, std::string, StreamingPlan,
                                            std::optional<std::string>) {
    throw StateError("FFmpeg est introuvable sur cet ordinateur.");
    co_return;
}

Task<bool> MobileFfmpegBackend::extractEmbeddedSubtitle(std::string, std::string, int) {
    co_return false;
}

// Completes without an error, so stopping is harmless when nothing was started.
Task<void> MobileFfmpegBackend::stopCurrentProcess() {
    co_return;
}

}  // namespace pelora
