#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/broadcast_stream.h"
#include "core/async/completer.h"
#include "core/async/gio_awaiter.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "features/cast_protocols/data/google_cast/cast_frame_assembler.h"
#include "features/cast_protocols/data/google_cast/cast_message.h"

namespace pelora {

class CastTlsConnection;

struct CastSocketTimings {
    std::chrono::milliseconds heartbeat{5000};
    // How long disconnect() lets queued frames (the CLOSE) reach the device.
    std::chrono::milliseconds closeFlush{2000};
};

// The Cast V2 channel to one device: a TLS connection carrying length-prefixed
// CastMessages with JSON payloads. Opens the virtual connection to the platform
// receiver, keeps it alive with heartbeats, answers the device's PINGs and publishes
// every other message on messages().
class CastSocketClient : public std::enable_shared_from_this<CastSocketClient> {
  public:
    static constexpr std::string_view kSourceId = "sender-0";
    static constexpr std::string_view kPlatformReceiverId = "receiver-0";
    static constexpr std::string_view kConnectionNamespace =
        "urn:x-cast:com.google.cast.tp.connection";
    static constexpr std::string_view kHeartbeatNamespace =
        "urn:x-cast:com.google.cast.tp.heartbeat";

    CastSocketClient(std::string host, int port, CastSocketTimings timings = {});
    ~CastSocketClient();
    CastSocketClient(const CastSocketClient&) = delete;
    CastSocketClient& operator=(const CastSocketClient&) = delete;

    // Opens the connection, sends CONNECT to the platform receiver and starts the
    // heartbeat. Does nothing when connected; concurrent calls share one attempt.
    // Raises the connection's SocketError or TlsError.
    Task<void> connect();
    // Sends payload, as compact JSON, from kSourceId. Raises StateError
    // "Socket CASTV2 non connecté" without a connection.
    void sendJson(std::string_view destinationId, std::string_view namespace_,
                  const nlohmann::ordered_json& payload);
    // Received messages other than heartbeat PINGs, delivered on a later loop turn.
    BroadcastStream<CastMessage>& messages() { return messages_; }
    bool isConnected() const { return connection_ != nullptr; }
    // Sends CLOSE to the platform receiver when connected, then closes the connection.
    // Never raises. connect() may be called again afterwards.
    Task<void> disconnect();
    // disconnect(), then closes messages() for good.
    Task<void> dispose();

  private:
    static Task<void> openConnection(std::shared_ptr<CastSocketClient> self,
                                     Completer<void> attempt);
    void _onData(std::string_view chunk);
    void handleFrame(const std::string& frame);
    void _cleanupSocket();
    std::shared_ptr<CastTlsConnection> takeConnection();

    std::string host_;
    int port_;
    CastSocketTimings timings_;
    std::shared_ptr<CastTlsConnection> connection_;
    std::optional<Timer> heartbeatTimer_;
    CastFrameAssembler receiveBuffer_;
    BroadcastStream<CastMessage> messages_;
    std::optional<Completer<void>> connecting_;
    std::optional<Cancellable> connectCancellable_;
};

}  // namespace pelora
