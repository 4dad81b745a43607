#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/attempt_counter.h"
#include "core/async/broadcast_stream.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "core/network/http_client.h"
#include "features/cast_protocols/domain/cast_controller.h"
#include "features/cast_protocols/domain/cast_session_state.h"
#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

struct DlnaCastControllerTimings {
    // Limit of one SOAP request, answer body included.
    std::chrono::milliseconds soapTimeout = std::chrono::seconds(6);
    // Period of the transport state poll; the first poll comes one period after a load.
    std::chrono::milliseconds pollInterval = std::chrono::seconds(2);
};

// Drives a UPnP AV media renderer through SOAP calls to its AVTransport and
// RenderingControl services, and follows it by polling. Own it through
// std::make_shared: its operations and poll ticks keep it alive while they wait.
class DlnaCastController : public CastController,
                           public std::enable_shared_from_this<DlnaCastController> {
  public:
    explicit DlnaCastController(TvReceiver receiver,
                                std::shared_ptr<HttpClient> httpClient = nullptr,
                                DlnaCastControllerTimings timings = {});

    BroadcastStream<CastSessionState>& stateStream() override { return stateStream_; }

    Task<void> connect() override;
    // Sends SetAVTransportURI then Play, then polls the renderer. Raises CastException
    // (tvRejectedMedia) for an HTTP status outside 200..299, TimeoutError, or a
    // transport failure.
    Task<void> loadMedia(CastMediaRequest request) override;
    Task<void> play() override;
    Task<void> pause() override;
    // Positions outside 0..99:59:59 are clamped in the request.
    Task<void> seek(std::chrono::microseconds position) override;
    // Sent only when the receiver has a RenderingControl URL; emitted in any case.
    Task<void> setVolume(double level) override;
    Task<void> stop() override;
    Task<void> disconnect() override;

  private:
    std::string _avControlUrl() const;
    // The response body of a 2xx answer; CastException for any other status.
    Task<std::string> _sendSoap(std::string action, std::string arguments,
                                std::string_view serviceType, std::string controlUrl);
    void _startPolling();
    Task<void> poll();
    // Applies one poll's answers to the state machine.
    void applyPoll(const std::optional<std::string>& relTime,
                   const std::optional<std::string>& trackDuration,
                   const std::optional<std::string>& transportState,
                   const std::optional<std::string>& transportStatus);
    void _emit(const CastSessionStateChanges& changes);

    static std::string _formatDlnaTime(std::chrono::microseconds position);
    static std::optional<std::chrono::microseconds> _parseDlnaTime(
        const std::optional<std::string>& text);

    TvReceiver receiver_;
    std::shared_ptr<HttpClient> httpClient_;
    DlnaCastControllerTimings timings_;
    BroadcastStream<CastSessionState> stateStream_;
    CastSessionState state_ = kInitialCastSessionState;
    Timer pollTimer_;
    AttemptCounter polls_;  // a new media makes the polls in flight stale
    bool stopRequested_ = false;
    bool hasPlayed_ = false;
    int stoppedPolls_ = 0;
};

}  // namespace pelora
