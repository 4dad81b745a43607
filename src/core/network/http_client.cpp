/*
 * Performs one HTTP exchange per send() over a shared libsoup session: it validates the URL,
 * builds the message, sends it, then copies status, headers and body into an HttpResponse. A
 * RequestGuard lives across all the asynchronous steps and gives them one cancellable, which
 * either the time limit or the caller can trigger. GIO errors go through its check(), which turns
 * them into exceptions and tells a timeout from a cancellation.
 */
#include "core/network/http_client.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "core/async/timer.h"
#include "core/utils/ascii_case.h"

namespace pelora {
namespace {

constexpr gsize kReadChunk = 64 * 1024;

// Cancels the request when its time limit passes or when the caller's cancellable is
// cancelled, and remembers which of the two happened.
class RequestGuard {
  public:
    // The timer and the caller's cancellable both end in own_, the one GIO sees. If the caller's
    // is already cancelled, g_cancellable_connect() runs the callback at once and returns 0, so
    // handler_ stays 0 and there is nothing to disconnect.
    RequestGuard(std::chrono::milliseconds limit, const std::optional<Cancellable>& outer)
        : outer_(outer) {
        timer_ = Timer::oneShot(limit, [this] {
            // Set before cancelling, so that whatever the cancellation triggers already finds the
            // reason recorded.
            timedOut_ = true;
            own_.cancel();
        });
        if (outer_) {
            handler_ =
                g_cancellable_connect(outer_->get(), G_CALLBACK(+[](GCancellable*, gpointer own) {
                                          g_cancellable_cancel(static_cast<GCancellable*>(own));
                                      }),
                                      own_.get(), nullptr);
        }
    }
    // The caller's cancellable can outlive this request, and its callback holds a bare pointer to
    // own_, so it must be disconnected before own_ goes.
    ~RequestGuard() {
        if (outer_ && handler_ != 0) {
            g_cancellable_disconnect(outer_->get(), handler_);
        }
    }
    RequestGuard(const RequestGuard&) = delete;
    RequestGuard& operator=(const RequestGuard&) = delete;

    GCancellable* cancellable() const { return own_.get(); }
    // Makes libsoup drop the connection of a response we stop reading.
    void abort() const { own_.cancel(); }

    // Raises the failure of a GIO call, as a timeout when our timer caused it.
    void check(GError* error, const std::string& url) const {
        if (error == nullptr) {
            return;
        }
        // Takes ownership of the error. Both conditions matter: a refused connection reported
        // after the timer fired keeps its own meaning, and a cancellation without timedOut_ came
        // from the caller.
        if (timedOut_ && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            throw TimeoutError("Délai dépassé pour " + url);
        }
        throwIfGError(error, ErrorContext::network);
    }

  private:
    Cancellable own_;
    std::optional<Cancellable> outer_;
    Timer timer_;
    gulong handler_ = 0;
    bool timedOut_ = false;
};

// libsoup refuses any other URL with a critical warning, an abort where criticals are
// fatal.
bool isHttpUrlWithHost(GUri* uri) {
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    return scheme != nullptr &&
           (std::string_view(scheme) == "http" || std::string_view(scheme) == "https") &&
           host != nullptr && *host != '\0';
}

}  // namespace

// Returns a copy of the first match; a repeated header's later values are reachable through
// headers alone.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringAsciiCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

HttpClient::HttpClient() : HttpClient(Options{}) {}

HttpClient::HttpClient(Options options)
    : options_(std::move(options)),
      // No session-wide user agent: libsoup would let it replace a request's own. No proxy
      // either: receivers are on the local network, which a proxy does not reach (looking
      // the system's proxy settings up also costs a cast several milliseconds).
      session_(GObjectPtr<SoupSession>::adopt(
          soup_session_new_with_options("proxy-resolver", nullptr, nullptr))) {}

// Everything but the URL and time limit keeps HttpRequest's defaults, so redirects are followed
// and no body is sent.
Task<HttpResponse> HttpClient::get(std::string url, std::chrono::milliseconds timeout) const {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = timeout;
    co_return co_await send(std::move(request));
}

Task<HttpResponse> HttpClient::send(HttpRequest request) const {
    // Copies, so that the request survives this client being destroyed meanwhile.
    const GObjectPtr<SoupSession> session = session_;
    const std::size_t maxBody = options_.maxBodyBytes;

    GUri* uri =
        g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (uri == nullptr || !isHttpUrlWithHost(uri)) {
        if (uri != nullptr) {
            g_uri_unref(uri);
        }
        throw HttpProtocolError("URL invalide : " + request.url);
    }
    auto message =
        GObjectPtr<SoupMessage>::adopt(soup_message_new_from_uri(request.method.c_str(), uri));
    // The message keeps what it needs of the URI, so our reference can go before the result is
    // tested.
    g_uri_unref(uri);
    if (!message) {
        throw HttpProtocolError("Requête impossible vers " + request.url);
    }
    if (!request.followRedirects) {
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    }
    SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(message.get());
    // The default goes in first, so a User-Agent among the request's headers replaces it. As each
    // header replaces the previous one, a name listed twice keeps its last value.
    soup_message_headers_replace(requestHeaders, "User-Agent", options_.userAgent.c_str());
    for (const auto& [name, value] : request.headers) {
        soup_message_headers_replace(requestHeaders, name.c_str(), value.c_str());
    }
    if (request.body) {
        // g_bytes_new() copies the text and the message takes its own reference, so ours is
        // released right after.
        GBytes* bytes = g_bytes_new(request.body->data(), request.body->size());
        soup_message_set_request_body_from_bytes(
            message.get(), request.contentType.empty() ? nullptr : request.contentType.c_str(),
            bytes);
        g_bytes_unref(bytes);
    }

    // One guard spans the send and every read, so the limit is a total: with 10 seconds, headers
    // that arrive after 4 leave 6 for the body.
    RequestGuard guard(request.timeout, request.cancellable);
    GError* error = nullptr;

    auto sent = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT,
                                guard.cancellable(), cb, data);
    });
    auto stream = GObjectPtr<GInputStream>::adopt(
        soup_session_send_finish(session.get(), sent.get(), &error));
    // Must come before the message or stream is used: after a failed send there is no stream to
    // read from.
    guard.check(error, request.url);

    HttpResponse response;
    response.status = static_cast<int>(soup_message_get_status(message.get()));
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message.get()));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        // The iterator's strings belong to the message, so they are copied. Repeated names stay
        // separate entries, in order.
        response.headers.emplace_back(name, value);
    }

    while (true) {
        auto read = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(stream.get(), kReadChunk, G_PRIORITY_DEFAULT,
                                            guard.cancellable(), cb, data);
        });
        GBytes* chunk = g_input_stream_read_bytes_finish(stream.get(), read.get(), &error);
        // On failure the chunk is null, so the error has to be raised before its data is looked
        // at.
        guard.check(error, request.url);
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
        if (size == 0) {
            g_bytes_unref(chunk);
            break;
        }
        // Tested before appending, so the body never exceeds the cap. With the default of 1048576
        // bytes, 1000000 received plus a chunk of 50000 makes 1050000 and fails, while a body of
        // exactly 1048576 passes.
        if (response.body.size() + size > maxBody) {
            g_bytes_unref(chunk);
            guard.abort();
            throw FormatError("Réponse de " + request.url + " au-delà de " +
                              std::to_string(maxBody) + " octets");
        }
        response.body.append(bytes, size);
        g_bytes_unref(chunk);
    }
    co_return response;
}

}  // namespace pelora
