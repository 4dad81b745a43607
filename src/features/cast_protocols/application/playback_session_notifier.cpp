/*
 * Carries one media item from the playlist to the selected receiver and mirrors what the receiver
 * reports into the session state. A cast runs from castItem() through castOrRecast(),
 * castAttempt() and loadOnReceiver() to connectAndLoad(); the controller's snapshots come back
 * through _onControllerState(). Each cast takes an attempt token, and stop() or a newer cast
 * outdates it, so work resumed after a co_await checks its token before touching shared state. Two
 * timers watch the start: one recasts in a compatible format, the other ends a cast whose URL was
 * never requested.
 */
#include "features/cast_protocols/application/playback_session_notifier.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/async/errors.h"
#include "core/async/outcome.h"
#include "core/constants/mime_types.h"
#include "core/lifecycle/lifecycle_providers.h"
#include "core/network/network_providers.h"
#include "core/network/renderer_quirks.h"
#include "core/storage/file_tree.h"
#include "core/utils/app_logger.h"
#include "features/cast_protocols/data/airplay/airplay_cast_controller.h"
#include "features/cast_protocols/data/dlna/dlna_cast_controller.h"
#include "features/cast_protocols/data/dlna/upnp_soap.h"
#include "features/cast_protocols/data/google_cast/google_cast_controller.h"
#include "features/cast_protocols/domain/cast_error_mapper.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/playlist/data/srt_writer.h"
#include "features/playlist/data/subtitle_converter.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "features/streaming_engine/domain/streaming_mode_decider.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("PlaybackSessionNotifier");

using Status = CastPlaybackStatus;
using std::chrono::microseconds;

// These two modes need FFmpeg and give a pipeline URL; in the others the server hands out the file
// itself.
bool isConversion(StreamingMode mode) {
    return mode == StreamingMode::remux || mode == StreamingMode::transcode;
}

// Whole seconds when the duration is a whole number of them, else seconds with decimals.
std::string secondsText(std::chrono::milliseconds duration) {
    // For example 15000 ms gives "15", while 2500 ms gives "2.500000", since std::to_string prints
    // six decimals.
    if (duration.count() % 1000 == 0) {
        return std::to_string(duration.count() / 1000);
    }
    return std::to_string(static_cast<double>(duration.count()) / 1000.0);
}

}  // namespace

// Both timers read options_ and not the moved-from parameter, so options_ has to be declared
// before them in the class. Empty function options are replaced by the static defaults, which lets
// the rest of the code call them without a check.
PlaybackSessionNotifier::PlaybackSessionNotifier(PlaybackSessionOptions options)
    : options_(std::move(options)),
      startupWatchdog_(options_.timings.startupWatchdog),
      positionTicker_(options_.timings.positionTick) {
    if (!options_.controllerFactory) {
        options_.controllerFactory = &PlaybackSessionNotifier::createController;
    }
    if (!options_.protocolInfoFetcher) {
        options_.protocolInfoFetcher = &PlaybackSessionNotifier::askConnectionManager;
    }
}

// shared_from_this() yields a pointer to a base class, hence the cast. It needs an object already
// owned by a shared_ptr, so this can't be called from the constructor.
std::shared_ptr<PlaybackSessionNotifier> PlaybackSessionNotifier::self() {
    return std::static_pointer_cast<PlaybackSessionNotifier>(shared_from_this());
}

// DLNA leaves the switch and shares the final return, so a value outside the enumerators also gets
// a controller. Without a default label, a compiler can warn when a new protocol has no case.
std::shared_ptr<CastController> PlaybackSessionNotifier::createController(
    const TvReceiver& receiver) {
    switch (receiver.protocol) {
        case CastProtocolType::googleCast:
            return std::make_shared<GoogleCastController>(receiver);
        case CastProtocolType::airPlay:
            return std::make_shared<AirPlayCastController>(receiver);
        case CastProtocolType::dlna:
            break;
    }
    return std::make_shared<DlnaCastController>(receiver);
}

// A receiver without a control URL is answered with nullopt at once, with no network request.
// castAttempt() takes nullopt as no knowledge of the accepted types, not as a refusal.
Task<std::optional<RendererProtocolInfo>> PlaybackSessionNotifier::askConnectionManager(
    TvReceiver receiver, std::chrono::milliseconds timeout) {
    if (!receiver.connectionManagerControlUrl || receiver.connectionManagerControlUrl->empty()) {
        co_return std::nullopt;
    }
    co_return co_await fetchRendererProtocolInfo(std::make_shared<HttpClient>(),
                                                 *receiver.connectionManagerControlUrl, timeout);
}

// Keeps the services used throughout a session in members; the playlist and discovery notifiers
// are read again at each use.
CastSessionState PlaybackSessionNotifier::build() {
    server_ = ref().read(localHttpServerProvider);
    pipeline_ = ref().read(hlsPipelineManagerProvider);
    wakelock_ = ref().read(wakelockServiceProvider);
    background_ = ref().read(mobileBackgroundServiceProvider);
    // The dispose callback holds a weak pointer so that registering it does not keep the notifier
    // alive.
    std::weak_ptr<PlaybackSessionNotifier> weak = weakSelf<PlaybackSessionNotifier>();
    ref().onDispose([weak] {
        if (auto session = weak.lock()) {
            session->onDisposed();
        }
    });
    return kInitialCastSessionState;
}

std::shared_ptr<PlaylistNotifier> PlaybackSessionNotifier::playlistHolder() {
    return ref().read(playlistProvider);
}

std::shared_ptr<DiscoveryNotifier> PlaybackSessionNotifier::discoveryHolder() {
    return ref().read(discoveryProvider);
}

// Disposal can't wait for a coroutine, so the disconnect is detached. The timers and the
// subscription end first, so that nothing the disconnect causes is reported back here.
void PlaybackSessionNotifier::onDisposed() {
    startupWatchdog_.cancel();
    fetchCheck_.cancel();
    positionTicker_.stop();
    controllerSubscription_.cancel();
    if (controller_) {
        controller_->disconnect().detach();
    }
}

