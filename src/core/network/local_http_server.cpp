/*
 * Serves media files, HLS sessions, live streams and subtitles to renderers on the local network.
 * The register methods store an entry under an id and return its URL; a request for that URL
 * passes from onConnection() through libsoup to _handleRequest() and route(), which finds the
 * entry by the decoded id. Small replies are set at once, while files, live streams and awaited
 * segments pause the message and are finished by a streamer, a relay or a coroutine. routeKeyOf()
 * turns a URL back into the "route/id" key shared by request counts and captions. _server is set
 * only while serving, and other methods test it to learn whether the server runs.
 */
#include "core/network/local_http_server.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <tuple>

#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "core/constants/mime_types.h"
#include "core/network/file_response_streamer.h"
#include "core/network/live_response_relay.h"
#include "core/network/renderer_quirks.h"
#include "core/network/server_connection_socket.h"
#include "core/network/server_message_watch.h"
#include "core/storage/file_tree.h"
#include "core/utils/app_logger.h"
#include "core/utils/ascii_whitespace.h"
#include "core/utils/descriptor_limit.h"
#include "core/utils/file_extension.h"
#include "core/utils/glib_string.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("LocalHttpServer");

// In DLNA's OP field the second digit declares byte-range seeking: 01 for files, where
// _serveFileWithRange() honours Range, and 00 for live streams, where no range is read.
constexpr const char* kFileContentFeatures =
    "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";
constexpr const char* kLiveContentFeatures =
    "DLNA.ORG_OP=00;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=01700000000000000000000000000000";

std::optional<int64_t> parseInteger(std::string_view text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits 64 bits, so "12x" and "+5" are refused. A minus
    // sign is accepted, which is why callers check the lower bound themselves.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The percent-decoded segments of a request path, as a URI library splits them: the
// leading "/" opens the first segment, so "/health/" has two. Nothing when an escape is
// malformed.
std::optional<std::vector<std::string>> decodedSegments(std::string_view path) {
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    std::vector<std::string> segments;
    if (path.empty()) {
        return segments;
    }
    size_t start = 0;
    while (true) {
        // Splitting comes before decoding, so an encoded slash stays inside its segment:
        // "/media/a%2Fb/x" gives "media", "a/b" and "x". The path "/" gives no segment at all.
        const size_t slash = path.find('/', start);
        const std::string raw(path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        GBytes* bytes = g_uri_unescape_bytes(raw.c_str(), -1, nullptr, nullptr);
        if (bytes == nullptr) {
            return std::nullopt;
        }
        gsize length = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &length));
        // GLib may return null data for zero bytes, which must not reach the string constructor.
        // The explicit length keeps a decoded NUL, which isBareFileName() can then refuse.
        segments.emplace_back(data == nullptr ? "" : std::string(data, length));
        g_bytes_unref(bytes);
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return segments;
}

std::string escapeSegment(const std::string& text) {
    // With no reserved characters allowed and UTF-8 escaped too, an id fills exactly one path
    // segment: "a b/c" becomes "a%20b%2Fc", which decodedSegments() turns back into the same id.
    return takeGlibString(g_uri_escape_string(text.c_str(), nullptr, FALSE));
}

// The file's own extension, lower-cased, with its dot; "" when it has none.
std::string mediaExtension(const std::string& path) {
    const std::string extension = lowerCaseExtension(path);
    return extension.empty() ? extension : "." + escapeSegment(extension.substr(1));
}

// A name that stays inside its directory: no separator (an encoded "/" included), no NUL.
bool isBareFileName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void applyCommonHeaders(SoupMessageHeaders* headers) {
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    soup_message_headers_replace(headers, "Access-Control-Allow-Headers",
                                 "Origin, Content-Type, Accept, Range");
    soup_message_headers_replace(headers, "Access-Control-Expose-Headers",
                                 "Content-Length, Content-Range, Accept-Ranges");
    soup_message_headers_replace(headers, "Server", "Pelora/1.0");
    // Connections handed to libsoup one by one are closed after each reply; say so, so
    // that clients never send a second request on them.
    soup_message_headers_replace(headers, "Connection", "close");
}

// A listening socket on 0.0.0.0:port (0: the system chooses) and the port actually
// bound; no socket, with the error set, on failure.
std::pair<GObjectPtr<GSocket>, int> listenOnAllIpv4(int port, int backlog, GError** error) {
    // The port must lie between 0 and 65535, as the cast below keeps just the low 16 bits.
    auto socket = GObjectPtr<GSocket>::adopt(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error));
    if (!socket) {
        return {};
    }
    auto any = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_any(G_SOCKET_FAMILY_IPV4));
    auto address = GObjectPtr<GSocketAddress>::adopt(
        g_inet_socket_address_new(any.get(), static_cast<guint16>(port)));
    // The backlog takes effect when listening starts, so it has to be set before
    // g_socket_listen().
    g_socket_set_listen_backlog(socket.get(), backlog);
    // TRUE allows address reuse, so a restarted server can bind its former port while old
    // connections are still in TIME_WAIT.
    if (!g_socket_bind(socket.get(), address.get(), TRUE, error) ||
        !g_socket_listen(socket.get(), error)) {
        return {};
    }
    // Port 0 is replaced by a real number only at bind time, so the port is read back from the
    // socket.
    auto bound = GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket.get(), error));
    if (!bound) {
        return {};
    }
    return {std::move(socket), g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()))};
}

