#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/attempt_counter.h"
#include "core/async/subscription.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "core/registry/notifier.h"
#include "features/cast_protocols/application/position_ticker.h"
#include "features/cast_protocols/application/startup_watchdog.h"
#include "features/cast_protocols/data/dlna/renderer_protocol_info.h"
#include "features/cast_protocols/domain/cast_controller.h"
#include "features/cast_protocols/domain/cast_error_code.h"
#include "features/cast_protocols/domain/cast_session_state.h"
#include "features/discovery/domain/tv_receiver.h"
#include "features/playlist/domain/media_item.h"
#include "features/streaming_engine/domain/streaming_plan.h"

namespace pelora {

class DiscoveryNotifier;
class HlsPipelineManager;
class LocalHttpServer;
class MobileBackgroundService;
class PlaylistNotifier;
class WakelockService;

struct PlaybackSessionTimings {
    // How long a loaded stream may take to start playing before the compatibility recast.
    std::chrono::milliseconds startupWatchdog = std::chrono::seconds(12);
    // Period of the position ticker; every tick adds one second whatever the period.
    std::chrono::milliseconds positionTick = std::chrono::seconds(1);
    // Limit of a renderer's answer to GetProtocolInfo; past it the list is unknown.
    std::chrono::milliseconds protocolInfoTimeout = std::chrono::seconds(3);
};

// Makes the controller of a receiver's family.
using CastControllerFactory = std::function<std::shared_ptr<CastController>(const TvReceiver&)>;

// What a DLNA renderer says it can fetch; nothing when it cannot tell.
using RendererProtocolInfoFetcher = std::function<Task<std::optional<RendererProtocolInfo>>(
    TvReceiver receiver, std::chrono::milliseconds timeout)>;

struct PlaybackSessionOptions {
    PlaybackSessionTimings timings{};
    // Empty: the controller of the receiver's family with its default settings.
    CastControllerFactory controllerFactory{};
    // Empty: GetProtocolInfo on the receiver's ConnectionManager, when it has one.
    RendererProtocolInfoFetcher protocolInfoFetcher{};
};

// The casting session: takes a playlist entry to a playing stream on the selected
// receiver (direct, or converted by the pipeline), recasts once in the universal
// compatibility mode when the receiver refuses the stream or does not start it, mirrors
// the controller's snapshots into its state, advances the position between receiver
// reports, keeps the screen awake while casting and moves on to the next entry when one
// finishes with autoplay on. No public operation raises: failures end in the state.
class PlaybackSessionNotifier : public Notifier<CastSessionState> {
  public:
    static constexpr double kAudibleVolume = 0.001;

    explicit PlaybackSessionNotifier(PlaybackSessionOptions options = {});

    // item absent: the playlist's active entry, else its first entry. fallback marks the
    // compatibility recast.
    Task<void> castItem(std::optional<MediaItem> item = std::nullopt, bool fallback = false);
    Task<void> togglePlayPause();
    Task<void> seek(std::chrono::microseconds position);
    Task<void> setVolume(double level);
    Task<void> toggleMute();
    Task<void> playNext();
    Task<void> playPrevious();
    Task<void> stop();
    // Stops and lets go of the controller when it serves the receiver with this id.
    Task<void> disconnectIfReceiver(std::string receiverId);

    // The controller of the receiver's family.
    static std::shared_ptr<CastController> createController(const TvReceiver& receiver);
    // GetProtocolInfo on the receiver's ConnectionManager; nothing without one.
    static Task<std::optional<RendererProtocolInfo>> askConnectionManager(
        TvReceiver receiver, std::chrono::milliseconds timeout);

    // Diagnostics.
    uint64_t castGeneration() const { return attempts_.generation(); }
    bool fallbackAttempted() const { return fallbackAttempted_; }
    bool isWatchdogArmed() const { return startupWatchdog_.isArmed(); }
    bool isPositionTickerRunning() const { return positionTicker_.isRunning(); }
    const std::optional<StreamingPlan>& currentPlan() const { return currentPlan_; }
    const std::optional<TvReceiver>& controllerReceiver() const { return controllerReceiver_; }
    double lastAudibleVolume() const { return lastAudibleVolume_; }

  protected:
    CastSessionState build() override;

