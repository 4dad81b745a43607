/*
 * Wraps a GIO TLS socket in coroutines. open connects, startReading launches readLoop, write feeds
 * flush, and close or abandon ends both loops. reading_ and writing_ tell whether a loop runs,
 * while readerStopped_ and writerIdle_ let close wait for it. closing_ is never set back, so an
 * object serves one connection only. Each loop holds a shared pointer to the object, which
 * therefore outlives its pending I/O; the flags are plain fields without a lock, so calls belong
 * on the loop's thread.
 */
#include "features/cast_protocols/data/google_cast/cast_tls_connection.h"

#include <utility>

#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "core/async/timer.h"
#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("CastTlsConnection");
constexpr gsize kReadSize = 16 * 1024;

gboolean acceptAnyCertificate(GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags, gpointer) {
    return TRUE;
}

void onClientEvent(GSocketClient*, GSocketClientEvent event, GSocketConnectable*,
                   GIOStream* connection, gpointer) {
    // GIO emits this event just before the handshake, with the TLS connection as the stream, so
    // settings made here apply to that handshake.
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING) {
        // No certificate is checked, so the system's trust store need not be loaded.
        g_tls_connection_set_database(G_TLS_CONNECTION(connection), nullptr);
        g_signal_connect(connection, "accept-certificate", G_CALLBACK(acceptAnyCertificate),
                         nullptr);
    }
}

}  // namespace

Task<std::shared_ptr<CastTlsConnection>> CastTlsConnection::open(std::string host, int port,
                                                                 Cancellable cancellable) {
    // The port is narrowed to 16 bits below; without this test 73545 would silently become 8009.
    if (port <= 0 || port > 65535) {
        throw SocketError("Port invalide : " + std::to_string(port));
    }
    auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
    g_socket_client_set_tls(client.get(), TRUE);
    // A device on the local network is never reached through a proxy.
    g_socket_client_set_enable_proxy(client.get(), FALSE);
    g_signal_connect(client.get(), "event", G_CALLBACK(onClientEvent), nullptr);
    auto address = GObjectPtr<GSocketConnectable>::adopt(
        g_network_address_new(host.c_str(), static_cast<guint16>(port)));
    // Capturing by reference works because client, address and cancellable live in the coroutine
    // frame, which stays until the callback resumes it.
    auto result = co_await gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        g_socket_client_connect_async(client.get(), address.get(), cancellable.get(), callback,
                                      data);
    });
    GError* error = nullptr;
    GSocketConnection* stream = g_socket_client_connect_finish(client.get(), result.get(), &error);
    // On failure stream is null; throwing here keeps it from being wrapped in a connection.
    throwIfGError(error, ErrorContext::network);
    co_return std::make_shared<CastTlsConnection>(GObjectPtr<GSocketConnection>::adopt(stream));
}

CastTlsConnection::CastTlsConnection(GObjectPtr<GSocketConnection> stream)
    : stream_(std::move(stream)) {}

CastTlsConnection::~CastTlsConnection() = default;

void CastTlsConnection::startReading(ChunkHandler onChunk, EndHandler onEnd) {
    // One read loop at most, and none once closing has begun.
    if (reading_ || closing_) {
        return;
    }
    onChunk_ = std::move(onChunk);
    onEnd_ = std::move(onEnd);
    reading_ = true;
    readLoop(shared_from_this()).detach();
}

void CastTlsConnection::write(std::string bytes) {
    if (closing_ || bytes.empty()) {
        return;
    }
    // Appended even while a flush is running: its loop picks the bytes up after the current write,
    // so they leave in the order they were given.
    outgoing_ += bytes;
    if (!writing_) {
        writing_ = true;
        // The completer of an earlier burst is already completed, and close() would not wait on
        // it, so each burst gets a new one.
        writerIdle_ = Completer<void>();
        flush(shared_from_this()).detach();
    }
}

