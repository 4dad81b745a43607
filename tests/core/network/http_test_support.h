/*
 * Gives the network tests a client side that runs on the main loop, so each exchange is a
 * coroutine rather than a blocking call. httpRequest() sends through a libsoup session and gathers
 * status, headers and body into an HttpReply, whose lookups ignore ASCII case. LoopbackConnection
 * holds one socket for requests written by hand and for feeding a live stream; its writes, reads
 * and close share that socket, and cancelWrites() affects writes alone. Errors from GIO finish
 * calls become exceptions through throwIfGError(), which readToEnd() then takes as the end of the
 * data.
 */
#pragma once

// Loopback HTTP and TCP helpers for the network tests: a libsoup client, raw sockets for
// what a well-behaved client never does, and a tiny writer that plays FFmpeg's part.

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/async/gerror_translation.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/async/main_loop.h"
#include "core/async/task.h"
#include "core/utils/ascii_case.h"

namespace pelora::testing {

struct HttpReply {
    guint status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const {
        // Returns the first match in stored order, so a header sent twice shows one value here;
        // headerCount() tells such replies apart.
        for (const auto& [key, value] : headers) {
            if (equalsIgnoringAsciiCase(key, name)) {
                return value;
            }
        }
        return std::nullopt;
    }
    int headerCount(const std::string& name) const {
        int count = 0;
        for (const auto& entry : headers) {
            count += equalsIgnoringAsciiCase(entry.first, name) ? 1 : 0;
        }
        return count;
    }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Without a proxy resolver: nothing but loopback is ever asked.
inline GObjectPtr<SoupSession> newSession() {
    return GObjectPtr<SoupSession>::adopt(
        soup_session_new_with_options("proxy-resolver", nullptr, nullptr));
}

// Sends one request and reads the whole body (up to maxBody bytes).
inline Task<HttpReply> httpRequest(SoupSession* session, std::string method, std::string url,
                                   HeaderList headers = {}, size_t maxBody = 64 << 20) {
    // libsoup gives back null for a URL it cannot parse, which becomes an exception before
    // anything is sent.
    auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new(method.c_str(), url.c_str()));
    if (!message) {
        throw std::invalid_argument("URL refusée : " + url);
    }
    SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(message.get());
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(requestHeaders, name.c_str(), value.c_str());
    }
    // The lambda captures by reference, which holds because message lives in the coroutine frame
    // across the suspension. The session is a borrowed pointer: the caller must keep it alive
    // until the task ends.
    auto sent = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        soup_session_send_async(session, message.get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    // One error slot serves the send and the reads. throwIfGError() leaves the coroutine on
    // failure, so the slot is still null at the next call, as GLib requires.
    GError* error = nullptr;
    auto stream =
        GObjectPtr<GInputStream>::adopt(soup_session_send_finish(session, sent.get(), &error));
    throwIfGError(error, ErrorContext::network);

    HttpReply reply;
    reply.status = soup_message_get_status(message.get());
    soup_message_headers_foreach(
        soup_message_get_response_headers(message.get()),
        [](const char* name, const char* value, gpointer out) {
            static_cast<HttpReply*>(out)->headers.emplace_back(name, value);
        },
        &reply);
    // The size is tested before a read, not after, so the body can pass maxBody by almost one
    // read: with maxBody 1, a first block of 256 KiB is kept whole. Reaching the limit ends the
    // loop without an error.
    while (reply.body.size() < maxBody) {
        auto read = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(stream.get(), 256 * 1024, G_PRIORITY_DEFAULT, nullptr,
                                            cb, data);
        });
        GBytes* bytes = g_input_stream_read_bytes_finish(stream.get(), read.get(), &error);
        throwIfGError(error, ErrorContext::network);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (size > 0) {
            reply.body.append(data, size);
        }
        // The finish call hands over a reference; it is dropped only after append() has copied the
        // bytes that data points into.
        g_bytes_unref(bytes);
        if (size == 0) {
            break;
        }
    }
    co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_input_stream_close_async(stream.get(), G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    co_return reply;
}

// A plain TCP connection to 127.0.0.1: raw requests, partial reads, abrupt closes, and
// the ingest side of the live bridge.
class LoopbackConnection {
  public:
    static Task<LoopbackConnection> open(int port) {
        auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
        g_socket_client_set_enable_proxy(client.get(), FALSE);
        auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_socket_client_connect_to_host_async(client.get(), "127.0.0.1",
                                                  static_cast<guint16>(port), nullptr, cb, data);
        });
        GError* error = nullptr;
        auto connection = GObjectPtr<GSocketConnection>::adopt(
            g_socket_client_connect_to_host_finish(client.get(), result.get(), &error));
        throwIfGError(error, ErrorContext::network);
        co_return LoopbackConnection(std::move(connection));
    }

    // Writes everything; raises on failure, CancelledError after cancelWrites().
    Task<void> write(std::string data) {
        // Holds a reference to the socket while the write is suspended. data is taken by value for
        // a like reason: GIO does not copy the buffer, so it must live in the coroutine frame
        // until the finish call.
        GObjectPtr<GSocketConnection> keep = connection_;
        // cancelWrites() fires this token. Reads pass no cancellable and carry on; nothing here
        // resets the token, so later writes on this connection fail too.
        Cancellable cancellable = writeCancellable_;
        auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer user) {
            g_output_stream_write_all_async(output(), data.data(), data.size(), G_PRIORITY_DEFAULT,
                                            cancellable.get(), cb, user);
        });
        GError* error = nullptr;
        g_output_stream_write_all_finish(output(), result.get(), nullptr, &error);
        throwIfGError(error, ErrorContext::network);
    }

    // Up to max bytes; "" at the end of the stream.
    Task<std::string> readSome(size_t max = 64 * 1024) {
        GObjectPtr<GSocketConnection> keep = connection_;
        auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer user) {
            g_input_stream_read_bytes_async(input(), max, G_PRIORITY_DEFAULT, nullptr, cb, user);
        });
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(input(), result.get(), &error);
        throwIfGError(error, ErrorContext::network);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // g_bytes_get_data() may return null for an empty block, and a std::string must not be
        // built from null. Both cases end as the empty string that marks the end of the stream.
        std::string text(data == nullptr ? "" : std::string(data, size));
        g_bytes_unref(bytes);
        co_return text;
    }

    // Everything until the peer closes (or a read fails).
    Task<std::string> readToEnd() {
        std::string all;
        // A reset or other failed read counts as the end. The bytes gathered before it are still
        // returned, so callers cannot tell an orderly close from a cut.
        try {
            while (true) {
                std::string piece = co_await readSome();
                if (piece.empty()) {
                    break;
                }
                all += piece;
            }
        } catch (const std::exception&) {
        }
        co_return all;
    }

    void cancelWrites() { writeCancellable_.cancel(); }
    void close() {
        if (connection_) {
            // The close is synchronous and its errors are ignored, since the peer may already be
            // gone.
            g_io_stream_close(G_IO_STREAM(connection_.get()), nullptr, nullptr);
        }
    }

  private:
    explicit LoopbackConnection(GObjectPtr<GSocketConnection> connection)
        : connection_(std::move(connection)) {}
    GInputStream* input() const {
        return g_io_stream_get_input_stream(G_IO_STREAM(connection_.get()));
    }
    GOutputStream* output() const {
        return g_io_stream_get_output_stream(G_IO_STREAM(connection_.get()));
    }

    GObjectPtr<GSocketConnection> connection_;
    Cancellable writeCancellable_;
};

}  // namespace pelora::testing
