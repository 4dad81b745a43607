/*
 * Runs one streaming session at a time, either HLS segments in a directory or live MPEG-TS through
 * a bridge, and returns the URL the local server gives it. A start takes a new generation number,
 * waits its turn, purges the previous session, launches the conversion and waits for its first
 * output, retrying once with a software encoder where that can help. Between these steps it gives
 * up if a newer start or a stop has raised the generation. The current session is held in members,
 * so a single purge can release whatever a start has set up.
 */
#include "features/streaming_engine/application/hls_pipeline_manager.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <utility>

#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "core/async/gio_awaiter.h"
#include "core/async/timer.h"
#include "core/storage/file_change_watch.h"
#include "core/storage/file_tree.h"
#include "core/storage/file_version.h"
#include "core/utils/app_logger.h"
#include "core/utils/file_extension.h"
#include "core/utils/glib_string.h"
#include "features/cast_protocols/domain/cast_exception.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("HlsPipelineManager");

using Clock = std::chrono::steady_clock;

// The whole file, or absent when it cannot be read.
std::optional<std::string> readIfPresent(const std::string& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    // No error is requested, because an absent playlist is normal until FFmpeg has written its
    // first one.
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
        return std::nullopt;
    }
    return takeGlibString(contents, length);
}

// Unlike readIfPresent, passes a failure on as an error instead of returning an absent value.
std::string readText(const std::string& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        throwIfGError(error, ErrorContext::file);
    }
    return takeGlibString(contents, length);
}

// Both paths are held by value, since the coroutine outlives the call that creates it.
Task<void> copyFile(std::string from, std::string to) {
    auto source = GObjectPtr<GFile>::adopt(g_file_new_for_path(from.c_str()));
    auto target = GObjectPtr<GFile>::adopt(g_file_new_for_path(to.c_str()));
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_file_copy_async(source.get(), target.get(), G_FILE_COPY_OVERWRITE, G_PRIORITY_DEFAULT,
                          nullptr, nullptr, nullptr, cb, data);
    });
    // The error stays null when the copy succeeds, so the result of the finish call need not be
    // checked separately.
    GError* error = nullptr;
    g_file_copy_finish(source.get(), result.get(), &error);
    throwIfGError(error, ErrorContext::file);
}

// Names the encoder for the log line in retryPlan, which passes only the software encoder;
// anything but openH264 is therefore called libx264.
std::string retryName(HwAccelerator encoder) {
    return encoder == HwAccelerator::openH264 ? "OpenH264" : "libx264";
}

}  // namespace

HlsPipelineManager::HlsPipelineManager(std::shared_ptr<MediaBackend> backend,
                                       std::shared_ptr<LocalHttpServer> server,
                                       std::shared_ptr<TempStorageManager> storage,
                                       HlsPipelineTimings timings)
    : _backend(std::move(backend)),
      _server(std::move(server)),
      _storage(std::move(storage)),
      timings_(timings) {}

std::string HlsPipelineManager::newShortId() {
    // Keeps the first group of the UUID, eight hexadecimal digits or 32 random bits: "3f2a9c1e-…"
    // gives "3f2a9c1e". It names session directories and temporary subtitle files.
    return takeGlibString(g_uuid_string_random()).substr(0, 8);
}

// ---- turns between overlapping starts ----

Task<HlsPipelineManager::StartTurn> HlsPipelineManager::beginStart() {
    // The coroutine holds a reference to its own manager, so the manager survives while it is
    // suspended; the other coroutines here do the same. This requires the manager to be owned by a
    // shared_ptr.
    auto self = shared_from_this();
    auto previous = lastStart_;
    auto mine = std::make_shared<Completer<void>>();
    // Replaced before waiting, so starts form a queue: with A running, B waits for A and C waits
    // for B, not for A.
    lastStart_ = mine;
    if (previous && !previous->isCompleted()) {
        co_await previous->wait();
    }
    // The start keeps this turn inside its PreparedSession, so it holds its place in the queue
    // until it returns or throws.
    co_return StartTurn(mine);
}

