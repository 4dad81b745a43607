#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/async/completer.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/async/task.h"
#include "core/network/byte_chunk.h"
#include "core/network/chunk_stream.h"
#include "core/network/live_stream_source.h"
#include "core/network/pausable_stream_reader.h"

namespace pelora {

struct LiveTsStreamBridgeTimings {
    // Longest wait in waitForReady().
    std::chrono::milliseconds readyWait{20000};
};

// The receiving end of the MPEG-TS stream FFmpeg pushes over loopback TCP. Accepts one
// ingest connection, keeps the head of the stream for receivers that join late or
// reconnect, and fans every chunk out to the HTTP clients. Ingest is paused while nobody
// reads, so FFmpeg is slowed down by TCP back-pressure instead of filling memory.
//
// The owner must call close(): until then the bridge keeps itself alive to accept.
class LiveTsStreamBridge : public LiveStreamSource,
                           public std::enable_shared_from_this<LiveTsStreamBridge> {
  public:
    static constexpr int64_t kHeadLimit = 4 * 1024 * 1024;
    static constexpr int64_t kReadyThreshold = 16384;
    static constexpr size_t kIngestReadSize = 128 * 1024;

    // Binds the ingest socket to 127.0.0.1 on a port the system chooses and starts
    // accepting. Raises SocketError when it cannot bind. clientQueueLimit caps what one
    // paused client may have waiting; past it that client's stream ends.
    static Task<std::shared_ptr<LiveTsStreamBridge>> create(
        LiveTsStreamBridgeTimings timings = {},
        size_t clientQueueLimit = ChunkStream::kDefaultQueueLimit);

    // "tcp://127.0.0.1:" + port, the output address for FFmpeg.
    std::string ingestUrl() const;
    int ingestPort() const { return port_; }

    // True once 16384 bytes have arrived, or at the end of ingest when anything arrived;
    // after the wait limit, whether any byte arrived. False for a closed bridge.
    Task<bool> waitForReady();

    std::shared_ptr<ChunkStream> openClientStream() override;
    bool isClosed() const override { return _closed; }

    // Releases the sockets and ends every client stream. Idempotent.
    Task<void> close();

    int64_t totalBytes() const { return _totalBytes; }
    int64_t headBytes() const { return _headBytes; }
    bool isIngestPaused() const { return _ingestSubscription && _ingestSubscription->isPaused(); }
    size_t clientCount() const { return _clients.size(); }

    LiveTsStreamBridge(GObjectPtr<GSocketListener> listener, int port,
                       LiveTsStreamBridgeTimings timings, size_t clientQueueLimit);

  private:
    struct ClientSink {
        std::shared_ptr<ChunkStream> controller;
        bool paused = false;
    };

    Task<void> _startListening();
    void acceptIngest(GObjectPtr<GSocketConnection> connection);
    void _onIngestData(const ByteChunk& chunk);
    void _updateIngestFlowControl();
    void _finishIngest();
    void removeClient(const std::shared_ptr<ClientSink>& sink);

    GObjectPtr<GSocketListener> _ingestServer;
    GObjectPtr<GSocketConnection> _ingestSocket;
    std::shared_ptr<PausableStreamReader> _ingestSubscription;
    std::vector<ByteChunk> _headChunks;
    int64_t _headBytes = 0;
    int64_t _totalBytes = 0;
    bool _ingestFinished = false;
    bool _closed = false;
    Completer<bool> _ready;
    std::vector<std::shared_ptr<ClientSink>> _clients;

    int port_;
    LiveTsStreamBridgeTimings timings_;
    size_t clientQueueLimit_;
    Cancellable acceptCancellable_;
    Completer<void> acceptLoopDone_;
};

}  // namespace pelora