LocalServerStatus failedStatus(const std::string& error) {
    return LocalServerStatus{.isRunning = false, .host = {}, .port = {}, .error = error};
}

}  // namespace

LocalHttpServer::LocalHttpServer(std::shared_ptr<LocalIpResolver> resolver,
                                 LocalHttpServerOptions options)
    : _resolver(resolver ? std::move(resolver) : std::make_shared<LocalIpResolver>()),
      options_(options),
      guard_(options.connectionLimits),
      fileResources_{
          .budget = std::make_shared<ResponseBufferBudget>(options.bufferLimits),
          .park = std::make_shared<StalledResponsePark>(options.connectionLimits.parkStalledAfter,
                                                        options.connectionLimits.idleTimeout)} {}

LocalHttpServer::~LocalHttpServer() {
    shutDown();
}

// Can be called repeatedly, from stop() and again from the destructor. The exchange empties
// _server before libsoup is told to disconnect, so anything that runs meanwhile already sees a
// stopped server. Registered entries are kept and are served again after the next start().
void LocalHttpServer::shutDown() {
    acceptor_.reset();
    if (auto server = std::exchange(_server, {})) {
        soup_server_disconnect(server.get());
        soup_server_remove_handler(server.get(), nullptr);
    }
}

// Hands an accepted connection to the HTTP server. (libsoup's own listener leaks every
// accepted socket in this version; accepting here also tells us each request's socket.)
void LocalHttpServer::onConnection(GObjectPtr<GSocketConnection> connection) {
    auto local = GObjectPtr<GSocketAddress>::adopt(
        g_socket_connection_get_local_address(connection.get(), nullptr));
    auto remote = GObjectPtr<GSocketAddress>::adopt(
        g_socket_connection_get_remote_address(connection.get(), nullptr));
    // Both addresses are needed to hand the stream to libsoup. They can be missing when the peer
    // has already gone.
    if (!local || !remote || !_server) {
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
        return;
    }
    // A connection that guard_ refuses does not get as far as libsoup.
    if (!guard_.admit(connection.get())) {
        return;
    }
    // Recorded before the hand-over, because onRequestHeaders() looks the socket up as soon as the
    // first headers are in.
    recordConnectionSocket(remote.get(), g_socket_connection_get_socket(connection.get()));
    soup_server_accept_iostream(_server.get(), G_IO_STREAM(connection.get()), local.get(),
                                remote.get(), nullptr);
}

// Request bodies mean nothing here; without this libsoup would keep any size in memory.
void LocalHttpServer::onRequestHeaders(SoupServer*, SoupServerMessage* message, const char*,
                                       GHashTable*, gpointer self) {
    soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
    // Early handlers run after the headers and before the body, so guard_ learns here that this
    // socket has sent its request headers.
    static_cast<LocalHttpServer*>(self)->guard_.headersReceived(connectionSocketOf(message));
}

LocalServerLoad LocalHttpServer::load() const {
    return {.openConnections = guard_.openConnections(),
            .queuedBodyBytes = fileResources_.budget->heldBytes()};
}

Task<LocalServerStatus> LocalHttpServer::start() {
    // Keeps the server alive while the coroutine is suspended, even if the caller drops its
    // reference.
    auto self = shared_from_this();
    if (_server) {
        co_return LocalServerStatus{
            .isRunning = true, .host = _host, .port = listeningPort(), .error = {}};
    }
    // _server is set only after the address lookup in startServing(). A second start() in that
    // interval would bind another socket, so it waits for the result of the first. The completer
    // is copied because starting_ is reset before the result is delivered; copies share one state.
    if (starting_) {
        const Completer<LocalServerStatus> inProgress = *starting_;
        co_return co_await inProgress.wait();
    }
    Completer<LocalServerStatus> done;
    starting_ = done;
    const LocalServerStatus status = co_await startServing();
    // Reset before completing, so that a waiter that calls start() again at once after a failure
    // begins a new attempt.
    starting_.reset();
    done.complete(status);
    co_return status;
}