// Changes just the status and the error; the position, volume and active media stay as they were.
// clearError goes into a copy of its own so that it can't act on the code being set.
void PlaybackSessionNotifier::fail(CastErrorCode code) {
    // An argument belongs to the failure it came with, never to a later one.
    setState(state()
                 .copyWith({.clearError = true})
                 .copyWith({.status = Status::error, .errorCode = code}));
}

// Allows one compatibility recast per cast: fallbackAttempted_ is set when the recast starts and
// cleared by the next ordinary cast. Without that limit, a receiver that refuses the compatible
// format too would be recast endlessly.
bool PlaybackSessionNotifier::canFallBack() const {
    return ffmpegAvailable_ && !fallbackAttempted_ &&
           !(currentPlan_ && currentPlan_->isCompatibilityFallback) && currentItem_.has_value();
}

// ---- casting ----

Task<void> PlaybackSessionNotifier::castItem(std::optional<MediaItem> item, bool fallback) {
    // The local pointer lives in the coroutine frame and keeps the notifier alive across each
    // co_await, even when the task was detached and the owner has let go. The other coroutines
    // here do the same.
    auto self = this->self();
    // Catches what castOrRecast() does not handle itself, such as a server that fails to start.
    // Many callers detach this task, so the failure has to end up in the state.
    const auto outcome = co_await outcomeOf(castOrRecast(std::move(item), fallback));
    if (!outcome.succeeded()) {
        kLogger.error("Échec inattendu de la diffusion", outcome.failure);
        fail(CastErrorMapper::fromException(outcome.failure));
    }
}

// Settles what to cast and where, then opens a new attempt. The item is the requested one, else
// the active playlist entry, else the first entry.
Task<void> PlaybackSessionNotifier::castOrRecast(std::optional<MediaItem> requested,
                                                 bool fallback) {
    auto self = this->self();
    std::optional<MediaItem> item = std::move(requested);
    if (!item) {
        const PlaylistState playlist = playlistHolder()->state();
        item = playlist.activeItem();
        if (!item && !playlist.items.empty()) {
            item = playlist.items.front();
        }
    }
    if (!item) {
        fail(CastErrorCode::noVideoSelected);
        co_return;
    }
    // The item, the receiver and the file are checked before the running attempt is touched, so a
    // failed check leaves its token and timers alone.
    const std::optional<TvReceiver> receiver = discoveryHolder()->state().selectedReceiver();
    if (!receiver) {
        fail(CastErrorCode::noTvSelected);
        co_return;
    }
    if (!server_->isRunning()) {
        co_await server_->start();
    }
    if (!isRegularFile(item->filePath)) {
        // The current playback, if any, goes on.
        setState(state().copyWith({.status = Status::error,
                                   .errorCode = CastErrorCode::fileNotFound,
                                   .errorArg = item->title}));
        co_return;
    }

    // From here the previous attempt is given up. Its timers, awaited URL and live stream are
    // cleared before begin() issues the new token, with no co_await in between, so no other
    // coroutine can resume here and see a mixture of both attempts.
    startupWatchdog_.reset();
    fetchCheck_.cancel();
    awaitedUrl_.reset();
    holdingError_ = false;
    positionTicker_.stop();
    lastReportedPosition_.reset();
    liveStream_.reset();
    const AttemptToken attempt = attempts_.begin();
    currentItem_ = *item;
    // A fallback recast keeps the flag, which is what stops it from starting another one.
    if (!fallback) {
        fallbackAttempted_ = false;
    }
    playlistHolder()->selectItem(item->id);

    const auto outcome = co_await outcomeOf(castAttempt(*item, *receiver, fallback, attempt));
    if (outcome.succeeded()) {
        co_return;
    }
    // The state now describes a newer cast or a stop, so an old failure is logged and goes no
    // further.
    if (!attempt.isCurrent()) {
        kLogger.info("Échec d'une diffusion remplacée entre-temps, ignoré : " +
                     describeException(outcome.failure));
        co_return;
    }
    kLogger.error("Échec de la diffusion de \"" + item->title + "\"", outcome.failure);
    fail(CastErrorMapper::fromException(outcome.failure));
}

