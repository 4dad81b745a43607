#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/broadcast_stream.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "core/network/http_client.h"
#include "features/cast_protocols/domain/cast_controller.h"
#include "features/cast_protocols/domain/cast_session_state.h"
#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

struct AirPlayCastControllerTimings {
    // Limit of the POST /play that loads the media.
    std::chrono::milliseconds loadTimeout = std::chrono::seconds(8);
    // Limit of one GET /playback-info.
    std::chrono::milliseconds pollTimeout = std::chrono::seconds(3);
    // Limit of /rate, /scrub and /stop, so that a silent receiver cannot hang a control.
    std::chrono::milliseconds controlTimeout = std::chrono::seconds(10);
    std::chrono::milliseconds pollInterval = std::chrono::seconds(2);
};

// Drives an AirPlay video receiver through its plain HTTP requests, without pairing
// or encryption. Own it through std::make_shared: its operations and poll ticks keep
// it alive while they wait.
class AirPlayCastController : public CastController,
                              public std::enable_shared_from_this<AirPlayCastController> {
  public:
    // Without a client, creates one whose user agent is "MediaControl/1.0".
    explicit AirPlayCastController(TvReceiver receiver,
                                   std::shared_ptr<HttpClient> httpClient = nullptr,
                                   AirPlayCastControllerTimings timings = {});

    BroadcastStream<CastSessionState>& stateStream() override { return stateStream_; }

    Task<void> connect() override;
    // POSTs /play. Raises CastException (airPlayPinRequired for 401 and 403,
    // tvRejectedMedia for any other status outside 200..299), TimeoutError or a
    // transport failure.
    Task<void> loadMedia(CastMediaRequest request) override;
    // play, pause and seek do not look at the answer's status.
    Task<void> play() override;
    Task<void> pause() override;
    Task<void> seek(std::chrono::microseconds position) override;
    // Emitted only; the receiver's volume is not changed.
    Task<void> setVolume(double level) override;
    Task<void> stop() override;
    Task<void> disconnect() override;

  private:
    std::string _baseUrl() const;
    Task<HttpResponse> post(std::string pathAndQuery, std::chrono::milliseconds timeout);
    void _startPolling();
    Task<void> poll();
    void _emit(const CastSessionStateChanges& changes);

    // The number that follows <key>key</key> as a <real> or <integer> in a plist body.
    static std::optional<double> _extractPlistReal(const std::string& body, std::string_view key);

    TvReceiver receiver_;
    std::shared_ptr<HttpClient> httpClient_;
    AirPlayCastControllerTimings timings_;
    BroadcastStream<CastSessionState> stateStream_;
    CastSessionState state_ = kInitialCastSessionState;
    Timer pollTimer_;
};

}  // namespace pelora