Task<void> HlsPipelineManager::giveUpIfSuperseded(uint64_t generation) {
    auto self = shared_from_this();
    // The counter only grows, so an equal number means that no start or stop has come since.
    if (generation == generation_) {
        co_return;
    }
    // Whatever this start set up goes; a newer start waits for this one to end.
    co_await stopAndPurgeSession();
    throw StateError("Préparation du flux abandonnée : une demande plus récente l'a remplacée");
}

// ---- sessions ----

Task<std::string> HlsPipelineManager::openSession() {
    auto self = shared_from_this();
    const std::string id = newShortId();
    const std::string directory = co_await _storage->createSessionDirectory(id);
    // Recorded only once the directory exists. From here on stopAndPurgeSession can find the
    // session and remove it.
    _sessionId = id;
    co_return directory;
}

Task<std::optional<std::string>> HlsPipelineManager::prepareBurnIn(std::string inputPath,
                                                                   std::string directory,
                                                                   StreamingPlan plan) {
    auto self = shared_from_this();
    // A side file takes precedence over an embedded stream when the plan names both.
    if (plan.burnInSubtitlePath) {
        // A missing side file prepares nothing: FFmpeg then gets the plan's own path.
        if (!isRegularFile(*plan.burnInSubtitlePath)) {
            co_return std::nullopt;
        }
        // The copy has a plain name, whatever characters the original's name holds.
        const std::string copy = directory + "/burn" + lowerCaseExtension(*plan.burnInSubtitlePath);
        try {
            co_await copyFile(*plan.burnInSubtitlePath, copy);
            co_return copy;
        } catch (...) {
            // A failed copy does not end the start; like a missing side file, it leaves the result
            // absent.
            kLogger.error("Copie du sous-titre à incruster impossible", std::current_exception());
        }
        co_return std::nullopt;
    }
    if (plan.burnInSubtitleStreamIndex) {
        // Written inside the session directory, so purging the session removes it too.
        const std::string extracted = directory + "/burn.srt";
        if (co_await _backend->extractEmbeddedSubtitle(inputPath, extracted,
                                                       *plan.burnInSubtitleStreamIndex)) {
            co_return extracted;
        }
    }
    co_return std::nullopt;
}

Task<std::optional<StreamingPlan>> HlsPipelineManager::retryPlan(StreamingPlan plan,
                                                                 std::string failure) {
    auto self = shared_from_this();
    // Copied video passes through no encoder, so changing the encoder could not cure the failure.
    if (plan.copyVideo) {
        co_return std::nullopt;
    }
    const HwAccelerator software = co_await _backend->detectSoftwareEncoder();
    // The software encoder is the one that just failed, so there is nothing left to fall back to.
    if (plan.hwAccelerator == software) {
        co_return std::nullopt;
    }
    kLogger.warning(failure + std::string(hwAcceleratorLabel(plan.hwAccelerator)) + " (" +
                    _backend->lastProcessError().value_or("") + "), repli vers " +
                    retryName(software) + "…");
    // Only this function's own copy of the plan changes; the rest of the caller's settings carry
    // over to the retry.
    plan.hwAccelerator = software;
    co_return plan;
}

Task<HlsPipelineManager::PreparedSession> HlsPipelineManager::prepareSession(std::string inputPath,
                                                                             StreamingPlan plan,
                                                                             uint64_t generation) {
    auto self = shared_from_this();
    // The turn comes before any purge. Without it, this start would tear down a session that an
    // earlier start is still building.
    StartTurn turn = co_await beginStart();
    // A start overtaken while it queued ends here, before it creates a directory.
    co_await giveUpIfSuperseded(generation);
    co_await stopAndPurgeSession();
    std::string directory = co_await openSession();
    // Copied out because a purge empties _sessionId, while the start still needs the id to
    // register its URL.
    std::string id = *_sessionId;
    co_await giveUpIfSuperseded(generation);
    auto burnIn = co_await prepareBurnIn(inputPath, directory, plan);
    co_await giveUpIfSuperseded(generation);
    co_return PreparedSession{std::move(turn), std::move(id), std::move(directory),
                              std::move(burnIn)};
}