// Plans the cast, obtains a URL by registering the file or starting a conversion, adds the
// subtitle and hands the request to loadOnReceiver(). Results stay in locals until the token has
// been checked, because a newer attempt may start during any wait.
Task<void> PlaybackSessionNotifier::castAttempt(MediaItem item, TvReceiver receiver, bool fallback,
                                                AttemptToken attempt) {
    auto self = this->self();
    // Whatever an earlier attempt was converting ends here; the receiver plays on.
    co_await pipeline_->stopAndPurge();

    // Only what the plan needs is asked: the filter list for a subtitle to burn in, the
    // encoder (test encodes on a first run) for video to re-encode. A direct play asks
    // neither, so it reaches the receiver without waiting for FFmpeg.
    const auto backend = pipeline_->backend();
    const bool available = co_await backend->isAvailable();
    bool burnInSupported = false;
    if (item.burnInSubtitles) {
        burnInSupported = co_await backend->supportsSubtitleBurnIn();
    }
    // When the backend lacks the filter, the plan is made from a copy with burn-in turned off, so
    // that it doesn't request a step FFmpeg can't do. The item itself keeps its flag.
    const MediaItem planItem = (!item.burnInSubtitles || burnInSupported)
                                   ? item
                                   : item.copyWith({.burnInSubtitles = false});
    // Called first with a provisional encoder to learn the mode, then again with the detected one
    // if the video is re-encoded. It captures by reference, so it must not outlive this frame.
    const auto planWith = [&](HwAccelerator hw) {
        return fallback ? StreamingModeDecider::compatibilityFallback(hw, planItem)
                        : StreamingModeDecider::decide(planItem, receiver.protocol, hw);
    };
    const std::optional<RendererProtocolInfo> protocolInfo = co_await protocolInfoFor(receiver);
    // The mode never depends on the encoder, only the encoder field does.
    StreamingPlan plan = planWith(HwAccelerator::openH264);
    // A remux, or a transcode that copies the video, keeps the first plan because its encoder
    // field is not used for the video.
    if (available && isConversion(plan.mode) && !plan.copyVideo) {
        plan = planWith(co_await pipeline_->detectHwAccelerator());
    }
    const std::string fileType = MimeTypes::fromPath(item.filePath);
    const RendererIdentity renderer{.manufacturer = receiver.manufacturer,
                                    .model = receiver.modelName};
    // A file sent as it is goes under the name the renderer lists for its type.
    const std::optional<std::string> listedType =
        protocolInfo ? protocolInfo->nameFor(fileType, mimeAliasesFor(renderer))
                     : std::optional(fileType);
    // Three cases meet here: without protocol info the file's own type stands, a listed type goes
    // by the renderer's name for it, and an unlisted one is empty. Just the last replaces a direct
    // plan, and it needs a renderer that did answer.
    if (!isConversion(plan.mode) && !listedType) {
        // Sent as it is, the file would only be refused, then recast.
        plan = StreamingModeDecider::unlistedContainer(planItem, fileType, plan.hwAccelerator);
    }
    if (!attempt.isCurrent()) {
        // A newer attempt owns the plan and the pipeline now.
        co_return;
    }
    // Written after the token check, so that an overtaken attempt can't replace the values
    // canFallBack() and _onControllerState() read for the newer one.
    ffmpegAvailable_ = available;
    currentPlan_ = plan;
    kLogger.info("Plan de diffusion pour \"" + item.title +
                 "\" : " + std::string(streamingModeLabel(plan.mode)) + " (" + plan.reason + ")");

    // Every URL of this attempt names the address this receiver can reach.
    server_->setReceiverHost(receiver.host);
    std::optional<std::string> url;
    std::string contentType;
    std::vector<std::string> liveTypes;
    bool liveConversion = false;
    // Without FFmpeg even a conversion plan serves the file as it is: the receiver may still play
    // it, and trying costs nothing more than a refusal.
    if (!isConversion(plan.mode) || !ffmpegAvailable_) {
        if (isConversion(plan.mode)) {
            kLogger.warning("FFmpeg indisponible sur cet appareil : repli Direct Play pour \"" +
                            item.title + "\".");
        }
        url = server_->registerMediaFile(item.id, item.filePath);
        // listedType can be empty here when a conversion plan fell back to direct play; the file's
        // own type is then offered.
        contentType = listedType.value_or(fileType);
        if (url && contentType != fileType) {
            server_->setMediaContentType(*url, contentType);
        }
    } else {
        // Published before the conversion is awaited, since no controller snapshot for this item
        // can arrive until its URL has been loaded.
        setState(state().copyWith({.status = Status::buffering,
                                   .activeMediaId = item.id,
                                   .activeMediaTitle = item.title,
                                   .isCompatibilityFallback = plan.isCompatibilityFallback,
                                   .isConvertingFormat = true,
                                   .clearError = true}));
        // DLNA renderers get one continuous transport stream, the other protocols an HLS playlist.
        // This choice also decides how seek() works later.
        const bool live = receiver.protocol == CastProtocolType::dlna;
        Outcome<std::string> started;
        if (live) {
            started = co_await outcomeOf(pipeline_->startLiveTsSession(item.filePath, plan));
        } else {
            started = co_await outcomeOf(pipeline_->startHlsSession(item.filePath, plan));
        }
        if (!started.succeeded()) {
            // A conversion overtaken by a newer attempt or a stop fails by design; only
            // the attempt that is still current reports its failure.
            if (!attempt.isCurrent()) {
                co_return;
            }
            kLogger.error("Préparation du flux impossible pour \"" + item.title + "\"",
                          started.failure);
            fail(CastErrorMapper::fromException(started.failure));
            co_return;
        }
        url = std::move(started.value);
        if (live) {
            liveConversion = true;
            // The first type is offered at once and the rest are kept for retries: A, B, C becomes
            // contentType A with B, C left over. The list must hold at least one type, or front()
            // would be undefined.
            liveTypes = liveStreamTypesFor(protocolInfo);
            contentType = liveTypes.front();
            liveTypes.erase(liveTypes.begin());
        } else {
            contentType = std::string(MimeTypes::kHls);
        }
    }

    // Starting the conversion may have taken long enough for another cast or a stop to intervene.
    if (!attempt.isCurrent()) {
        co_return;
    }
    if (!url) {
        fail(CastErrorCode::localNetworkUnavailable);
        co_return;
    }
    // The subtitle comes after the media URL because the server ties the caption to that URL.
    auto subtitle = co_await prepareSideSubtitle(item, plan, receiver.protocol);
    if (subtitle.captionUrl) {
        server_->setCaptionInfo(*url, *subtitle.captionUrl);
    }
    CastMediaRequest request{.mediaId = item.id,
                             .url = std::move(*url),
                             .title = item.title,
                             .contentType = std::move(contentType),
                             .subtitleUrl = std::move(subtitle.url),
                             .subtitleLabel = std::move(subtitle.label),
                             .startPosition = microseconds(0),
                             .captionUrl = std::move(subtitle.captionUrl)};
    // Stored before loading, so that snapshots arriving during the load are already converted to
    // file time. The copy of the request is the template for restarts after a seek.
    if (liveConversion) {
        liveStream_ = LiveStream{.request = request, .fileDuration = item.duration};
    }
    co_await loadOnReceiver(std::move(receiver), std::move(request), std::move(liveTypes), attempt);
}

