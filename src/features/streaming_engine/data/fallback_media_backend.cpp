/*
 * Puts two media backends behind one interface and hands each conversion, probe and capability
 * query to one of them. The choice is made on demand by asking the desktop backend first and the
 * mobile one second, and the first that reports itself available is kept in _chosen for the
 * object's lifetime. The forwarding coroutines wait for that choice and then pass their arguments
 * on, while the plain status getters read _chosen as it stands and start no search. The object
 * must be owned by a shared_ptr, since each coroutine calls shared_from_this() to stay alive while
 * suspended.
 */
#include "features/streaming_engine/data/fallback_media_backend.h"

#include <utility>

namespace pelora {

FallbackMediaBackend::FallbackMediaBackend(std::shared_ptr<MediaBackend> desktop,
                                           std::shared_ptr<MediaBackend> mobile)
    : _desktop(std::move(desktop)), _mobile(std::move(mobile)) {}

Task<std::shared_ptr<MediaBackend>> FallbackMediaBackend::_active() {
    auto self = shared_from_this();
    if (_chosen) {
        co_return _chosen;
    }
    // The order sets the preference: with both available the desktop backend wins and the mobile
    // one is not asked.
    if (co_await _desktop->isAvailable()) {
        _chosen = _desktop;
    } else if (co_await _mobile->isAvailable()) {
        _chosen = _mobile;
    } else {
        // With neither available, callers still get a non-null backend to call, but _chosen stays
        // empty so the next call searches again. For example, if both answer false now and desktop
        // answers true later, that later call settles on desktop.
        co_return _mobile;
    }
    co_return _chosen;
}

Task<bool> FallbackMediaBackend::isAvailable() {
    auto self = shared_from_this();
    if (_chosen) {
        // A settled choice is asked afresh, so this can turn false later without the other backend
        // being tried.
        co_return co_await _chosen->isAvailable();
    }
    co_await _active();
    // The result of _active() can't serve as the answer, because it returns the mobile backend
    // even when neither is available; only _chosen tells the two cases apart.
    co_return _chosen != nullptr;
}

Task<HwAccelerator> FallbackMediaBackend::detectHardwareAccelerator() {
    auto self = shared_from_this();
    auto backend = co_await _active();
    co_return co_await backend->detectHardwareAccelerator();
}

Task<HwAccelerator> FallbackMediaBackend::detectSoftwareEncoder() {
    auto self = shared_from_this();
    auto backend = co_await _active();
    co_return co_await backend->detectSoftwareEncoder();
}

Task<bool> FallbackMediaBackend::supportsSubtitleBurnIn() {
    auto self = shared_from_this();
    auto backend = co_await _active();
    co_return co_await backend->supportsSubtitleBurnIn();
}

Task<std::optional<ProbeResult>> FallbackMediaBackend::probe(std::string path) {
    auto self = shared_from_this();
    auto backend = co_await _active();
    co_return co_await backend->probe(std::move(path));
}

Task<std::optional<std::vector<std::chrono::microseconds>>> FallbackMediaBackend::probeKeyframes(
    std::string path) {
    auto self = shared_from_this();
    auto backend = co_await _active();
    co_return co_await backend->probeKeyframes(std::move(path));
}

Task<void> FallbackMediaBackend::startHlsSegments(std::string inputPath, StreamingPlan plan,
                                                  std::optional<std::string> burnInSubtitlePath,
                                                  HlsSegmentRun run) {
    auto self = shared_from_this();
    auto backend = co_await _active();
    co_await backend->startHlsSegments(std::move(inputPath), std::move(plan),
                                       std::move(burnInSubtitlePath), std::move(run));
}

Task<void> FallbackMediaBackend::startHls(std::string inputPath, std::string outputDirectory,
                                          StreamingPlan plan,
                                          std::optional<std::string> burnInSubtitlePath) {
    auto self = shared_from_this();
    auto backend = co_await _active();
    co_await backend->startHls(std::move(inputPath), std::move(outputDirectory), std::move(plan),
                               std::move(burnInSubtitlePath));
}

Task<void> FallbackMediaBackend::startLiveTs(std::string inputPath, std::string outputUrl,
                                             StreamingPlan plan,
                                             std::optional<std::string> burnInSubtitlePath) {
    auto self = shared_from_this();
    auto backend = co_await _active();
    co_await backend->startLiveTs(std::move(inputPath), std::move(outputUrl), std::move(plan),
                                  std::move(burnInSubtitlePath));
}

Task<bool> FallbackMediaBackend::extractEmbeddedSubtitle(std::string inputPath,
                                                         std::string outputFile, int streamIndex) {
    auto self = shared_from_this();
    auto backend = co_await _active();
    co_return co_await backend->extractEmbeddedSubtitle(std::move(inputPath), std::move(outputFile),
                                                        streamIndex);
}

// Stops both backends, one after the other, without consulting _chosen: a start made while neither
// was available went to the mobile backend and left no choice recorded.
Task<void> FallbackMediaBackend::stopCurrentProcess() {
    auto self = shared_from_this();
    co_await _desktop->stopCurrentProcess();
    co_await _mobile->stopCurrentProcess();
}

// Without a settled choice this is false, whatever either backend is doing.
bool FallbackMediaBackend::isProcessRunning() const {
    return _chosen && _chosen->isProcessRunning();
}

std::optional<std::string> FallbackMediaBackend::lastProcessError() const {
    return _chosen ? _chosen->lastProcessError() : std::nullopt;
}

// Absent either because no backend is chosen yet or because the chosen one has no exit code to
// give.
std::optional<int> FallbackMediaBackend::lastExitCode() const {
    return _chosen ? _chosen->lastExitCode() : std::nullopt;
}

}  // namespace pelora