Task<LocalServerStatus> LocalHttpServer::startServing() {
    if (options_.raiseDescriptorLimit) {
        raiseDescriptorLimitToHardLimit();
    }
    // With raw paths libsoup leaves percent-escapes alone, and decodedSegments() can tell an
    // encoded slash from a separator.
    auto server = GObjectPtr<SoupServer>::adopt(soup_server_new("raw-paths", TRUE, nullptr));
    // Both handlers receive a plain pointer to this object and hold no reference, so the server
    // must be shut down before the object goes away; the destructor sees to that.
    soup_server_add_early_handler(server.get(), nullptr, &LocalHttpServer::onRequestHeaders, this,
                                  nullptr);
    soup_server_add_handler(server.get(), nullptr, &LocalHttpServer::onRequest, this, nullptr);

    const int backlog = options_.connectionLimits.listenBacklog;
    GError* error = nullptr;
    auto [listener, port] = listenOnAllIpv4(options_.preferredPort, backlog, &error);
    if (!listener) {
        bool portTaken = false;
        try {
            // The translated error is rethrown to sort it by type. A SocketError counts as an
            // unavailable port and leads to a second attempt with port 0; any other failure ends
            // the start.
            std::rethrow_exception(translateGError(error, ErrorContext::network));
        } catch (const SocketError&) {
            portTaken = true;
        } catch (...) {
        }
        // Copied because g_clear_error() frees the message together with the error.
        const std::string message = error->message;
        g_clear_error(&error);
        if (!portTaken) {
            kLogger.error("Démarrage du serveur HTTP impossible : " + message);
            co_return failedStatus(message);
        }
        kLogger.warning("Port " + std::to_string(options_.preferredPort) +
                        " indisponible, attribution d'un port libre.");
        std::tie(listener, port) = listenOnAllIpv4(0, backlog, &error);
        if (!listener) {
            const std::string fallbackMessage = error->message;
            g_clear_error(&error);
            kLogger.error("Démarrage du serveur HTTP impossible : " + fallbackMessage);
            co_return failedStatus(fallbackMessage);
        }
    }

    // The socket is already listening during this wait, so early clients queue in the system's
    // backlog until the acceptor exists.
    const std::optional<std::string> lanIp = co_await _resolver->resolveLanIp();
    // Without a LAN address the start still succeeds, but the URLs then name the loopback address,
    // which other devices cannot reach.
    _host = lanIp.value_or("127.0.0.1");
    // Must precede the acceptor: onConnection() closes whatever arrives while _server is empty.
    _server = std::move(server);
    acceptor_ = std::make_unique<ConnectionAcceptor>(
        std::move(listener),
        [this](GObjectPtr<GSocketConnection> connection) { onConnection(std::move(connection)); },
        options_.connectionLimits);
    port_ = port;
    kLogger.info("Serveur HTTP démarré sur http://" + *_host + ":" + std::to_string(port));
    co_return LocalServerStatus{.isRunning = true, .host = _host, .port = port, .error = {}};
}

Task<void> LocalHttpServer::stop() {
    if (_server) {
        shutDown();
        kLogger.info("Serveur HTTP arrêté");
    }
    co_return;
}

std::optional<int> LocalHttpServer::listeningPort() const {
    // port_ and _host keep their old values after a stop, so _server decides whether there is a
    // port to report. baseUrl() and urlFor() rely on this.
    return _server ? std::optional<int>(port_) : std::nullopt;
}

std::optional<std::string> LocalHttpServer::baseUrl() const {
    const std::optional<int> port = listeningPort();
    if (!port || !_host) {
        return std::nullopt;
    }
    return "http://" + *_host + ":" + std::to_string(*port);
}

std::optional<std::string> LocalHttpServer::urlFor(const std::string& path) const {
    const std::optional<int> port = listeningPort();
    if (!port || !_host) {
        return std::nullopt;
    }
    // On a machine with several network addresses, the one facing the chosen receiver is
    // preferred, with _host as the fallback. The path is appended as it stands, so it must begin
    // with "/" and be escaped already.
    const auto towardReceiver =
        receiverHost_ ? _resolver->localAddressToward(*receiverHost_) : std::nullopt;
    return "http://" + towardReceiver.value_or(*_host) + ":" + std::to_string(*port) + path;
}