// Answers from protocolInfos_, keyed by receiver id, after the first request. Protocols other than
// DLNA get nullopt without being asked, so their files are sent under their own type.
Task<std::optional<RendererProtocolInfo>> PlaybackSessionNotifier::protocolInfoFor(
    TvReceiver receiver) {
    auto self = this->self();
    if (receiver.protocol != CastProtocolType::dlna) {
        co_return std::nullopt;
    }
    if (const auto known = protocolInfos_.find(receiver.id); known != protocolInfos_.end()) {
        co_return known->second;
    }
    auto info =
        co_await options_.protocolInfoFetcher(receiver, options_.timings.protocolInfoTimeout);
    // A renderer that could not tell is not asked again in this run either: every
    // later cast would wait for it.
    protocolInfos_[receiver.id] = info;
    co_return info;
}

// Publishes the selected text track next to the video. An empty result stands for no subtitle, and
// the cast goes on without one. A subtitle burned into the picture is left out, or it would be
// shown twice.
Task<PlaybackSessionNotifier::SideSubtitle> PlaybackSessionNotifier::prepareSideSubtitle(
    MediaItem item, StreamingPlan plan, CastProtocolType protocol) {
    auto self = this->self();
    using Result = SideSubtitle;
    if (plan.burnInSubtitlePath || plan.burnInSubtitleStreamIndex ||
        !item.selectedSubtitleTrackId) {
        co_return Result{};
    }
    const auto track =
        std::find_if(item.subtitleTracks.begin(), item.subtitleTracks.end(),
                     [&](const MediaTrack& t) { return t.id == *item.selectedSubtitleTrackId; });
    // The selected id may name a track the item doesn't have.
    if (track == item.subtitleTracks.end()) {
        co_return Result{};
    }
    const MediaTrack chosen = *track;
    auto read = co_await outcomeOf(readSubtitleAsWebVtt(item.filePath, chosen));
    if (!read.succeeded()) {
        // A damaged subtitle never stands in the way of the video.
        kLogger.warning("Sous-titre \"" + chosen.label +
                        "\" illisible, diffusion sans : " + describeException(read.failure));
        co_return Result{};
    }
    std::optional<std::string> text = std::move(*read.value);
    if (!text) {
        co_return Result{};
    }
    // DLNA televisions read SubRip; the WebVTT stays for the families that take it.
    std::optional<std::string> captionUrl;
    // A DLNA cast gets both forms. The SubRip text has to be made first, because registering the
    // WebVTT moves the text away.
    if (protocol == CastProtocolType::dlna) {
        captionUrl = server_->registerSrtSubtitle(chosen.id, SrtWriter::fromWebVtt(*text));
    }
    auto subtitleUrl = server_->registerWebVttSubtitle(chosen.id, std::move(*text));
    // Without the WebVTT URL the result is empty, even if a SubRip caption was registered.
    if (!subtitleUrl) {
        co_return Result{};
    }
    co_return Result{std::move(subtitleUrl), chosen.label, std::move(captionUrl)};
}

// An external file takes precedence over an embedded stream. A missing file or a track with
// neither source gives nullopt, while a failed conversion throws and is logged by
// prepareSideSubtitle().
Task<std::optional<std::string>> PlaybackSessionNotifier::readSubtitleAsWebVtt(
    std::string videoPath, MediaTrack track) {
    auto self = this->self();
    if (track.externalFilePath) {
        if (!isRegularFile(*track.externalFilePath)) {
            co_return std::nullopt;
        }
        co_return co_await SubtitleConverter::fileToWebVtt(*track.externalFilePath);
    }
    if (track.streamIndex) {
        co_return co_await pipeline_->extractEmbeddedSubtitleToWebVtt(videoPath,
                                                                      *track.streamIndex);
    }
    co_return std::nullopt;
}

// Throws when the receiver can't be connected or refuses the media; loadOnReceiver() decides what
// follows. An overtaken attempt returns quietly before loading. An empty retryTypes means a single
// try.
Task<void> PlaybackSessionNotifier::connectAndLoad(TvReceiver receiver, CastMediaRequest request,
                                                   std::vector<std::string> retryTypes,
                                                   AttemptToken attempt) {
    auto self = this->self();
    // Preparing the subtitle or connecting may have let a newer attempt begin.
    if (!attempt.isCurrent()) {
        co_return;
    }
    auto controller = co_await _ensureControllerFor(receiver);
    if (!attempt.isCurrent()) {
        co_return;
    }
    const bool live = !retryTypes.empty();
    // With A offered and B, C in reserve, a 714 on A leads to B, a 714 on B leads to C, and a 714
    // on C finds next at 2, equal to the list size, and is thrown on.
    for (size_t next = 0;; ++next) {
        // The server's answer has to carry the type announced in the request, so it is set again
        // before each try.
        if (live) {
            server_->setLiveStreamContentType(request.url, request.contentType);
        }
        const auto loaded = co_await outcomeOf(controller->loadMedia(request));
        if (loaded.succeeded()) {
            break;
        }
        // An overtaken attempt must not offer further types, as that would disturb the newer cast
        // on the same receiver.
        if (!attempt.isCurrent()) {
            std::rethrow_exception(loaded.failure);
        }
        // An exception_ptr can be examined only by rethrowing it. Failures other than a SOAP fault
        // pass this catch and reach the caller unchanged.
        try {
            std::rethrow_exception(loaded.failure);
        } catch (const UpnpSoapFault& fault) {
            if (fault.upnpErrorCode() != 714 || next >= retryTypes.size()) {
                throw;
            }
            kLogger.warning("Type " + request.contentType + " refusé par " + receiver.name + " (" +
                            fault.message() + ") : nouvel essai en " + retryTypes[next]);
        }
        request.contentType = retryTypes[next];
    }
    // The URL is compared because a seek during the load may already have put another stream in
    // place.
    if (liveStream_ && liveStream_->request.url == request.url) {
        // A restart after a seek offers the type the renderer took.
        liveStream_->request.contentType = request.contentType;
    }
    // Armed once the load was accepted, so the time spent converting and connecting doesn't count
    // against the receiver.
    _armStartupWatchdog(attempt, receiver.name);
    // Some controllers don't have the receiver request the URL; for those, a request count of zero
    // would prove nothing.
    if (controller->fetchesMedia()) {
        armFetchCheck(attempt, request.url, receiver.name);
    }
}

