#pragma once

#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/completer.h"
#include "core/async/gobject_ptr.h"
#include "core/async/task.h"
#include "core/network/connection_acceptor.h"
#include "core/network/file_response_streamer.h"
#include "core/network/hls_session_source.h"
#include "core/network/insertion_ordered_map.h"
#include "core/network/live_stream_source.h"
#include "core/network/local_ip_resolver.h"
#include "core/network/local_server_status.h"
#include "core/network/response_buffer_budget.h"
#include "core/network/server_connection_guard.h"
#include "core/network/server_limits.h"

namespace pelora {

struct LocalHttpServerOptions {
    // Tried first; when it is taken the system chooses a free port.
    int preferredPort = 8089;
    ServerConnectionLimits connectionLimits = {};
    ResponseBufferLimits bufferLimits = {};
    // start() raises the soft limit of open descriptors to the hard limit.
    bool raiseDescriptorLimit = true;
};

// What the server holds at a moment, for diagnostics and tests.
struct LocalServerLoad {
    int openConnections = 0;
    size_t queuedBodyBytes = 0;  // file body chunks read and not yet taken by clients
};

// The HTTP server receivers fetch everything from: registered media files (with byte
// ranges and DLNA headers), HLS session directories, live MPEG-TS streams and WebVTT
// subtitles. Other components register content under an identifier and get back the
// absolute URL to hand to the receiver. Registrations survive stop() and start().
class LocalHttpServer : public std::enable_shared_from_this<LocalHttpServer> {
  public:
    explicit LocalHttpServer(std::shared_ptr<LocalIpResolver> resolver = nullptr,
                             LocalHttpServerOptions options = {});
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Listens on 0.0.0.0; never fails, failures come back in the status. A call while
    // another start() is under way gets that call's result.
    Task<LocalServerStatus> start();
    // Closes the listener and cuts every open connection, streams included.
    Task<void> stop();

    std::optional<std::string> baseUrl() const;
    // URLs returned from now on name the local address that receiver's host reaches, when
    // there is one (see LocalIpResolver::localAddressToward), else the advertised host.
    void setReceiverHost(std::optional<std::string> host) { receiverHost_ = std::move(host); }
    bool isRunning() const { return static_cast<bool>(_server); }
    LocalServerLoad load() const;

    // Each register stores first, then returns the URL, or nothing while baseUrl is absent.
    std::optional<std::string> registerMediaFile(const std::string& id, const std::string& file);
    void unregisterMediaFile(const std::string& id);
    // With a source, the playlist and the segments come from it; without one, from the
    // directory as they are.
    std::optional<std::string> registerHlsSession(
        const std::string& id, const std::string& directory,
        std::shared_ptr<HlsSessionSource> source = nullptr);
    void unregisterHlsSession(const std::string& id);
    std::optional<std::string> registerLiveStream(const std::string& id,
                                                  std::shared_ptr<LiveStreamSource> source);
    void unregisterLiveStream(const std::string& id);
    std::optional<std::string> registerWebVttSubtitle(const std::string& id, std::string text);
    // The same subtitle as SubRip, at "/subtitles/" + id + ".srt".
    std::optional<std::string> registerSrtSubtitle(const std::string& id, std::string text);
    // Responses for the media at mediaUrl name captionUrl to a renderer whose quirk
    // row asks for it ("CaptionInfo.sec" for one that sends "getCaptionInfo.sec: 1").
    void setCaptionInfo(const std::string& mediaUrl, std::string captionUrl);

    // The Content-Type the live stream at that URL is served with ("video/mp2t" until
    // set); renderers disagree on the name of MPEG-TS.
    void setLiveStreamContentType(const std::string& url, std::string contentType);
    // The Content-Type the media file at that URL is served with (by default the one of
    // its extension) until it is registered again: the name the renderer listed for it.
    void setMediaContentType(const std::string& url, std::string contentType);
    // Requests received for the file, HLS session or live stream a URL of this server
    // names, since it was last registered; 0 for any other URL.
    uint64_t requestCount(const std::string& url) const;

  private:
    // The inclusive byte range a Range header asks of a body of `size` bytes; nothing
    // when the header is malformed or unsatisfiable.
    static std::optional<std::pair<int64_t, int64_t>> _parseByteRange(const std::string& header,
                                                                      int64_t size);

    Task<LocalServerStatus> startServing();
    std::optional<int> listeningPort() const;
    std::optional<std::string> urlFor(const std::string& path) const;
    // "media/ID", "hls/ID" or "stream/ID" for a URL of one of those routes.
    static std::optional<std::string> routeKeyOf(const std::string& url);

    static void onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                          gpointer self);
    static void onRequestHeaders(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                                 gpointer self);
    void onConnection(GObjectPtr<GSocketConnection> connection);
    void shutDown();
    void _handleRequest(SoupServerMessage* message);
    void route(SoupServerMessage* message, const std::vector<std::string>& segments, bool isHead);
    void _handleHealth(SoupServerMessage* message);
    // True when a body is being streamed (the message is then the streamer's).
    bool _serveFileWithRange(SoupServerMessage* message, const std::string& path, bool isHead,
                             const std::string* contentType = nullptr);
    // The caption header of the requesting renderer's quirk rows, when a caption is set
    // for the key.
    void addCaptionInfo(SoupServerMessage* message, const std::string& routeKey) const;
    void serveHlsPlaylistText(SoupServerMessage* message, const std::string& text, bool isHead);
    // Answers a paused message once the source has the segment, or could not make it.
    Task<void> serveSegmentWhenReady(GObjectPtr<SoupServerMessage> message,
                                     std::shared_ptr<HlsSessionSource> source, std::string name,
                                     bool isHead);
    void _handleHlsRequest(SoupServerMessage* message, const std::string& id,
                           const std::string& name, bool isHead);
    void _handleLiveStreamRequest(SoupServerMessage* message, const std::string& id, bool isHead);
    void _handleSubtitleRequest(SoupServerMessage* message, const std::string& key);
    static void _sendNotFound(SoupServerMessage* message);

    std::shared_ptr<LocalIpResolver> _resolver;
    GObjectPtr<SoupServer> _server;
    std::unique_ptr<ConnectionAcceptor> acceptor_;  // accepts for _server
    int port_ = 0;                                  // of acceptor_
    std::optional<std::string> _host;
    InsertionOrderedMap<std::string> _mediaFiles;
    InsertionOrderedMap<std::string> _hlsSessions;
    InsertionOrderedMap<std::shared_ptr<HlsSessionSource>> hlsSources_;
    InsertionOrderedMap<std::shared_ptr<LiveStreamSource>> _liveStreams;
    InsertionOrderedMap<std::string> _subtitles;
    InsertionOrderedMap<std::string> srtSubtitles_;
    std::map<std::string, std::string> captionUrls_;  // by route key
    std::optional<std::string> receiverHost_;
    std::map<std::string, std::string> liveContentTypes_;   // by stream id
    std::map<std::string, std::string> mediaContentTypes_;  // by media id
    std::map<std::string, uint64_t> requestCounts_;         // by route key

    LocalHttpServerOptions options_;
    std::optional<Completer<LocalServerStatus>> starting_;
    ServerConnectionGuard guard_;
    FileResponseResources fileResources_;
};

}  // namespace pelora