// Always ends in an exception, after the session has been released. Callers rely on this: they use
// the URL right after the check that calls it.
Task<void> HlsPipelineManager::abandon(CastErrorCode code, std::string message) {
    auto self = shared_from_this();
    co_await stopAndPurgeSession();
    throw CastException(code, std::move(message));
}

Task<std::string> HlsPipelineManager::startHlsSession(std::string inputPath, StreamingPlan plan) {
    auto self = shared_from_this();
    // Raised before the first suspension, so an earlier start sees that it is replaced while this
    // one is still waiting for its turn.
    const uint64_t generation = ++generation_;
    PreparedSession session = co_await prepareSession(inputPath, plan, generation);
    auto layout = co_await vodLayoutFor(inputPath, plan);
    co_await giveUpIfSuperseded(generation);
    // With a known layout the session is served as a complete video; without one, the code below
    // publishes the playlist that FFmpeg grows as it converts.
    if (layout) {
        co_return co_await startVodSession(std::move(session), inputPath, plan, std::move(*layout),
                                           generation);
    }
    const std::string& directory = session.directory;
    const std::string& id = session.id;
    const auto& burnIn = session.burnIn;

    co_await _backend->startHls(inputPath, directory, plan, burnIn);
    bool ready = co_await _waitForManifestAndFirstSegment(directory, generation);
    // Must come before the test of ready: a replaced start also gets false from the wait and would
    // otherwise launch a retry.
    co_await giveUpIfSuperseded(generation);
    if (!ready) {
        if (const auto retry = co_await retryPlan(plan, "Échec avec ")) {
            // The retry reuses the same directory and prepared subtitle, so only the encoder
            // differs from the first attempt.
            co_await _backend->startHls(inputPath, directory, *retry, burnIn);
            ready = co_await _waitForManifestAndFirstSegment(directory, generation);
            co_await giveUpIfSuperseded(generation);
        }
    }
    if (!ready) {
        co_await abandon(
            CastErrorCode::videoPreparationFailed,
            _backend->lastProcessError().value_or("HLS manifest generation timed out"));
    }
    // Registered only after the playlist lists a segment, so the URL already has something to play
    // when it is returned.
    const auto url = _server->registerHlsSession(id, directory);
    if (!url) {
        co_await abandon(CastErrorCode::localNetworkUnavailable,
                         "Local HTTP server unavailable for HLS");
    }
    kLogger.info("Flux HLS prêt : " + *url);
    co_return *url;
}

Task<std::string> HlsPipelineManager::startVodSession(PreparedSession session,
                                                      std::string inputPath, StreamingPlan plan,
                                                      HlsSegmentLayout layout,
                                                      uint64_t generation) {
    auto self = shared_from_this();
    auto vod = std::make_shared<HlsVodSession>(_backend, inputPath, session.directory,
                                               session.burnIn, std::move(layout), timings_.vod);
    // Stored before starting, so that a purge by a stop or a superseded start can close it even
    // while start is still waiting.
    vod_ = vod;
    bool ready = co_await vod->start(plan, timings_.manifestWait);
    co_await giveUpIfSuperseded(generation);
    if (!ready) {
        if (const auto retry = co_await retryPlan(plan, "Échec avec ")) {
            // Restarts the same session object; the segment layout and directory stay as they were
            // for the first attempt.
            ready = co_await vod->start(*retry, timings_.manifestWait);
            co_await giveUpIfSuperseded(generation);
        }
    }
    if (!ready) {
        co_await abandon(
            CastErrorCode::videoPreparationFailed,
            _backend->lastProcessError().value_or("HLS manifest generation timed out"));
    }
    // The session object is passed to the server along with the directory, which the
    // growing-playlist path does not do.
    const auto url = _server->registerHlsSession(session.id, session.directory, vod);
    if (!url) {
        co_await abandon(CastErrorCode::localNetworkUnavailable,
                         "Local HTTP server unavailable for HLS");
    }
    kLogger.info("Flux HLS complet prêt (" + std::to_string(vod->layout().count()) +
                 " segments) : " + *url);
    co_return *url;
}

