/*
 * Reads one MPEG-TS connection on a loopback port and copies its chunks to the stream of each
 * connected client. create() binds the port and starts the accept loop; the first connection gets
 * a reader that feeds _onIngestData(), which stores the head, signals readiness and passes the
 * chunk on. Client pauses travel the other way, through the stream hooks into
 * _updateIngestFlowControl(), which pauses or resumes the reader. End of input, a failed accept
 * and close() all meet in _finishIngest(), whose work is done once. The shared state has no lock,
 * so calls must come from the thread that runs the callbacks.
 */
#include "core/network/live_ts_stream_bridge.h"

#include <algorithm>
#include <utility>

#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "core/async/with_timeout.h"
#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("LiveTsStreamBridge");

}  // namespace

Task<std::shared_ptr<LiveTsStreamBridge>> LiveTsStreamBridge::create(
    LiveTsStreamBridgeTimings timings, size_t clientQueueLimit) {
    auto listener = GObjectPtr<GSocketListener>::adopt(g_socket_listener_new());
    auto loopback =
        GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
    // The address passed in has port 0, so the number the system picked can be read only from this
    // effective address.
    GSocketAddress* effective = nullptr;
    GError* error = nullptr;
    if (!g_socket_listener_add_address(listener.get(), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error)) {
        throwIfGError(error, ErrorContext::network);
    }
    auto bound = GObjectPtr<GSocketAddress>::adopt(effective);
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));

    auto bridge =
        std::make_shared<LiveTsStreamBridge>(std::move(listener), port, timings, clientQueueLimit);
    // Started here rather than in the constructor: shared_from_this() works only once a shared_ptr
    // owns the bridge.
    bridge->_startListening().detach();
    co_return bridge;
}

LiveTsStreamBridge::LiveTsStreamBridge(GObjectPtr<GSocketListener> listener, int port,
                                       LiveTsStreamBridgeTimings timings, size_t clientQueueLimit)
    : _ingestServer(std::move(listener)),
      port_(port),
      timings_(timings),
      clientQueueLimit_(clientQueueLimit) {}

std::string LiveTsStreamBridge::ingestUrl() const {
    return "tcp://127.0.0.1:" + std::to_string(port_);
}

// Keeps accepting after the ingest connection is taken, so that a later one is closed at once by
// acceptIngest() instead of waiting in the backlog. The loop ends when an accept fails, which is
// also how close() stops it, and then completes acceptLoopDone_, on which close() waits.
Task<void> LiveTsStreamBridge::_startListening() {
    auto self = shared_from_this();
    while (true) {
        auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_socket_listener_accept_async(_ingestServer.get(), acceptCancellable_.get(), cb, data);
        });
        GError* error = nullptr;
        auto connection = GObjectPtr<GSocketConnection>::adopt(
            g_socket_listener_accept_finish(_ingestServer.get(), result.get(), nullptr, &error));
        if (!connection) {
            if (!_closed) {
                kLogger.warning(std::string("Écoute ingest interrompue : ") +
                                (error ? error->message : "?"));
            }
            g_clear_error(&error);
            _finishIngest();
            break;
        }
        acceptIngest(std::move(connection));
    }
    acceptLoopDone_.complete();
}

// _ingestSocket stays set after the input ends and is emptied only by close(), so a second
// connection is refused even when the first one has finished.
void LiveTsStreamBridge::acceptIngest(GObjectPtr<GSocketConnection> connection) {
    if (_closed || _ingestSocket) {
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
        return;
    }
    _ingestSocket = std::move(connection);
    kLogger.info("FFmpeg connecté sur ingest TCP :" + std::to_string(port_));
    // The bridge owns the reader, so callbacks holding a strong reference would form a cycle and
    // keep both alive.
    std::weak_ptr<LiveTsStreamBridge> weak = weak_from_this();
    auto input = GObjectPtr<GInputStream>::share(
        g_io_stream_get_input_stream(G_IO_STREAM(_ingestSocket.get())));
    _ingestSubscription = PausableStreamReader::start(
        std::move(input), kIngestReadSize,
        [weak](ByteChunk chunk) {
            if (auto bridge = weak.lock()) {
                bridge->_onIngestData(chunk);
            }
        },
        [weak](std::exception_ptr failure) {
            if (failure) {
                kLogger.error("Erreur de lecture ingest", failure);
            }
            if (auto bridge = weak.lock()) {
                bridge->_finishIngest();
            }
        });
}

void LiveTsStreamBridge::_onIngestData(const ByteChunk& chunk) {
    if (_closed || chunk.empty()) {
        return;
    }
    const auto size = static_cast<int64_t>(chunk.size());
    _totalBytes += size;
    // Chunks are kept whole, so the head can pass the limit by less than one chunk: at 4194303
    // bytes a chunk of 131072 is still stored, giving 4325375, and the next one is not.
    if (_headBytes < kHeadLimit) {
        _headChunks.push_back(chunk);
        _headBytes += size;
    }
    if (!_ready.isCompleted() && _totalBytes >= kReadyThreshold) {
        _ready.complete(true);
    }
    // Iterates over a copy because add() can run a stream's hooks, and removeClient() would change
    // _clients in mid-loop.
    const auto snapshot = _clients;
    for (const auto& sink : snapshot) {
        if (!sink->controller->isClosed()) {
            sink->controller->add(chunk);
        }
    }
    _updateIngestFlowControl();
}