// Sorts a failed load into three outcomes: an overtaken attempt is just logged, a rejected format
// is recast in compatibility mode if that is still allowed, and anything else ends the conversion
// and becomes the session's error.
Task<void> PlaybackSessionNotifier::loadOnReceiver(TvReceiver receiver, CastMediaRequest request,
                                                   std::vector<std::string> retryTypes,
                                                   AttemptToken attempt) {
    auto self = this->self();
    const auto outcome = co_await outcomeOf(
        connectAndLoad(receiver, std::move(request), std::move(retryTypes), attempt));
    if (outcome.succeeded()) {
        co_return;
    }
    const std::exception_ptr& failure = outcome.failure;
    if (!attempt.isCurrent()) {
        // The failure of an attempt that was replaced touches neither the newer cast's
        // state nor its conversion.
        kLogger.info("Échec d'une diffusion remplacée entre-temps sur " + receiver.name +
                     ", ignoré : " + describeException(failure));
        co_return;
    }
    const CastErrorCode code = CastErrorMapper::fromException(failure);
    if (code == CastErrorCode::tvRejectedMedia && canFallBack()) {
        const std::string text = describeException(failure);
        kLogger.warning("Rejet immédiat par " + receiver.name + " (" + text +
                        ") : bascule automatique en mode compatibilité…");
        co_await _triggerCompatibilityFallback(attempt, text);
        co_return;
    }
    co_await pipeline_->stopAndPurge();
    kLogger.error("Échec diffusion sur " + receiver.name, failure);
    // Checked again because purging the pipeline was awaited, and a new cast may have begun
    // meanwhile.
    if (attempt.isCurrent()) {
        fail(code);
    }
}

// Returns the current controller if its receiver compares equal; otherwise it disconnects the old
// one and builds another. A failed disconnect is logged and doesn't prevent the new cast.
Task<std::shared_ptr<CastController>> PlaybackSessionNotifier::_ensureControllerFor(
    TvReceiver receiver) {
    auto self = this->self();
    if (controller_ && controllerReceiver_ && *controllerReceiver_ == receiver) {
        co_return controller_;
    }
    // Cancelled before the disconnect, so that the old receiver's last snapshots don't overwrite
    // the state of the new cast.
    controllerSubscription_.cancel();
    if (auto old = controller_) {
        const auto outcome = co_await outcomeOf(old->disconnect());
        if (!outcome.succeeded()) {
            kLogger.warning("Déconnexion de l'ancien récepteur en échec : " +
                            describeException(outcome.failure));
        }
    }
    auto created = options_.controllerFactory(receiver);
    controller_ = created;
    controllerReceiver_ = receiver;
    // The listener is attached before connect() so that the snapshots sent while connecting are
    // seen. It holds a weak pointer, as the controller is itself owned by this notifier and a
    // strong one would form a cycle.
    std::weak_ptr<PlaybackSessionNotifier> weak = self;
    controllerSubscription_ = created->stateStream().listen([weak](const CastSessionState& s) {
        if (auto session = weak.lock()) {
            session->_onControllerState(s);
        }
    });
    // A controller whose connect() fails stays in place for the next attempt.
    co_await created->connect();
    co_return created;
}

void PlaybackSessionNotifier::_armStartupWatchdog(AttemptToken attempt,
                                                  const std::string& receiverName) {
    if (!attempt.isCurrent()) {
        // The watchdog belongs to the newer attempt.
        return;
    }
    startupWatchdog_.cancel();
    // This timer's main remedy is the compatibility recast. When that is used up or impossible, it
    // is not armed and the fetch check alone watches the start.
    if (!canFallBack()) {
        return;
    }
    std::weak_ptr<PlaybackSessionNotifier> weak = self();
    startupWatchdog_.arm([weak, attempt, receiverName] {
        auto session = weak.lock();
        if (!session || !attempt.isCurrent() || session->state().status == Status::idle) {
            return;
        }
        // Tested before the fallback: a receiver that never asked for the URL has not judged the
        // format, so converting again would be wasted.
        if (session->neverFetched()) {
            session->endUnfetchedCast(attempt).detach();
            return;
        }
        kLogger.warning("La lecture n'a pas démarré sous " +
                        secondsText(session->startupWatchdog_.limit()) + "s sur " + receiverName +
                        " : repli automatique H.264 + AAC.");
        session->_triggerCompatibilityFallback(attempt, "Timeout démarrage sur " + receiverName)
            .detach();
    });
}

// Works beside the startup watchdog with the same time limit, and also covers casts that have no
// fallback left. It records the awaited URL for neverFetched(), which is consulted after the timer
// has fired too.
void PlaybackSessionNotifier::armFetchCheck(AttemptToken attempt, std::string url,
                                            std::string receiverName) {
    if (!attempt.isCurrent()) {
        return;
    }
    awaitedUrl_ = std::move(url);
    awaitedReceiverName_ = std::move(receiverName);
    std::weak_ptr<PlaybackSessionNotifier> weak = self();
    fetchCheck_ = Timer::oneShot(startupWatchdog_.limit(), [weak, attempt] {
        auto session = weak.lock();
        if (session && attempt.isCurrent() && isActive(session->state().status) &&
            session->neverFetched()) {
            session->endUnfetchedCast(attempt).detach();
        }
    });
}

// False when no URL is awaited, so a true result also guarantees that awaitedUrl_ holds a value.
bool PlaybackSessionNotifier::neverFetched() const {
    return awaitedUrl_ && server_->requestCount(*awaitedUrl_) == 0;
}

