/*
 * Runs the Cast message channel over one CastTlsConnection. connect opens it, installs the read
 * and end handlers and starts the heartbeat. Received chunks pass through _onData and
 * receiveBuffer_ to handleFrame, which answers a PING or publishes the message; sendJson is the
 * way out. connection_ alone marks the client as connected, and disconnect and _cleanupSocket both
 * empty it through takeConnection, so only one of them closes a given connection.
 */
#include "features/cast_protocols/data/google_cast/cast_socket_client.h"

#include <exception>
#include <utility>

#include "core/async/errors.h"
#include "core/utils/app_logger.h"
#include "features/cast_protocols/data/google_cast/cast_tls_connection.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("CastSocketClient");

nlohmann::ordered_json typeOnly(const char* type) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["type"] = type;
    return payload;
}

}  // namespace

CastSocketClient::CastSocketClient(std::string host, int port, CastSocketTimings timings)
    : host_(std::move(host)), port_(port), timings_(timings) {}

CastSocketClient::~CastSocketClient() {
    if (connectCancellable_) {
        connectCancellable_->cancel();
    }
    // A destructor cannot await close(), so the connection is dropped without flushing its queue.
    if (connection_) {
        connection_->abandon();
    }
}

Task<void> CastSocketClient::connect() {
    auto self = shared_from_this();
    if (connection_) {
        co_return;
    }
    if (connecting_) {
        // A copy, because the first caller resets connecting_ before it completes the attempt. An
        // error of that attempt is raised here as well.
        Completer<void> attempt = *connecting_;
        co_await attempt.wait();
        co_return;
    }
    Completer<void> attempt;
    const Cancellable cancellable;
    connecting_ = attempt;
    connectCancellable_ = cancellable;
    kLogger.info("Connexion TLS CASTV2 vers " + host_ + ":" + std::to_string(port_) + "…");

    std::shared_ptr<CastTlsConnection> connection;
    // The exception is kept until the connecting state has been reset, so success and failure
    // share that cleanup.
    std::exception_ptr failure;
    try {
        connection = co_await CastTlsConnection::open(host_, port_, cancellable);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reset before the attempt completes, so a waiter that calls connect() again after a failure
    // starts a new attempt instead of joining the old one.
    connecting_.reset();
    connectCancellable_.reset();
    if (failure) {
        attempt.completeError(failure);
        std::rethrow_exception(failure);
    }

    // Must come before sendJson, which throws without a connection, and before reading starts,
    // since the end handler compares against it.
    connection_ = connection;
    const std::weak_ptr<CastSocketClient> weakSelf = self;
    const std::weak_ptr<CastTlsConnection> weakConnection = connection;
    connection->startReading(
        [weakSelf](std::string_view chunk) {
            if (auto client = weakSelf.lock()) {
                client->_onData(chunk);
            }
        },
        [weakSelf, weakConnection] {
            auto client = weakSelf.lock();
            // An earlier connection may report its end after a new one has taken its place; only
            // the current one may be torn down here.
            if (client && client->connection_ && client->connection_ == weakConnection.lock()) {
                client->_cleanupSocket();
            }
        });
    // Queued before the timer starts and before waiting callers resume, so their messages follow
    // CONNECT.
    sendJson(kPlatformReceiverId, kConnectionNamespace, typeOnly("CONNECT"));
    heartbeatTimer_ = Timer::periodic(timings_.heartbeat, [weakSelf] {
        auto client = weakSelf.lock();
        if (client && client->connection_) {
            client->sendJson(kPlatformReceiverId, kHeartbeatNamespace, typeOnly("PING"));
        }
    });
    attempt.complete();
}

void CastSocketClient::sendJson(std::string_view destinationId, std::string_view namespace_,
                                const nlohmann::ordered_json& payload) {
    if (!connection_) {
        throw StateError("Socket CASTV2 non connecté");
    }
    CastMessage message;
    message.sourceId = kSourceId;
    message.destinationId = destinationId;
    message.namespace_ = namespace_;
    // encode() writes the payload only for type 0.
    message.payloadType = 0;
    // A title taken from a file name may hold bytes that are not UTF-8.
    message.payloadUtf8 =
        payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string encoded = message.encode();
    // Nothing suspends between the two writes, so no other message on this loop can slip in
    // between a prefix and its body.
    connection_->write(CastFrameAssembler::lengthPrefix(encoded.size()));
    connection_->write(std::move(encoded));
}

Task<void> CastSocketClient::disconnect() {
    auto self = shared_from_this();
    // Makes an open still in progress fail, which raises its error in the callers of connect().
    if (connectCancellable_) {
        connectCancellable_->cancel();
    }
    if (connection_) {
        // Failing to send CLOSE must not keep the connection from being closed.
        try {
            sendJson(kPlatformReceiverId, kConnectionNamespace, typeOnly("CLOSE"));
        } catch (...) {
        }
    }
    // connection_ is emptied before the wait, so isConnected() is false at once and a connect()
    // during the flush opens a new connection.
    if (auto taken = takeConnection()) {
        co_await taken->close(timings_.closeFlush);
    }
}

Task<void> CastSocketClient::dispose() {
    auto self = shared_from_this();
    co_await disconnect();
    messages_.close();
}

void CastSocketClient::_onData(std::string_view chunk) {
    CastFrameAssembler::Batch batch = receiveBuffer_.append(chunk);
    for (const std::string& frame : batch.frames) {
        // Caught per frame: one malformed message does not cost the others in the same chunk.
        try {
            handleFrame(frame);
        } catch (...) {
            kLogger.warning("Trame CASTV2 ignorée : " +
                            describeException(std::current_exception()));
        }
    }
    // Checked last, so complete frames ahead of the bad prefix are still handled.
    if (batch.oversized) {
        kLogger.warning("Trame CASTV2 trop longue de " + host_ + ", connexion fermée");
        _cleanupSocket();
    }
}

void CastSocketClient::handleFrame(const std::string& frame) {
    CastMessage message = CastMessage::decode(frame);
    // The payload is searched as text, not parsed as JSON. A PONG does not match and is published
    // like other messages. The reply goes to whoever sent the PING.
    if (message.namespace_ == kHeartbeatNamespace &&
        message.payloadUtf8.find("PING") != std::string::npos) {
        sendJson(message.sourceId, kHeartbeatNamespace, typeOnly("PONG"));
        return;
    }
    if (!messages_.isClosed()) {
        messages_.add(std::move(message));
    }
}

void CastSocketClient::_cleanupSocket() {
    if (auto taken = takeConnection()) {
        // Detached because this runs inside the connection's own handlers: close() waits for the
        // read loop, which cannot end until the handler returns.
        taken->close(timings_.closeFlush).detach();
    }
}

std::shared_ptr<CastTlsConnection> CastSocketClient::takeConnection() {
    // Stops the PINGs together with the connection they belong to.
    heartbeatTimer_.reset();
    // Bytes left from one connection can never start a frame on the next one.
    receiveBuffer_.reset();
    return std::exchange(connection_, nullptr);
}

}  // namespace pelora