void LiveTsStreamBridge::_updateIngestFlowControl() {
    if (!_ingestSubscription || _ingestFinished || _closed) {
        return;
    }
    // One reading client is enough to keep ingest running; a paused one then queues chunks up to
    // clientQueueLimit_. Ingest pauses when all clients are paused, or when there are none and the
    // head is full.
    const bool anyReading = std::any_of(_clients.begin(), _clients.end(), [](const auto& sink) {
        return !sink->controller->isClosed() && !sink->paused;
    });
    if (anyReading) {
        _ingestSubscription->resume();
    } else if (!_clients.empty()) {
        _ingestSubscription->pause();
    } else if (_headBytes >= kHeadLimit) {
        _ingestSubscription->pause();
    }
}

std::shared_ptr<ChunkStream> LiveTsStreamBridge::openClientStream() {
    auto sink = std::make_shared<ClientSink>();
    std::weak_ptr<LiveTsStreamBridge> weak = weak_from_this();
    // The sink owns the stream and the stream holds these hooks, so a strong sink reference here
    // would be a cycle. A hook that runs after the bridge or sink is gone does nothing.
    std::weak_ptr<ClientSink> weakSink = sink;
    auto setPaused = [weak, weakSink](bool paused) {
        auto bridge = weak.lock();
        auto s = weakSink.lock();
        if (bridge && s) {
            s->paused = paused;
            bridge->_updateIngestFlowControl();
        }
    };
    ChunkStream::Hooks hooks{
        [setPaused] { setPaused(true); },
        [setPaused] { setPaused(false); },
        [weak, weakSink] {
            auto bridge = weak.lock();
            auto s = weakSink.lock();
            if (bridge && s) {
                bridge->removeClient(s);
            }
        },
    };
    sink->controller = ChunkStream::create(std::move(hooks), clientQueueLimit_);
    // The head is queued before the sink joins _clients, so no live chunk can get ahead of it.
    // After the end of ingest a client still receives the head, followed by the close.
    for (const auto& chunk : _headChunks) {
        sink->controller->add(chunk);
    }
    if (_ingestFinished || _closed) {
        sink->controller->close();
    } else {
        _clients.push_back(sink);
        // A new sink starts unpaused, so this resumes a reader that was paused for want of
        // readers.
        _updateIngestFlowControl();
    }
    return sink->controller;
}

void LiveTsStreamBridge::removeClient(const std::shared_ptr<ClientSink>& sink) {
    std::erase(_clients, sink);
    _updateIngestFlowControl();
}

void LiveTsStreamBridge::_finishIngest() {
    if (_ingestFinished) {
        return;
    }
    // Set before any stream is closed: a hook that leads back to _updateIngestFlowControl() then
    // returns early, and a second call to this method does nothing.
    _ingestFinished = true;
    if (!_ready.isCompleted()) {
        // A short stream still counts as ready: 5000 bytes followed by the end give true, no bytes
        // at all give false.
        _ready.complete(_totalBytes > 0);
    }
    const auto snapshot = std::exchange(_clients, {});
    for (const auto& sink : snapshot) {
        if (!sink->controller->isClosed()) {
            sink->controller->close();
        }
    }
}

Task<bool> LiveTsStreamBridge::waitForReady() {
    if (_closed) {
        co_return false;
    }
    auto self = shared_from_this();
    try {
        // A close() during this wait also completes _ready, through _finishIngest(), so the caller
        // is not held until the time limit.
        co_return co_await withTimeout(_ready.future(), timings_.readyWait, std::nullopt,
                                       "Attente du flux FFmpeg");
    } catch (const TimeoutError&) {
        co_return _totalBytes > 0;
    } catch (...) {
        co_return false;
    }
}

Task<void> LiveTsStreamBridge::close() {
    if (_closed) {
        co_return;
    }
    auto self = shared_from_this();
    // Set before the first suspension, so that callbacks running meanwhile ignore their data and
    // the accept loop ends without a warning. A second close() returns at once, without waiting
    // for the first.
    _closed = true;
    _finishIngest();
    if (auto reader = std::exchange(_ingestSubscription, nullptr)) {
        // The reader is stopped before the socket it reads from is closed.
        co_await reader->cancel();
    }
    if (auto connection = std::exchange(_ingestSocket, {})) {
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    }
    acceptCancellable_.cancel();
    g_socket_listener_close(_ingestServer.get());
    _headChunks.clear();
    _headBytes = 0;
    // The loop uses _ingestServer until its pending accept has returned, so closing is complete
    // only after that.
    co_await acceptLoopDone_.wait();
}

}  // namespace pelora