Task<std::optional<HlsSegmentLayout>> HlsPipelineManager::vodLayoutFor(std::string inputPath,
                                                                       StreamingPlan plan) {
    auto self = shared_from_this();
    const auto probe = co_await probeFile(inputPath);
    // Without a positive duration the segments cannot be laid out in advance, and the caller falls
    // back to the growing playlist.
    if (!probe || !probe->duration || *probe->duration <= std::chrono::microseconds(0)) {
        co_return std::nullopt;
    }
    // Encoded video can be given key frames at regular intervals. Copied video can be cut only at
    // the key frames it already has, so those must be probed first.
    if (!plan.copyVideo) {
        co_return HlsSegmentLayout::everyFourSeconds(*probe->duration);
    }
    const auto keyframes = co_await keyframesOf(inputPath);
    if (!keyframes || keyframes->empty()) {
        co_return std::nullopt;
    }
    co_return HlsSegmentLayout::fromKeyframes(*keyframes, *probe->duration);
}

Task<std::optional<std::vector<std::chrono::microseconds>>> HlsPipelineManager::keyframesOf(
    std::string path) {
    auto self = shared_from_this();
    // The version is read before probing to recognise a change made meanwhile. A file without a
    // readable version is probed each time.
    const auto before = fileVersionOf(path);
    if (before) {
        for (const RecentKeyframes& recent : recentKeyframes_) {
            if (recent.path == path && recent.version == *before) {
                co_return recent.times;
            }
        }
    }
    auto times = co_await _backend->probeKeyframes(path);
    // An empty list is remembered as well, as it is an answer; an absent one is a failed probe and
    // is tried again next time.
    if (times && before && fileVersionOf(path) == before) {
        // Drops the entry for an older version of the file, so a path appears at most once.
        std::erase_if(recentKeyframes_,
                      [&](const RecentKeyframes& recent) { return recent.path == path; });
        recentKeyframes_.push_back({path, *before, *times});
        // The front entry is the one stored longest ago. Lookups do not reorder the list, so a
        // recently used entry can be the one dropped.
        if (recentKeyframes_.size() > kRecentKeyframes) {
            recentKeyframes_.pop_front();
        }
    }
    co_return times;
}