// Ends a cast whose URL was never requested. Both timers and a late playing snapshot can lead
// here, and the token check lets the first one through: invalidating the token below makes the
// others return.
Task<void> PlaybackSessionNotifier::endUnfetchedCast(AttemptToken attempt) {
    auto self = this->self();
    if (!attempt.isCurrent()) {
        co_return;
    }
    // Logged before the reset below, which clears the URL. The callers come here after
    // neverFetched() was true, so the URL is set.
    kLogger.error(awaitedReceiverName_ + " n'a jamais demandé " + *awaitedUrl_ + " en " +
                  secondsText(startupWatchdog_.limit()) +
                  "s : le téléviseur ne joint pas cette adresse (pare-feu, ou adresse d'un "
                  "autre réseau annoncée).");
    // No compatibility recast: another format cannot help a receiver that cannot reach us.
    attempts_.invalidate();
    startupWatchdog_.reset();
    fetchCheck_.cancel();
    awaitedUrl_.reset();
    positionTicker_.stop();
    // Stopping the receiver produces further snapshots, such as idle, that would replace the
    // error. They are ignored until the next cast or stop() clears this flag.
    holdingError_ = true;
    fail(CastErrorCode::tvUnreachable);
    co_await stopReceiverAndReleaseLocalResources();
}

// Recasts the current item with the fallback plan. The watchdog, an immediate refusal and an error
// snapshot can all trigger it for the same attempt.
Task<void> PlaybackSessionNotifier::_triggerCompatibilityFallback(AttemptToken attempt,
                                                                  std::string reason) {
    auto self = this->self();
    if (!attempt.isCurrent() || !canFallBack()) {
        co_return;
    }
    // Set before the first co_await, so a second trigger finds canFallBack() false and returns.
    fallbackAttempted_ = true;
    startupWatchdog_.cancel();
    const MediaItem item = *currentItem_;
    kLogger.warning("Repli automatique compatibilité pour \"" + item.title + "\" (" + reason + ")");
    setState(state().copyWith({.status = Status::buffering,
                               .activeMediaId = item.id,
                               .activeMediaTitle = item.title,
                               .isCompatibilityFallback = true,
                               .isConvertingFormat = true,
                               .clearError = true}));
    co_await castItem(item, true);
}

// ---- controller snapshots ----

void PlaybackSessionNotifier::_onControllerState(const CastSessionState& reported) {
    if (holdingError_) {
        return;
    }
    if (liveStream_ && liveStream_->restarting) {
        // The old stream's end, or the renderer's move to the new one, is not news.
        return;
    }
    // Converted first, so that the comparisons below and the published state all use positions in
    // the file, not in the live stream.
    const CastSessionState snapshot = inFileTime(reported);
    if (snapshot.status == Status::playing && neverFetched() && !fetchCheck_.isActive()) {
        // Past the start-up limit and still nothing requested: not really playing.
        endUnfetchedCast(attempts_.current()).detach();
        return;
    }
    // Marked before the rejection test: once playback has begun, a later rejection is shown as an
    // error and not answered with a recast.
    if (snapshot.status == Status::playing) {
        startupWatchdog_.markStarted();
    }
    if (!startupWatchdog_.hasStarted() && snapshot.status == Status::error &&
        snapshot.errorCode == CastErrorCode::tvRejectedMedia && canFallBack()) {
        _triggerCompatibilityFallback(attempts_.current(), "TV a signalé tvRejectedMedia").detach();
        return;
    }
    const CastSessionState& current = state();
    // Copied now because setState() below changes the state, and the step into finished must be
    // judged against the status before it.
    const Status previousStatus = current.status;
    bool fallbackFlag =
        fallbackAttempted_ || (currentPlan_ && currentPlan_->isCompatibilityFallback);
    // Only a conversion that really runs is shown as one: without the transcoder a
    // remux or transcode plan is served as it is.
    const bool converting =
        currentPlan_ && isConversion(currentPlan_->mode) && ffmpegAvailable_ &&
        (snapshot.status == Status::connecting || snapshot.status == Status::buffering);

    // The ticker moves the position between reports, so a repeated report must not pull it back.
    // If the renderer said 10 s, the ticker has reached 12 s and the renderer says 10 s again, 12
    // s stays; a report of 13 s is taken. A change of media, idle and finished always take the
    // reported value.
    microseconds position = current.position;
    if (snapshot.activeMediaId != current.activeMediaId || snapshot.status == Status::idle ||
        snapshot.status == Status::finished || !lastReportedPosition_ ||
        snapshot.position != *lastReportedPosition_) {
        position = snapshot.position;
        lastReportedPosition_ = snapshot.position;
    } else if (snapshot.duration > microseconds(0) && snapshot.duration < position) {
        position = snapshot.duration;
    }
    // Silence is not remembered, so toggleMute() has a level to return to, even when the volume
    // was changed on the receiver itself.
    if (snapshot.volume > kAudibleVolume) {
        lastAudibleVolume_ = snapshot.volume;
    }
    const bool active = isActive(snapshot.status);
    if (!active) {
        fallbackFlag = false;
    }
    // Status, error, volume and media come from the controller. The position and the two
    // conversion flags are replaced, as this notifier alone can tell them.
    CastSessionState next = snapshot;
    next.position = position;
    next.isCompatibilityFallback = fallbackFlag;
    next.isConvertingFormat = converting;
    setState(std::move(next));
    _syncPositionTicker();

    // This handler can't suspend, so the platform calls are detached. They follow the state on
    // each snapshot, which also releases the device when the receiver ends the cast by itself.
    wakelock_->setEnabled(active).detach();
    if (active) {
        background_
            ->start("Diffusion sur " + (controllerReceiver_ ? controllerReceiver_->name : ""))
            .detach();
    } else {
        background_->stop().detach();
    }

    // Acts on the step into finished, not on the status: a renderer that repeats finished would
    // otherwise skip one playlist entry per report.
    if (snapshot.status == Status::finished && previousStatus != Status::finished) {
        pipeline_->stopAndPurge().detach();
        if (playlistHolder()->state().autoplay) {
            // At the end of the playlist there may be no following entry; the session then stays
            // finished.
            if (auto following = playlistHolder()->selectNext()) {
                kLogger.info("Autoplay vers : " + following->title);
                castItem(*following).detach();
            }
        }
    }
}