std::optional<std::string> LocalHttpServer::registerMediaFile(const std::string& id,
                                                              const std::string& file) {
    // The entry is stored even when the server is stopped; only the returned URL is then missing.
    // Registering an id again clears its content type and request count, so setMediaContentType()
    // has to come after this call.
    _mediaFiles.set(id, file);
    mediaContentTypes_.erase(id);
    requestCounts_.erase("media/" + id);
    // For id "a b" and a file ending in ".MKV" the path is "/media/a%20b/video.mkv". route() looks
    // at the id alone, so the last segment serves just to show clients a file name.
    return urlFor("/media/" + escapeSegment(id) + "/video" + mediaExtension(file));
}

void LocalHttpServer::unregisterMediaFile(const std::string& id) {
    // The request count is left in place and can still be read through requestCount().
    _mediaFiles.erase(id);
    mediaContentTypes_.erase(id);
}

std::optional<std::string> LocalHttpServer::registerHlsSession(
    const std::string& id, const std::string& directory, std::shared_ptr<HlsSessionSource> source) {
    _hlsSessions.set(id, directory);
    // Without a source, requests are answered from the directory. An earlier source for the same
    // id must be erased, or _handleHlsRequest() would go on asking it.
    if (source) {
        hlsSources_.set(id, std::move(source));
    } else {
        hlsSources_.erase(id);
    }
    requestCounts_.erase("hls/" + id);
    return urlFor("/hls/" + escapeSegment(id) + "/index.m3u8");
}

void LocalHttpServer::unregisterHlsSession(const std::string& id) {
    _hlsSessions.erase(id);
    hlsSources_.erase(id);
}

std::optional<std::string> LocalHttpServer::registerLiveStream(
    const std::string& id, std::shared_ptr<LiveStreamSource> source) {
    _liveStreams.set(id, std::move(source));
    requestCounts_.erase("stream/" + id);
    // A content type set for an earlier stream under this id is dropped, so
    // setLiveStreamContentType() has to follow the registration.
    liveContentTypes_.erase(id);
    return urlFor("/stream/" + escapeSegment(id) + "/video.ts");
}

void LocalHttpServer::unregisterLiveStream(const std::string& id) {
    _liveStreams.erase(id);
    liveContentTypes_.erase(id);
}

std::optional<std::string> LocalHttpServer::registerWebVttSubtitle(const std::string& id,
                                                                   std::string text) {
    // WebVTT and SRT texts live in separate maps, so one id can have both; the extension in the
    // URL selects the map.
    _subtitles.set(id, std::move(text));
    return urlFor("/subtitles/" + escapeSegment(id) + ".vtt");
}

std::optional<std::string> LocalHttpServer::routeKeyOf(const std::string& url) {
    // The ENCODED flag keeps the path escaped, so the segments are split as in a request. A URL
    // with the path "/media/a%20b/video.mkv" gives the key "media/a b". The host is ignored, so
    // the key is the same whichever local address urlFor() chose.
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (uri == nullptr) {
        return std::nullopt;
    }
    // The segments are copies, which lets the GUri be released before they are used.
    const auto segments = decodedSegments(g_uri_get_path(uri));
    g_uri_unref(uri);
    if (!segments || segments->size() < 2) {
        return std::nullopt;
    }
    const std::string& route = segments->front();
    // Subtitle URLs have no key, so caption, content type and count calls ignore them.
    if (route != "media" && route != "hls" && route != "stream") {
        return std::nullopt;
    }
    return route + "/" + (*segments)[1];
}

std::optional<std::string> LocalHttpServer::registerSrtSubtitle(const std::string& id,
                                                                std::string text) {
    srtSubtitles_.set(id, std::move(text));
    return urlFor("/subtitles/" + escapeSegment(id) + ".srt");
}

void LocalHttpServer::setCaptionInfo(const std::string& mediaUrl, std::string captionUrl) {
    // Stored under the route key, so for an HLS session the caption applies to the playlist and to
    // each segment request. A URL without a key is ignored.
    if (const auto key = routeKeyOf(mediaUrl)) {
        captionUrls_[*key] = std::move(captionUrl);
    }
}