Task<std::string> HlsPipelineManager::startLiveTsSession(std::string inputPath,
                                                         StreamingPlan plan) {
    auto self = shared_from_this();
    const uint64_t generation = ++generation_;
    PreparedSession session = co_await prepareSession(inputPath, plan, generation);
    const std::string& id = session.id;
    const auto& burnIn = session.burnIn;

    // The bridge has to exist before the conversion starts, because FFmpeg is told to send its
    // output to the bridge's ingest URL.
    auto bridge = co_await LiveTsStreamBridge::create(timings_.bridge);
    // Stored before the check that follows, so that giving up also closes this bridge.
    _bridge = bridge;
    co_await giveUpIfSuperseded(generation);
    co_await _backend->startLiveTs(inputPath, bridge->ingestUrl(), plan, burnIn);
    bool ready = co_await waitForLiveStream(bridge, generation);
    co_await giveUpIfSuperseded(generation);
    if (!ready) {
        if (const auto retry = co_await retryPlan(plan, "Échec MPEG-TS avec ")) {
            // The wait may already have closed the first bridge, so the retry needs a new one. The
            // old process is stopped first, as it was writing to the old URL.
            co_await _backend->stopCurrentProcess();
            co_await bridge->close();
            bridge = co_await LiveTsStreamBridge::create(timings_.bridge);
            // Replaces the closed bridge, so that a later purge closes the one in use.
            _bridge = bridge;
            co_await giveUpIfSuperseded(generation);
            co_await _backend->startLiveTs(inputPath, bridge->ingestUrl(), *retry, burnIn);
            ready = co_await waitForLiveStream(bridge, generation);
            co_await giveUpIfSuperseded(generation);
        }
    }
    if (!ready) {
        co_await abandon(CastErrorCode::videoPreparationFailed,
                         _backend->lastProcessError().value_or("MPEG-TS stream startup timed out"));
    }
    const auto url = _server->registerLiveStream(id, bridge);
    if (!url) {
        co_await abandon(CastErrorCode::localNetworkUnavailable,
                         "Local HTTP server unavailable for MPEG-TS");
    }
    kLogger.info("Flux MPEG-TS DLNA prêt : " + *url);
    co_return *url;
}

Task<bool> HlsPipelineManager::_waitForManifestAndFirstSegment(std::string directory,
                                                               uint64_t generation) {
    auto self = shared_from_this();
    const std::string manifest = directory + "/index.m3u8";
    Completer<bool> outcome;
    auto checkManifest = [manifest, outcome]() mutable {
        // A playlist can exist before it lists any segment; the text ".ts" shows that at least one
        // has been written into it.
        const auto text = readIfPresent(manifest);
        if (text && text->find(".ts") != std::string::npos) {
            outcome.complete(true);
        }
    };
    // FFmpeg rewrites the playlist after every segment: each rewrite is a chance.
    FileChangeWatch watch(directory, "index.m3u8", checkManifest);
    // The end of the conversion and a newer start are not file events.
    Timer conversionWatch = Timer::periodic(
        timings_.pollInterval,
        [this, manifest, generation, outcome, checkManifest, watched = watch.isActive()]() mutable {
            // Without a working file watch, the timer has to look at the playlist itself, once per
            // poll interval.
            if (!watched) {
                checkManifest();
            }
            // A process that ended without leaving a playlist will not produce one, so the wait
            // ends before its deadline.
            if (generation != generation_ ||
                (!_backend->isProcessRunning() && !isRegularFile(manifest))) {
                outcome.complete(false);
            }
        });
    // A process that ended after writing a playlist without segments is waited for
    // until here.
    Timer deadline =
        Timer::oneShot(timings_.manifestWait, [outcome]() mutable { outcome.complete(false); });
    // Catches a playlist that was written before the watch was set up and would cause no further
    // event.
    checkManifest();
    // The watch and both timers are locals, so they stay in place exactly as long as this wait.
    co_return co_await outcome.wait();
}

Task<bool> HlsPipelineManager::waitForLiveStream(std::shared_ptr<LiveTsStreamBridge> bridge,
                                                 uint64_t generation) {
    auto self = shared_from_this();
    Task<bool> ready = bridge->waitForReady();
    // The bridge alone would wait its full time for a conversion that already died, or
    // for one a newer start replaced: closing it ends the wait.
    bool gaveUp = false;
    std::optional<Clock::time_point> endedAt;
    Timer watch =
        Timer::periodic(timings_.pollInterval, [this, bridge, generation, &gaveUp, &endedAt] {
            if (gaveUp) {
                return;
            }
            // The first poll that finds the process gone fixes the time; later polls measure from
            // it. With a grace of 2 s, a process seen ended at 10 s is given up at the first poll
            // from 12 s on, which leaves output already sent time to make the bridge ready.
            if (!endedAt && !_backend->isProcessRunning()) {
                endedAt = Clock::now();
            }
            if (generation != generation_ ||
                (endedAt && Clock::now() - *endedAt >= timings_.endedConversionGrace)) {
                // Set before closing, so later polls return early and the bridge is closed only
                // once from here.
                gaveUp = true;
                bridge->close().detach();
            }
        });
    const bool isReady = co_await ready;
    // The callback refers to local variables of this coroutine, so it must not run once they are
    // gone.
    watch.cancel();
    // Covers a bridge that reported ready although the watch had already given up on it.
    co_return isReady && !gaveUp;
}