// With a stream restarted at 600 s, a report of 5 s becomes 605 s; if the file lasts 603 s, the
// result is 603 s. Inactive snapshots pass unchanged, so an idle or finished report gets no
// offset.
CastSessionState PlaybackSessionNotifier::inFileTime(const CastSessionState& reported) const {
    if (!liveStream_ || !isActive(reported.status)) {
        return reported;
    }
    // The renderer counts from where the live stream began; its duration means nothing.
    CastSessionState mapped = reported;
    mapped.position = reported.position + liveStream_->offset;
    if (liveStream_->fileDuration && *liveStream_->fileDuration > microseconds(0)) {
        mapped.duration = *liveStream_->fileDuration;
        mapped.position = std::min(mapped.position, mapped.duration);
    }
    return mapped;
}

// Called after each published snapshot, so the ticker runs while the session is playing and stops
// on pause, buffering, error or end. Its weak pointer leaves the notifier free to be destroyed.
void PlaybackSessionNotifier::_syncPositionTicker() {
    if (state().status != Status::playing) {
        positionTicker_.stop();
        return;
    }
    std::weak_ptr<PlaybackSessionNotifier> weak = self();
    positionTicker_.start([weak] {
        if (auto session = weak.lock()) {
            session->onPositionTick();
        }
    });
}

void PlaybackSessionNotifier::onPositionTick() {
    const CastSessionState& current = state();
    if (current.status != Status::playing) {
        positionTicker_.stop();
        return;
    }
    // Moves the shown position without touching lastReportedPosition_; that difference is how
    // _onControllerState() recognises a repeated report. An unchanged result is not published,
    // which spares listeners an empty update.
    const microseconds next = PositionTicker::advance(current.position, current.duration);
    if (next != current.position) {
        setState(current.copyWith({.position = next}));
    }
}

// ---- controls ----

Task<void> PlaybackSessionNotifier::togglePlayPause() {
    auto self = this->self();
    // Without a running cast the button starts one, with the item chosen by castOrRecast().
    if (!controller_ || !isActive(state().status)) {
        co_await castItem();
        co_return;
    }
    // Held locally, because another coroutine may replace controller_ while the command is
    // awaited. During connecting or buffering neither command is sent.
    auto controller = controller_;
    const Status status = state().status;
    Outcome<void> outcome;
    if (status == Status::playing) {
        outcome = co_await outcomeOf(controller->pause());
    } else if (status == Status::paused) {
        outcome = co_await outcomeOf(controller->play());
    }
    if (!outcome.succeeded()) {
        kLogger.warning("Lecture/pause en échec : " + describeException(outcome.failure));
    }
}

// Shows the target position at once, then moves the receiver. A negative target becomes zero, and
// a live stream of known length is also limited at its end.
Task<void> PlaybackSessionNotifier::seek(microseconds position) {
    auto self = this->self();
    position = std::max(position, microseconds(0));
    if (liveStream_ && liveStream_->fileDuration) {
        position = std::min(position, *liveStream_->fileDuration);
    }
    // Recorded as if the receiver had reported it, so its first report of the same position
    // doesn't reset what the ticker has added since.
    lastReportedPosition_ = position;
    setState(state().copyWith({.position = position}));
    // A live stream holds only what has been converted from its start point, so the conversion is
    // started again at the target instead of sending a seek to the receiver.
    if (liveStream_ && controller_ && currentItem_ && currentPlan_) {
        co_await restartLiveStreamAt(position);
        co_return;
    }
    if (auto controller = controller_) {
        const auto outcome = co_await outcomeOf(controller->seek(position));
        if (!outcome.succeeded()) {
            kLogger.warning("Déplacement en échec : " + describeException(outcome.failure));
        }
    }
}

// Replaces the running live conversion with one that starts at the given position and loads its
// new URL. The caller has checked that the live stream, controller, item and plan exist.
Task<void> PlaybackSessionNotifier::restartLiveStreamAt(microseconds position) {
    auto self = this->self();
    const AttemptToken attempt = attempts_.current();
    // Seeks within one cast share its token, so they are told apart by number. If seek 4 is still
    // converting when seek 5 begins, seek 4 finds the counter at 5 and gives up. liveStream_ is
    // tested first because stop() clears it.
    const uint64_t seek = ++liveStream_->seeks;
    const auto isCurrent = [&] {
        return attempt.isCurrent() && liveStream_ && liveStream_->seeks == seek;
    };
    liveStream_->restarting = true;
    // A renderer that fetched the stream reaches this server; one that never did is
    // still waited for, on the new stream.
    const bool stillAwaited = neverFetched();
    // A copy, so that the start position doesn't enter the session's plan. Zero becomes nullopt,
    // meaning the file is converted from its beginning.
    StreamingPlan plan = *currentPlan_;
    plan.startPosition =
        position > microseconds(0) ? std::optional<microseconds>(position) : std::nullopt;
    kLogger.info(
        "Reprise du flux en direct à " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(position).count()) + " s");
    auto started =
        co_await outcomeOf(pipeline_->startLiveTsSession(currentItem_->filePath, std::move(plan)));
    // The overtaken seek leaves the restarting flag alone, as the newer seek may still depend on
    // it.
    if (!isCurrent()) {
        // A newer seek, cast or stop took over the stream.
        co_return;
    }
    if (!started.succeeded()) {
        liveStream_->restarting = false;
        kLogger.error("Reprise du flux en direct impossible", started.failure);
        fail(CastErrorMapper::fromException(started.failure));
        co_return;
    }
    // Keeps the title, subtitle and accepted content type; the URL and start position are new. It
    // is stored back so that the next seek builds on the current stream, and the offset changes
    // with it because the renderer counts from zero again.
    CastMediaRequest request = liveStream_->request;
    request.url = std::move(*started.value);
    request.startPosition = position;
    liveStream_->request = request;
    liveStream_->offset = position;
    // The server keeps the content type and caption per URL, so both must be repeated for the new
    // one before the receiver asks for it.
    server_->setLiveStreamContentType(request.url, request.contentType);
    if (request.captionUrl) {
        server_->setCaptionInfo(request.url, *request.captionUrl);
    }
    if (stillAwaited) {
        awaitedUrl_ = request.url;
    } else {
        awaitedUrl_.reset();
    }
    auto controller = controller_;
    liveStream_->restarting = false;
    const auto loaded = co_await outcomeOf(controller->loadMedia(std::move(request)));
    // A refusal that arrives after another seek, cast or stop says nothing about the current
    // stream.
    if (!loaded.succeeded() && isCurrent()) {
        kLogger.warning("Reprise du flux en direct refusée : " + describeException(loaded.failure));
        fail(CastErrorMapper::fromException(loaded.failure));
    }
}