void LocalHttpServer::addCaptionInfo(SoupServerMessage* message,
                                     const std::string& routeKey) const {
    const auto caption = captionUrls_.find(routeKey);
    if (caption == captionUrls_.end()) {
        return;
    }
    SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
    RendererIdentity renderer;
    // User-Agent is passed separately and also remains in the full header list built below.
    if (const char* agent = soup_message_headers_get_one(request, "User-Agent")) {
        renderer.userAgent = agent;
    }
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, request);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        renderer.requestHeaders.emplace_back(name, value);
    }
    // Several rows can match. Each one that names a header adds it, and rows naming the same
    // header leave a single value because of the replace.
    for (const RendererQuirk* row : rendererQuirksFor(renderer)) {
        if (!row->captionUrlHeader.empty()) {
            // A string_view need not end in NUL, so a temporary string provides the C string; it
            // lives until the call returns.
            soup_message_headers_replace(soup_server_message_get_response_headers(message),
                                         std::string(row->captionUrlHeader).c_str(),
                                         caption->second.c_str());
        }
    }
}

void LocalHttpServer::setLiveStreamContentType(const std::string& url, std::string contentType) {
    const auto key = routeKeyOf(url);
    if (key && key->starts_with("stream/")) {
        // Drops the 7 characters of "stream/", leaving the decoded id that
        // _handleLiveStreamRequest() looks up.
        liveContentTypes_[key->substr(7)] = std::move(contentType);
    }
}

void LocalHttpServer::setMediaContentType(const std::string& url, std::string contentType) {
    const auto key = routeKeyOf(url);
    if (key && key->starts_with("media/")) {
        // Drops the 6 characters of "media/", leaving the decoded id that route() looks up.
        mediaContentTypes_[key->substr(6)] = std::move(contentType);
    }
}

uint64_t LocalHttpServer::requestCount(const std::string& url) const {
    // Counts GET and HEAD requests for a registered id, including those that end in an error. For
    // an HLS session, playlist and segments add to one number. Unknown URLs give 0.
    const auto key = routeKeyOf(url);
    const auto found = key ? requestCounts_.find(*key) : requestCounts_.end();
    return found == requestCounts_.end() ? 0 : found->second;
}

std::optional<std::pair<int64_t, int64_t>> LocalHttpServer::_parseByteRange(
    const std::string& header, int64_t size) {
    // An empty file has no last byte, so no range can be satisfied and the bounds below would be
    // invalid.
    if (size <= 0) {
        return std::nullopt;
    }
    std::string_view text = trimAsciiWhitespace(header);
    constexpr std::string_view kPrefix = "bytes=";
    if (!text.starts_with(kPrefix)) {
        return std::nullopt;
    }
    text.remove_prefix(kPrefix.size());
    // Only the first range of a list is used: "bytes=0-99,200-299" is treated as 0-99.
    text = trimAsciiWhitespace(text.substr(0, text.find(',')));
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view startText = trimAsciiWhitespace(text.substr(0, dash));
    const std::string_view endText = trimAsciiWhitespace(text.substr(dash + 1));
    if (startText.empty() && endText.empty()) {
        return std::nullopt;
    }
    if (startText.empty()) {
        const auto suffix = parseInteger(endText);
        if (!suffix || *suffix < 1) {
            return std::nullopt;
        }
        // A suffix counts from the end: for size 1000, "-200" gives 800 to 999. A suffix longer
        // than the file is clamped to the whole of it, so "-5000" gives 0 to 999.
        return std::pair{std::clamp<int64_t>(size - *suffix, 0, size - 1), size - 1};
    }
    const auto start = parseInteger(startText);
    // A start at or past the end is refused; for size 1000 the last valid start is 999.
    if (!start || *start < 0 || *start >= size) {
        return std::nullopt;
    }
    if (endText.empty()) {
        return std::pair{*start, size - 1};
    }
    const auto end = parseInteger(endText);
    if (!end || *end < *start) {
        return std::nullopt;
    }
    // Both ends are inclusive, and an end past the file is cut: "900-2000" of 1000 bytes gives 900
    // to 999.
    return std::pair{*start, std::min(*end, size - 1)};
}

void LocalHttpServer::onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                                gpointer self) {
    static_cast<LocalHttpServer*>(self)->_handleRequest(message);
}

