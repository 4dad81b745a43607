#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/async/completer.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/async/task.h"

namespace pelora {

// One TLS connection to a Cast device. Cast devices present self-signed certificates
// that no public authority signs, so every certificate is accepted: the channel relies
// on the local network, not on the certificate, to reach the right device.
// Reads run continuously once started; writes are queued and written in order.
class CastTlsConnection : public std::enable_shared_from_this<CastTlsConnection> {
  public:
    using ChunkHandler = std::function<void(std::string_view chunk)>;
    using EndHandler = std::function<void()>;

    // Connects and completes the TLS handshake. Raises SocketError or TlsError, or
    // CancelledError when the cancellable is cancelled first.
    static Task<std::shared_ptr<CastTlsConnection>> open(std::string host, int port,
                                                         Cancellable cancellable);

    explicit CastTlsConnection(GObjectPtr<GSocketConnection> stream);
    ~CastTlsConnection();
    CastTlsConnection(const CastTlsConnection&) = delete;
    CastTlsConnection& operator=(const CastTlsConnection&) = delete;

    // Delivers every received chunk; onEnd runs once when the peer closes the connection
    // or a read fails, never after close() or abandon().
    void startReading(ChunkHandler onChunk, EndHandler onEnd);
    // Queues bytes behind the ones already queued. Dropped once closing has begun.
    void write(std::string bytes);
    // Stops reading, writes what is queued (for at most flushLimit), then closes the
    // stream. Never raises; later calls wait for the same close.
    Task<void> close(std::chrono::milliseconds flushLimit);
    // Stops reading and writing at once, without waiting; the stream closes when the
    // pending operations have unwound.
    void abandon();

  private:
    static Task<void> readLoop(std::shared_ptr<CastTlsConnection> self);
    static Task<void> flush(std::shared_ptr<CastTlsConnection> self);

    GObjectPtr<GSocketConnection> stream_;
    Cancellable readCancellable_;
    Cancellable writeCancellable_;
    ChunkHandler onChunk_;
    EndHandler onEnd_;
    std::string outgoing_;
    bool reading_ = false;
    bool writing_ = false;
    bool closing_ = false;
    Completer<void> readerStopped_;
    Completer<void> writerIdle_;
    Completer<void> closed_;
};

}  // namespace pelora