Task<void> CastTlsConnection::close(std::chrono::milliseconds flushLimit) {
    auto self = shared_from_this();
    // A second caller waits for the first close to finish. After abandon() closed_ is already
    // complete and the wait ends at once.
    if (closing_) {
        co_await closed_.wait();
        co_return;
    }
    // Set first, so write() takes no more bytes and the running flush can drain the queue.
    closing_ = true;
    onChunk_ = nullptr;
    onEnd_ = nullptr;
    // Only reading is cut off; queued bytes keep going out until the guard fires.
    readCancellable_.cancel();
    // A device that stops reading must not hold the close up for ever.
    Timer guard =
        Timer::oneShot(flushLimit, [cancellable = writeCancellable_] { cancellable.cancel(); });
    // Waited on only while a flush runs, as an idle writer has nothing that would complete it.
    if (writing_) {
        co_await writerIdle_.wait();
    }
    // GIO does not close a stream that has an operation pending, so both loops must be over first.
    if (reading_) {
        co_await readerStopped_.wait();
    }
    // Uses the cancellable the guard holds, so one limit covers flush and close: of 2 s, a flush
    // of 1.5 s leaves 0.5 s here.
    auto result = co_await gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        g_io_stream_close_async(G_IO_STREAM(stream_.get()), G_PRIORITY_DEFAULT,
                                writeCancellable_.get(), callback, data);
    });
    GError* error = nullptr;
    // A failed close is dropped, as closed_ has to complete either way for the callers waiting on
    // it.
    if (!g_io_stream_close_finish(G_IO_STREAM(stream_.get()), result.get(), &error)) {
        g_error_free(error);
    }
    closed_.complete();
}

// The variant of close() that does not wait: queued bytes are discarded, pending operations are
// cancelled, and the loops end by themselves and release their hold on the object.
void CastTlsConnection::abandon() {
    closing_ = true;
    onChunk_ = nullptr;
    onEnd_ = nullptr;
    outgoing_.clear();
    readCancellable_.cancel();
    writeCancellable_.cancel();
    closed_.complete();
}

Task<void> CastTlsConnection::readLoop(std::shared_ptr<CastTlsConnection> self) {
    GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(self->stream_.get()));
    while (!self->closing_) {
        auto result = co_await gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            g_input_stream_read_bytes_async(input, kReadSize, G_PRIORITY_DEFAULT,
                                            self->readCancellable_.get(), callback, data);
        });
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(input, result.get(), &error);
        // Cancellation by close() or abandon() arrives here as an error too, so it ends the loop
        // without a log entry.
        if (error != nullptr) {
            g_error_free(error);
            break;
        }
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // Copied so that the GBytes can be released before a handler runs.
        const std::string chunk(data != nullptr ? data : "", size);
        g_bytes_unref(bytes);
        // A read of zero bytes is the end of the stream.
        if (size == 0) {
            break;
        }
        // The close may have begun while this read was completing; the handlers are already gone
        // then.
        if (self->closing_) {
            break;
        }
        // A copy: the handler may close this connection and so drop its own function.
        ChunkHandler onChunk = self->onChunk_;
        try {
            if (onChunk) {
                onChunk(chunk);
            }
        } catch (...) {
            // An exception from the handler loses that chunk only; reading goes on.
            kLogger.error("Données CASTV2 non traitées", std::current_exception());
        }
    }
    // Done before onEnd runs, because that handler may call close(), which then has no reader left
    // to wait for.
    self->reading_ = false;
    self->readerStopped_.complete();
    // onEnd reports only an end the owner did not ask for. Both handlers are removed first, which
    // also frees whatever they captured.
    if (!self->closing_) {
        EndHandler onEnd = std::exchange(self->onEnd_, nullptr);
        self->onChunk_ = nullptr;
        if (onEnd) {
            onEnd();
        }
    }
}

Task<void> CastTlsConnection::flush(std::shared_ptr<CastTlsConnection> self) {
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(self->stream_.get()));
    while (!self->outgoing_.empty()) {
        // GIO does not copy the buffer, so the bytes move into the coroutine frame and stay
        // unchanged there while write() refills outgoing_.
        const std::string pending = std::exchange(self->outgoing_, {});
        auto result = co_await gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            g_output_stream_write_all_async(output, pending.data(), pending.size(),
                                            G_PRIORITY_DEFAULT, self->writeCancellable_.get(),
                                            callback, data);
        });
        GError* error = nullptr;
        gsize written = 0;
        if (!g_output_stream_write_all_finish(output, result.get(), &written, &error)) {
            kLogger.warning(std::string("Écriture CASTV2 échouée : ") + error->message);
            g_error_free(error);
            // Part of the data may have gone out, so the bytes queued behind it could no longer be
            // read as whole frames.
            self->outgoing_.clear();
            break;
        }
    }
    // No suspension lies between finding the queue empty and this line, so a later write() sees
    // writing_ false and starts a new flush; no bytes are left stranded.
    self->writing_ = false;
    self->writerIdle_.complete();
}

}  // namespace pelora