void LocalHttpServer::_handleRequest(SoupServerMessage* message) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    applyCommonHeaders(headers);
    // Bodies are streamed or small; never let libsoup keep them or answer ranges itself.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);

    const std::string_view method = soup_server_message_get_method(message);
    // Answers a browser's CORS preflight; the permissions are in the common headers set above.
    if (method == "OPTIONS") {
        soup_server_message_set_status(message, SOUP_STATUS_NO_CONTENT, nullptr);
        return;
    }
    if (method != "GET" && method != "HEAD") {
        soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    const char* path = g_uri_get_path(soup_server_message_get_uri(message));
    try {
        // A missing path counts as empty and yields no segments, which route() answers with 404. A
        // malformed escape gives 400.
        const auto segments = decodedSegments(path != nullptr ? path : "");
        if (!segments) {
            soup_server_message_set_status(message, SOUP_STATUS_BAD_REQUEST, nullptr);
            return;
        }
        // Exceptions must end in the catch block below, since this method is called from libsoup's
        // C code.
        route(message, *segments, method == "HEAD");
    } catch (...) {
        kLogger.error(std::string("Erreur lors du traitement de ") + (path ? path : ""),
                      std::current_exception());
        // The handler may have failed after setting Content-Length or a range, which would not fit
        // the empty error reply. Clearing removes the common headers too, so they are applied
        // again.
        soup_message_headers_clear(headers);
        applyCommonHeaders(headers);
        soup_server_message_set_response(message, nullptr, SOUP_MEMORY_STATIC, nullptr, 0);
        soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
    }
}

void LocalHttpServer::route(SoupServerMessage* message, const std::vector<std::string>& segments,
                            bool isHead) {
    const size_t count = segments.size();
    // The conditional produces a temporary string, whose life the const reference extends to the
    // end of the method. It also avoids reading segments[0] when the path is empty.
    const std::string& first = count > 0 ? segments[0] : std::string();
    // Counting happens before dispatch and only for registered ids, so requests for unknown ids
    // cannot make requestCounts_ grow.
    if (count >= 2 && ((first == "media" && _mediaFiles.find(segments[1]) != nullptr) ||
                       (first == "hls" && _hlsSessions.find(segments[1]) != nullptr) ||
                       (first == "stream" && _liveStreams.find(segments[1]) != nullptr))) {
        ++requestCounts_[first + "/" + segments[1]];
        addCaptionInfo(message, first + "/" + segments[1]);
    }
    if (count == 1 && first == "health") {
        _handleHealth(message);
    } else if (count >= 2 && first == "media") {
        const std::string* file = _mediaFiles.find(segments[1]);
        // A file that has disappeared gives 404 here. One that exists but cannot be opened makes
        // _serveFileWithRange() throw, which _handleRequest() turns into 500.
        if (file != nullptr && isRegularFile(*file)) {
            const auto type = mediaContentTypes_.find(segments[1]);
            _serveFileWithRange(message, *file, isHead,
                                type != mediaContentTypes_.end() ? &type->second : nullptr);
        } else {
            _sendNotFound(message);
        }
    } else if (count == 3 && first == "hls") {
        _handleHlsRequest(message, segments[1], segments[2], isHead);
    } else if (count >= 2 && first == "stream") {
        _handleLiveStreamRequest(message, segments[1], isHead);
    } else if (count == 2 && first == "subtitles") {
        _handleSubtitleRequest(message, segments[1]);
    } else {
        _sendNotFound(message);
    }
}

void LocalHttpServer::_handleHealth(SoupServerMessage* message) {
    nlohmann::ordered_json health;
    health["status"] = "ok";
    health["app"] = "Pelora";
    health["mediaCount"] = _mediaFiles.size();
    health["hlsSessions"] = _hlsSessions.size();
    const std::string body = health.dump();
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_message_headers_set_content_length(soup_server_message_get_response_headers(message),
                                            static_cast<goffset>(body.size()));
    // The body is a local string, so libsoup has to copy it.
    soup_server_message_set_response(message, "application/json; charset=utf-8", SOUP_MEMORY_COPY,
                                     body.data(), body.size());
}

