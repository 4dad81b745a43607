#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/async/task.h"

namespace pelora {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    // Sent with its Content-Type when present.
    std::optional<std::string> body;
    std::string contentType;
    // Covers connecting, the headers and the whole body.
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // Abandons the request early (CancelledError) when cancelled by the caller.
    std::optional<Cancellable> cancellable;
    // False: a redirection is the response, not followed (its status is not 2xx), so
    // that the request reaches no other host than the URL's.
    bool followRedirects = true;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;

    bool isSuccess() const { return status >= 200 && status <= 299; }
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// An HTTP client for talking to receivers: every request has its own time limit and
// the response body is capped, so a slow or hostile device can neither hang a caller
// nor exhaust memory. Failures raise TimeoutError, SocketError, TlsError,
// HttpProtocolError (a malformed exchange), FormatError (a body over the cap) or
// CancelledError; any HTTP status is a response, not a failure.
class HttpClient {
  public:
    struct Options {
        std::size_t maxBodyBytes = 1024 * 1024;
        std::string userAgent = "Pelora";
    };

    HttpClient();
    explicit HttpClient(Options options);

    Task<HttpResponse> send(HttpRequest request) const;
    Task<HttpResponse> get(std::string url, std::chrono::milliseconds timeout) const;

    const Options& options() const { return options_; }

  private:
    Options options_;
    GObjectPtr<SoupSession> session_;
};

}  // namespace pelora