  private:
    std::shared_ptr<PlaybackSessionNotifier> self();
    Task<void> castOrRecast(std::optional<MediaItem> item, bool fallback);
    Task<void> castAttempt(MediaItem item, TvReceiver receiver, bool fallback,
                           AttemptToken attempt);
    // Loads the request; a failure of the attempt that is still current ends in the state
    // or in the compatibility recast.
    // retryTypes: the content types to offer the live stream under, in order, when the
    // renderer refuses the request's type (UPnP error 714).
    Task<void> loadOnReceiver(TvReceiver receiver, CastMediaRequest request,
                              std::vector<std::string> retryTypes, AttemptToken attempt);
    Task<void> connectAndLoad(TvReceiver receiver, CastMediaRequest request,
                              std::vector<std::string> retryTypes, AttemptToken attempt);
    // Asked once per DLNA receiver and run; nothing for other families.
    Task<std::optional<RendererProtocolInfo>> protocolInfoFor(TvReceiver receiver);
    // After the start-up limit, a receiver that never requested its URL cannot reach this
    // machine: the cast ends in an error, whatever the receiver reports.
    void armFetchCheck(AttemptToken attempt, std::string url, std::string receiverName);
    bool neverFetched() const;
    Task<void> endUnfetchedCast(AttemptToken attempt);
    struct SideSubtitle {
        std::optional<std::string> url;  // WebVTT
        std::optional<std::string> label;
        std::optional<std::string> captionUrl;  // SubRip, for a DLNA receiver
    };
    // The side subtitle, or absents; a subtitle that cannot be read is left out.
    Task<SideSubtitle> prepareSideSubtitle(MediaItem item, StreamingPlan plan,
                                           CastProtocolType protocol);
    Task<std::optional<std::string>> readSubtitleAsWebVtt(std::string videoPath, MediaTrack track);
    Task<std::shared_ptr<CastController>> _ensureControllerFor(TvReceiver receiver);
    void _armStartupWatchdog(AttemptToken attempt, const std::string& receiverName);
    Task<void> _triggerCompatibilityFallback(AttemptToken attempt, std::string reason);
    // Whether the current cast may still be recast once in compatibility mode.
    bool canFallBack() const;
    void _onControllerState(const CastSessionState& reported);
    // A live stream's snapshot with the position and duration of the file.
    CastSessionState inFileTime(const CastSessionState& reported) const;
    // Seeks a converted live stream: a new stream from there, loaded on the renderer.
    Task<void> restartLiveStreamAt(std::chrono::microseconds position);
    void _syncPositionTicker();
    void onPositionTick();
    // The conversion, the screen lock and the background service let go after a stop.
    Task<void> releaseLocalResources();
    // Stops the receiver, then the local side; failures are logged, never thrown.
    Task<void> stopReceiverAndReleaseLocalResources();
    void fail(CastErrorCode code);
    void onDisposed();

    // Read when first needed, so that a session created only to be stopped brings up
    // neither the playlist nor discovery.
    std::shared_ptr<PlaylistNotifier> playlistHolder();
    std::shared_ptr<DiscoveryNotifier> discoveryHolder();

    PlaybackSessionOptions options_;
    std::shared_ptr<LocalHttpServer> server_;
    std::shared_ptr<HlsPipelineManager> pipeline_;
    std::shared_ptr<WakelockService> wakelock_;
    std::shared_ptr<MobileBackgroundService> background_;

    std::shared_ptr<CastController> controller_;
    std::optional<TvReceiver> controllerReceiver_;
    Subscription controllerSubscription_;
    AttemptCounter attempts_;
    std::optional<MediaItem> currentItem_;
    std::optional<StreamingPlan> currentPlan_;
    bool ffmpegAvailable_ = false;
    bool fallbackAttempted_ = false;
    StartupWatchdog startupWatchdog_;
    PositionTicker positionTicker_;
    std::optional<std::chrono::microseconds> lastReportedPosition_;
    // A converted live stream, which renderers cannot seek: a seek restarts it there.
    struct LiveStream {
        CastMediaRequest request;
        std::optional<std::chrono::microseconds> fileDuration;
        std::chrono::microseconds offset{0};  // where in the file the stream begins
        uint64_t seeks = 0;
        bool restarting = false;
    };
    std::optional<LiveStream> liveStream_;
    double lastAudibleVolume_ = 0.8;
    std::map<std::string, std::optional<RendererProtocolInfo>> protocolInfos_;  // by receiver id
    // The URL the receiver of the current attempt must fetch, and who.
    std::optional<std::string> awaitedUrl_;
    std::string awaitedReceiverName_;
    Timer fetchCheck_;
    // Set when a cast ended because its URL was never fetched: the receiver's later
    // snapshots (its stop included) leave the error in place until the next cast.
    bool holdingError_ = false;
};

}  // namespace pelora