// Returns true when a streamer has taken over the paused message. On false the reply is complete,
// and a caller that paused the message itself must unpause it. Throws when the file cannot be
// opened or queried.
bool LocalHttpServer::_serveFileWithRange(SoupServerMessage* message, const std::string& path,
                                          bool isHead, const std::string* contentType) {
    GError* error = nullptr;
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    auto stream = GObjectPtr<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, &error));
    throwIfGError(error, ErrorContext::file);
    // The size is taken from the open stream rather than the path, so it belongs to the very file
    // being sent, even if the path is replaced meanwhile.
    auto info = GObjectPtr<GFileInfo>::adopt(g_file_input_stream_query_info(
        stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, &error));
    throwIfGError(error, ErrorContext::file);
    const int64_t size = g_file_info_get_size(info.get());

    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(
        headers, "Content-Type",
        contentType ? contentType->c_str() : MimeTypes::fromPath(path).c_str());
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
    soup_message_headers_replace(headers, "transferMode.dlna.org", "Streaming");
    soup_message_headers_replace(headers, "contentFeatures.dlna.org", kFileContentFeatures);

    const char* rangeHeader =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Range");
    const std::string range =
        rangeHeader != nullptr ? std::string(trimAsciiWhitespace(rangeHeader)) : "";
    int64_t start = 0;
    int64_t length = size;
    if (range.empty()) {
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    } else {
        const auto parsed = _parseByteRange(range, size);
        if (!parsed) {
            soup_server_message_set_status(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE,
                                           nullptr);
            soup_message_headers_replace(headers, "Content-Range",
                                         ("bytes */" + std::to_string(size)).c_str());
            return false;
        }
        start = parsed->first;
        // The end is inclusive, hence the 1. For 1000 bytes, "bytes=900-" gives start 900, length
        // 100 and "bytes 900-999/1000".
        length = parsed->second - parsed->first + 1;
        soup_server_message_set_status(message, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
        soup_message_headers_replace(headers, "Content-Range",
                                     ("bytes " + std::to_string(parsed->first) + "-" +
                                      std::to_string(parsed->second) + "/" + std::to_string(size))
                                         .c_str());
    }
    soup_message_headers_set_content_length(headers, length);
    // The headers are complete here, and with no body to send no streamer is started. An empty
    // file requested without a range ends here with 200.
    if (isHead || length == 0) {
        return false;
    }
    // Paused so that libsoup waits for the body, which the streamer supplies after this method has
    // returned.
    soup_server_message_pause(message);
    FileResponseStreamer::start(
        message, std::move(stream), static_cast<uint64_t>(start), static_cast<uint64_t>(length),
        g_uri_get_path(soup_server_message_get_uri(message)), fileResources_);
    return true;
}

void LocalHttpServer::serveHlsPlaylistText(SoupServerMessage* message, const std::string& text,
                                           bool isHead) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // A playlist can change from one request to the next, so a cached copy would hide newer
    // segments.
    soup_message_headers_replace(headers, "Cache-Control", "no-cache, no-store");
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_message_headers_set_content_length(headers, static_cast<goffset>(text.size()));
    if (isHead) {
        // kHls is handed over as a C string here and below, so it must end in NUL.
        soup_message_headers_replace(headers, "Content-Type", MimeTypes::kHls.data());
        return;
    }
    soup_server_message_set_response(message, MimeTypes::kHls.data(), SOUP_MEMORY_COPY, text.data(),
                                     text.size());
}

// Runs detached and outlives the handler that started it, so its parameters are held by value. The
// source stays alive even if the session is unregistered during the wait. The message arrives
// paused, and each path that still has a client must either unpause it or leave it to a streamer.
Task<void> LocalHttpServer::serveSegmentWhenReady(GObjectPtr<SoupServerMessage> message,
                                                  std::shared_ptr<HlsSessionSource> source,
                                                  std::string name, bool isHead) {
    auto self = shared_from_this();
    ServerMessageWatch watch(message.get(), {});
    HlsSegmentAnswer answer;
    try {
        answer = co_await source->segmentFile(name);
    } catch (...) {
        kLogger.error("Segment HLS " + name + " indisponible", std::current_exception());
        // A failed source is treated like a segment that was not made in time: the client gets 503
        // and may ask again.
        answer.kind = HlsSegmentAnswer::Kind::unavailable;
    }
    // The client may have left or the server stopped during the wait; the message must then not be
    // touched any more.
    if (!watch.isOpen() || !_server) {
        co_return;
    }
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message.get());
    switch (answer.kind) {
        case HlsSegmentAnswer::Kind::ready:
            try {
                if (_serveFileWithRange(message.get(), answer.path, isHead)) {
                    // The streamer now controls the message; unpausing it here as well would
                    // interfere with the body it is about to write.
                    co_return;
                }
            } catch (...) {
                kLogger.error("Erreur lors du traitement de " + name, std::current_exception());
                soup_server_message_set_status(message.get(), SOUP_STATUS_NOT_FOUND, nullptr);
            }
            break;
        case HlsSegmentAnswer::Kind::notFound:
            _sendNotFound(message.get());
            break;
        case HlsSegmentAnswer::Kind::unavailable:
            // Not made in time: a receiver asks again after a second.
            soup_message_headers_replace(headers, "Retry-After", "1");
            soup_server_message_set_status(message.get(), SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
            break;
    }
    // The handler returned long ago, so libsoup sends a reply set after the wait only once the
    // message is unpaused.
    soup_server_message_unpause(message.get());
}

