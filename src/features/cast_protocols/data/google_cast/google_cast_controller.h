#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/broadcast_stream.h"
#include "core/async/completer.h"
#include "core/async/subscription.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "features/cast_protocols/data/google_cast/cast_socket_client.h"
#include "features/cast_protocols/domain/cast_controller.h"
#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

struct GoogleCastTimings {
    // How long a load waits for the device to report the media application running.
    std::chrono::milliseconds launchWait{12000};
    std::chrono::milliseconds statusPoll{2000};
    CastSocketTimings socket;
};

// Drives one Google Cast device: launches the default media receiver application,
// loads a URL into it and follows the player through MEDIA_STATUS messages, which it
// also asks for while media is active. Play and pause change no state by themselves;
// the device's status messages do.
class GoogleCastController : public CastController,
                             public std::enable_shared_from_this<GoogleCastController> {
  public:
    static constexpr std::string_view kDefaultMediaReceiverAppId = "CC1AD845";
    static constexpr std::string_view kReceiverNamespace = "urn:x-cast:com.google.cast.receiver";
    static constexpr std::string_view kMediaNamespace = "urn:x-cast:com.google.cast.media";
    static constexpr int kSubtitleTrackId = 1;
    static constexpr std::string_view kDefaultSubtitleName = "Sous-titres";
    static constexpr std::string_view kSubtitleMimeType = "text/vtt";

    explicit GoogleCastController(TvReceiver receiver, GoogleCastTimings timings = {});
    ~GoogleCastController() override;

    BroadcastStream<CastSessionState>& stateStream() override { return stateStream_; }
    Task<void> connect() override;
    Task<void> loadMedia(CastMediaRequest request) override;
    Task<void> play() override;
    Task<void> pause() override;
    Task<void> seek(std::chrono::microseconds position) override;
    Task<void> setVolume(double level) override;
    Task<void> stop() override;
    Task<void> disconnect() override;

  private:
    int _nextRequestId() { return requestCounter_++; }
    void _emit(const CastSessionState& next);
    Task<std::string> _ensureMediaReceiverLaunched();
    void _startStatusPolling();
    void _onMessage(const CastMessage& message);
    void _handleReceiverStatus(const nlohmann::ordered_json& object);
    void _handleMediaStatus(const nlohmann::ordered_json& object);
    void sendMediaCommand(const char* type);
    void stopPolling() { pollTimer_.reset(); }

    TvReceiver receiver_;
    GoogleCastTimings timings_;
    std::shared_ptr<CastSocketClient> socketClient_;
    BroadcastStream<CastSessionState> stateStream_;
    CastSessionState state_ = kInitialCastSessionState;
    std::optional<Subscription> messageSubscription_;
    std::optional<Timer> pollTimer_;
    int requestCounter_ = 1;
    std::optional<std::string> transportId_;
    std::optional<std::int64_t> mediaSessionId_;
    bool stopRequested_ = false;
    std::optional<Completer<std::string>> launchCompleter_;
};

}  // namespace pelora