Task<void> HlsPipelineManager::stopAndPurge() {
    auto self = shared_from_this();
    // Makes a start in progress give up at its next check. The stop does not queue behind that
    // start; it purges at once.
    ++generation_;
    co_await stopAndPurgeSession();
}

// Releases whatever parts of a session exist, so it can be called at any stage of a start or with
// no session at all. The writers are stopped first and the directory is removed last, since a
// running conversion would still be writing into it.
Task<void> HlsPipelineManager::stopAndPurgeSession() {
    auto self = shared_from_this();
    // Each member is emptied before the coroutine suspends, so a second purge running meanwhile
    // finds nothing to release twice.
    if (auto vod = std::exchange(vod_, nullptr)) {
        co_await vod->close();
    }
    co_await _backend->stopCurrentProcess();
    if (auto bridge = std::exchange(_bridge, nullptr)) {
        co_await bridge->close();
    }
    if (auto id = std::exchange(_sessionId, std::nullopt)) {
        // The id does not tell which kind of stream was registered, so it is removed from both
        // lists.
        _server->unregisterHlsSession(*id);
        _server->unregisterLiveStream(*id);
        co_await _storage->purgeSession(*id);
    }
}

// ---- access to the backend ----

Task<std::optional<std::string>> HlsPipelineManager::extractEmbeddedSubtitleToWebVtt(
    std::string inputPath, int streamIndex) {
    auto self = shared_from_this();
    const std::string root = co_await _storage->getRootDirectory();
    // Placed in the storage root under a random name rather than in a session directory, so
    // extraction works without a session and starting or stopping one does not delete the file.
    const std::string target = root + "/sub_" + newShortId() + ".vtt";
    std::exception_ptr failure;
    try {
        if (co_await _backend->extractEmbeddedSubtitle(inputPath, target, streamIndex)) {
            std::string text = readText(target);
            g_unlink(target.c_str());
            co_return text;
        }
    } catch (...) {
        // The exception is kept until the temporary file has been deleted, then raised again
        // below.
        failure = std::current_exception();
    }
    // Also removes a partial file left by an extraction that failed or whose text could not be
    // read.
    g_unlink(target.c_str());
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::nullopt;
}

Task<HwAccelerator> HlsPipelineManager::detectHwAccelerator() {
    auto self = shared_from_this();
    co_return co_await _backend->detectHardwareAccelerator();
}

// Answers from a short list of recent probes when path and file version both match. vodLayoutFor
// asks here too, so starting a file that was just probed need not run the backend again.
Task<std::optional<ProbeResult>> HlsPipelineManager::probeFile(std::string path) {
    auto self = shared_from_this();
    const auto before = fileVersionOf(path);
    if (before) {
        for (const RecentProbe& recent : recentProbes_) {
            if (recent.path == path && recent.version == *before) {
                co_return recent.result;
            }
        }
    }
    auto result = co_await _backend->probe(path);
    // A file that changed while it was probed is not remembered; nor is a failure, which
    // may not last.
    if (result && before && fileVersionOf(path) == before) {
        // Removes the result of an earlier version, so the new entry is the only one for this path
        // and the last to be dropped.
        std::erase_if(recentProbes_,
                      [&](const RecentProbe& recent) { return recent.path == path; });
        recentProbes_.push_back({path, *before, *result});
        if (recentProbes_.size() > kRecentProbes) {
            recentProbes_.pop_front();
        }
    }
    co_return result;
}

}  // namespace pelora