void LocalHttpServer::_handleHlsRequest(SoupServerMessage* message, const std::string& id,
                                        const std::string& name, bool isHead) {
    const std::string* directory = _hlsSessions.find(id);
    if (directory == nullptr) {
        _sendNotFound(message);
        return;
    }
    // The name becomes part of a file path or is passed to the source, so one holding a decoded
    // slash or NUL is refused with 403.
    if (!isBareFileName(name)) {
        soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
        return;
    }
    // When a source is present, the directory lookup above serves only to show that the session
    // exists; no file is searched for in it here.
    if (const auto* source = hlsSources_.find(id); source != nullptr && *source) {
        if (name == "index.m3u8") {
            serveHlsPlaylistText(message, (*source)->playlist(), isHead);
            return;
        }
        // Paused before the coroutine starts, because the coroutine ends by unpausing and may have
        // its answer early.
        soup_server_message_pause(message);
        serveSegmentWhenReady(GObjectPtr<SoupServerMessage>::share(message), *source, name, isHead)
            .detach();
        return;
    }
    // Adds a slash only where the registered directory lacks one.
    const std::string path =
        directory->ends_with('/') ? *directory + name : *directory + "/" + name;
    if (!isRegularFile(path)) {
        _sendNotFound(message);
        return;
    }
    if (name.ends_with(".m3u8")) {
        // Applied only to playlists, which may be rewritten while the session runs; segments carry
        // no cache header.
        soup_message_headers_replace(soup_server_message_get_response_headers(message),
                                     "Cache-Control", "no-cache, no-store");
    }
    _serveFileWithRange(message, path, isHead);
}

void LocalHttpServer::_handleLiveStreamRequest(SoupServerMessage* message, const std::string& id,
                                               bool isHead) {
    const auto* source = _liveStreams.find(id);
    // A source that has closed is answered with 404 even while its id is still registered.
    if (source == nullptr || !*source || (*source)->isClosed()) {
        _sendNotFound(message);
        return;
    }
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    const auto contentType = liveContentTypes_.find(id);
    soup_message_headers_replace(headers, "Content-Type",
                                 contentType != liveContentTypes_.end()
                                     ? contentType->second.c_str()
                                     : MimeTypes::kMpegTs.data());
    soup_message_headers_replace(headers, "Cache-Control", "no-cache, no-store");
    soup_message_headers_replace(headers, "transferMode.dlna.org", "Streaming");
    soup_message_headers_replace(headers, "contentFeatures.dlna.org", kLiveContentFeatures);
    // Renderers that time-shift ask how far behind live they may fall: any amount.
    soup_message_headers_replace(headers, "realTimeInfo.dlna.org", "DLNA.ORG_TLAG=*");
    // A body of unknown length: chunked for HTTP/1.1, ended by closing for HTTP/1.0.
    const bool http10 = soup_server_message_get_http_version(message) == SOUP_HTTP_1_0;
    soup_message_headers_set_encoding(headers, http10 ? SOUP_ENCODING_EOF : SOUP_ENCODING_CHUNKED);
    // Returns before a client stream is opened, so a HEAD probe does not count as a reader and
    // cannot affect the source's flow control.
    if (isHead) {
        return;
    }
    std::shared_ptr<ChunkStream> stream = (*source)->openClientStream();
    soup_server_message_pause(message);
    LiveResponseRelay::start(message, std::move(stream),
                             g_uri_get_path(soup_server_message_get_uri(message)));
}

// libsoup leaves the body out of a HEAD reply by itself and keeps the Content-Length.
void LocalHttpServer::_handleSubtitleRequest(SoupServerMessage* message, const std::string& key) {
    const bool srt = key.ends_with(".srt");
    // Both extensions are 4 characters long: "abc.srt" looks up "abc" among the SRT texts,
    // "abc.vtt" among the WebVTT ones. A key with neither extension is looked up whole as WebVTT.
    const std::string id = key.ends_with(".vtt") || srt ? key.substr(0, key.size() - 4) : key;
    const std::string* text = srt ? srtSubtitles_.find(id) : _subtitles.find(id);
    if (text == nullptr) {
        _sendNotFound(message);
        return;
    }
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_message_headers_set_content_length(soup_server_message_get_response_headers(message),
                                            static_cast<goffset>(text->size()));
    // Copied by libsoup, because the stored text can be replaced by a new registration before the
    // reply has been written.
    soup_server_message_set_response(message,
                                     srt ? "text/srt; charset=utf-8" : "text/vtt; charset=utf-8",
                                     SOUP_MEMORY_COPY, text->data(), text->size());
}

void LocalHttpServer::_sendNotFound(SoupServerMessage* message) {
    static constexpr std::string_view kBody = "Not Found";
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    // The static text outlives any message, so libsoup can use it without a copy.
    soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_STATIC,
                                     kBody.data(), kBody.size());
}

}  // namespace pelora