Task<void> PlaybackSessionNotifier::setVolume(double level) {
    auto self = this->self();
    // std::clamp can't bring NaN into range, because comparisons with NaN are false; it would
    // reach the state and the receiver.
    if (std::isnan(level)) {
        co_return;
    }
    // For example 1.4 becomes 1.0. The state shows the new level before the receiver has answered,
    // and a failed command is logged without restoring the old one.
    level = std::clamp(level, 0.0, 1.0);
    if (level > kAudibleVolume) {
        lastAudibleVolume_ = level;
    }
    setState(state().copyWith({.volume = level}));
    if (auto controller = controller_) {
        const auto outcome = co_await outcomeOf(controller->setVolume(level));
        if (!outcome.succeeded()) {
            kLogger.warning("Réglage du volume en échec : " + describeException(outcome.failure));
        }
    }
}

// Mutes by setting the volume to zero and returns to the last audible level: from 0.6 the first
// call stores 0.6 and sets 0, the second sets 0.6 again.
Task<void> PlaybackSessionNotifier::toggleMute() {
    auto self = this->self();
    const double volume = state().volume;
    if (volume > kAudibleVolume) {
        lastAudibleVolume_ = volume;
        co_await setVolume(0.0);
    } else {
        co_await setVolume(lastAudibleVolume_);
    }
}

Task<void> PlaybackSessionNotifier::playNext() {
    auto self = this->self();
    // The playlist's selection moves before the cast starts; with nothing to move to, the current
    // playback goes on.
    if (auto next = playlistHolder()->selectNext()) {
        co_await castItem(std::move(*next));
    }
}

Task<void> PlaybackSessionNotifier::playPrevious() {
    auto self = this->self();
    if (auto previous = playlistHolder()->selectPrevious()) {
        co_await castItem(std::move(*previous));
    }
}

// Outdates the token first, so that casts and timers still in progress give up at their next
// check. The controller and its subscription are kept, which lets a later cast to the same
// receiver reuse the connection.
Task<void> PlaybackSessionNotifier::stop() {
    auto self = this->self();
    attempts_.invalidate();
    startupWatchdog_.reset();
    fetchCheck_.cancel();
    awaitedUrl_.reset();
    holdingError_ = false;
    positionTicker_.stop();
    lastReportedPosition_.reset();
    liveStream_.reset();
    co_await stopReceiverAndReleaseLocalResources();
    // Set once the receiver has been told to stop, so it replaces whatever the controller reported
    // meanwhile, including an error.
    setState(state().copyWith({.status = Status::idle,
                               .position = microseconds(0),
                               .duration = microseconds(0),
                               .isCompatibilityFallback = false,
                               .isConvertingFormat = false,
                               .clearActiveMedia = true,
                               .clearError = true}));
}

// Shared by stop() and endUnfetchedCast(). The receiver stops first, so that it is not still
// reading output the purge deletes. Its failure is logged and the local release goes ahead, as an
// unreachable receiver must not keep a conversion running.
Task<void> PlaybackSessionNotifier::stopReceiverAndReleaseLocalResources() {
    auto self = this->self();
    if (auto controller = controller_) {
        const auto stopped = co_await outcomeOf(controller->stop());
        if (!stopped.succeeded()) {
            kLogger.warning("Arrêt sur le récepteur en échec : " +
                            describeException(stopped.failure));
        }
    }
    const auto released = co_await outcomeOf(releaseLocalResources());
    if (!released.succeeded()) {
        kLogger.error("Arrêt de la conversion en échec", released.failure);
    }
}

// Ends the conversion, then gives back the wakelock and the background service that active
// snapshots switch on.
Task<void> PlaybackSessionNotifier::releaseLocalResources() {
    auto self = this->self();
    co_await pipeline_->stopAndPurge();
    co_await wakelock_->setEnabled(false);
    co_await background_->stop();
}

// Ends the session when the given receiver is the connected one; any other id leaves the cast
// untouched.
Task<void> PlaybackSessionNotifier::disconnectIfReceiver(std::string receiverId) {
    auto self = this->self();
    if (!controllerReceiver_ || controllerReceiver_->id != receiverId) {
        co_return;
    }
    co_await stop();
    // A cast to another receiver may have begun while stopping; that one stays.
    if (!controllerReceiver_ || controllerReceiver_->id != receiverId) {
        co_return;
    }
    // Unlike stop(), this gives up the controller as well. The subscription ends first, so the
    // disconnect can't alter the idle state.
    controllerSubscription_.cancel();
    // Taken out of the member before the disconnect is awaited, so a cast that starts meanwhile
    // creates its own controller and doesn't reuse the one being closed.
    auto controller = std::exchange(controller_, nullptr);
    controllerReceiver_.reset();
    if (!controller) {
        co_return;
    }
    const auto outcome = co_await outcomeOf(controller->disconnect());
    if (!outcome.succeeded()) {
        kLogger.warning("Déconnexion du récepteur en échec : " +
                        describeException(outcome.failure));
    }
}

}  // namespace pelora
