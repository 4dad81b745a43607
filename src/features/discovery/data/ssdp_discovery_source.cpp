#include "features/discovery/data/ssdp_discovery_source.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <pugixml.hpp>
#include <utility>

#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "core/async/timer.h"
#include "core/async/with_timeout.h"
#include "core/utils/app_logger.h"
#include "core/utils/ascii_case.h"
#include "core/utils/ascii_whitespace.h"
#include "core/utils/glib_string.h"
#include "core/utils/printable_text.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("SsdpDiscoverySource");

constexpr std::array<std::string_view, 2> kSearchTargets{
    "urn:schemas-upnp-org:device:MediaRenderer:1",
    "urn:schemas-upnp-org:service:AVTransport:1",
};

constexpr int kReceiveBuffer = 1024 * 1024;
constexpr int kReceiveCallsPerWakeUp = 8;
// LOCATIONs not naming their sender logged one by one in a scan; the rest are counted.
constexpr std::size_t kRejectionsLogged = 8;

std::string makeValidUtf8(std::string_view bytes) {
    return takeGlibString(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
}

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

UriPtr parseUri(std::string_view text) {
    GError* error = nullptr;
    GUri* uri = g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_NONE, &error);
    throwIfGError(error, ErrorContext::generic);
    if (uri == nullptr || g_uri_get_host(uri) == nullptr) {
        if (uri != nullptr) {
            g_uri_unref(uri);
        }
        throw FormatError("URL sans hôte : " + std::string(text));
    }
    return UriPtr(uri);
}

// Walks the elements below `root` in document order without recursion, so that a
// deeply nested document cannot exhaust the stack.
template <typename Visit>
void forEachElement(pugi::xml_node root, Visit&& visit) {
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element && !visit(node)) {
            return;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling()) {
            node = node.parent();
        }
        if (!node || node == root) {
            return;
        }
        node = node.next_sibling();
    }
}

// All text and character data inside the element, at any depth, trimmed.
std::string elementText(pugi::xml_node element) {
    std::string text;
    pugi::xml_node node = element.first_child();
    while (node) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            text += node.value();
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != element && !node.next_sibling()) {
            node = node.parent();
        }
        if (!node || node == element) {
            break;
        }
        node = node.next_sibling();
    }
    return std::string(trimAsciiWhitespace(text));
}

std::optional<std::string> childText(pugi::xml_node parent, const char* name) {
    const pugi::xml_node child = parent.child(name);
    if (!child) {
        return std::nullopt;
    }
    return elementText(child);
}

std::string resolveReference(const std::string& base, const std::string& reference) {
    GError* error = nullptr;
    gchar* resolved =
        g_uri_resolve_relative(base.c_str(), reference.c_str(), G_URI_FLAGS_NONE, &error);
    throwIfGError(error, ErrorContext::generic);
    return takeGlibString(resolved);
}

// The charset parameter of a Content-Type value, when it names one.
std::optional<std::string> charsetOf(const std::optional<std::string>& contentType) {
    if (!contentType) {
        return std::nullopt;
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", contentType->c_str());
    GHashTable* params = nullptr;
    std::optional<std::string> charset;
    if (soup_message_headers_get_content_type(headers, &params) != nullptr && params != nullptr) {
        if (const auto* value = static_cast<const char*>(g_hash_table_lookup(params, "charset"))) {
            if (*value != '\0') {
                charset = value;
            }
        }
    }
    if (params != nullptr) {
        g_hash_table_destroy(params);
    }
    soup_message_headers_unref(headers);
    return charset;
}

// Converts a description body to UTF-8. A body that is invalid in the charset it
// names is a failure. Without a usable charset, a body that is valid UTF-8 (the
// encoding XML defaults to) is kept as it is, anything else is read as ISO-8859-1.
std::string decodeBody(const std::string& body, const std::optional<std::string>& contentType) {
    const std::optional<std::string> charset = charsetOf(contentType);
    if (charset) {
        const std::string lower = asciiLowerCase(*charset);
        if (lower == "utf-8" || lower == "utf8") {
            if (!g_utf8_validate_len(body.data(), body.size(), nullptr)) {
                throw FormatError("Description invalide en UTF-8");
            }
            return body;
        }
        GError* error = nullptr;
        gsize written = 0;
        gchar* converted = g_convert(body.data(), static_cast<gssize>(body.size()), "UTF-8",
                                     charset->c_str(), nullptr, &written, &error);
        if (converted != nullptr) {
            return takeGlibString(converted, written);
        }
        const bool unknownCharset =
            g_error_matches(error, G_CONVERT_ERROR, G_CONVERT_ERROR_NO_CONVERSION);
        if (!unknownCharset) {
            const std::string message = error->message;
            g_error_free(error);
            throw FormatError("Description invalide en " + *charset + " : " + message);
        }
        g_error_free(error);
    }
    if (g_utf8_validate_len(body.data(), body.size(), nullptr)) {
        return body;
    }
    gsize written = 0;
    gchar* converted = g_convert(body.data(), static_cast<gssize>(body.size()), "UTF-8",
                                 "ISO-8859-1", nullptr, &written, nullptr);
    if (converted == nullptr) {
        throw FormatError("Description illisible en ISO-8859-1");
    }
    return takeGlibString(converted, written);
}

// Calls visit(name, value) for every header line of an SSDP answer, in order: the first
// line is skipped, lines end at a line feed (a carriage return before it is dropped), the
// name is what comes before the first colon and must not be empty, both are trimmed.
template <typename Visit>
void forEachHeader(std::string_view text, Visit&& visit) {
    bool firstLine = true;
    while (true) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!firstLine) {
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos && colon != 0) {
                visit(trimAsciiWhitespace(line.substr(0, colon)),
                      trimAsciiWhitespace(line.substr(colon + 1)));
            }
        }
        firstLine = false;
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

// Room for one batch of datagrams received by one recvmmsg call, with their senders.
struct Inbox {
    static constexpr int kBatch = 32;
    static constexpr std::size_t kDatagramSize = 8 * 1024;

    std::vector<char> bytes = std::vector<char>(kBatch * kDatagramSize);
    std::array<sockaddr_in, kBatch> senders{};
    std::array<iovec, kBatch> vectors{};
    std::array<mmsghdr, kBatch> headers{};

    // The call writes lengths and flags into the headers: set them afresh before each.
    void prepare() {
        for (int i = 0; i < kBatch; ++i) {
            vectors[i] = {bytes.data() + i * kDatagramSize, kDatagramSize};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &senders[i];
            headers[i].msg_hdr.msg_namelen = sizeof senders[i];
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
    }
    std::string_view payload(int i, unsigned length) const {
        return {bytes.data() + i * kDatagramSize, length};
    }
};

bool interfaceIsUp(int fd, const std::string& name) {
    ifreq request{};
    if (name.empty() || name.size() >= sizeof request.ifr_name) {
        return false;
    }
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    return ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0 &&
           (request.ifr_flags & IFF_LOOPBACK) == 0;
}

}  // namespace

// What one scan owns while it listens: the socket, its read watch and the locations.
struct SsdpDiscoverySource::ScanState {
    explicit ScanState(const SsdpLimits& limits) : collector(limits) {}

    GObjectPtr<GSocket> socket;
    GSource* watch = nullptr;
    SsdpLocationCollector collector;
    Inbox inbox;
    std::size_t answers = 0;
    std::size_t notFromSender = 0;
    std::size_t overLimit = 0;

    ScanState(const ScanState&) = delete;
    ScanState& operator=(const ScanState&) = delete;
    ~ScanState() { close(); }

    void stopListening() {
        if (watch != nullptr) {
            g_source_destroy(watch);
            g_source_unref(std::exchange(watch, nullptr));
        }
    }

    void close() {
        stopListening();
        if (socket) {
            g_socket_close(socket.get(), nullptr);
            socket.reset();
        }
    }

    void open() {
        GError* error = nullptr;
        socket = GObjectPtr<GSocket>::adopt(g_socket_new(
            G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error));
        throwIfGError(error, ErrorContext::network);
        g_socket_set_blocking(socket.get(), FALSE);
        g_socket_set_option(socket.get(), SOL_SOCKET, SO_REUSEADDR, 1, nullptr);
        g_socket_set_option(socket.get(), SOL_SOCKET, SO_REUSEPORT, 1, nullptr);
        // Room for a burst of answers while the loop is busy elsewhere (the system caps it).
        g_socket_set_option(socket.get(), SOL_SOCKET, SO_RCVBUF, kReceiveBuffer, nullptr);
        g_socket_set_multicast_ttl(socket.get(), 1);
        g_socket_set_broadcast(socket.get(), TRUE);
        GInetAddress* any = g_inet_address_new_any(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* local = g_inet_socket_address_new(any, 0);
        g_object_unref(any);
        g_socket_bind(socket.get(), local, TRUE, &error);
        g_object_unref(local);
        throwIfGError(error, ErrorContext::network);
    }

    void listen() {
        watch = g_socket_create_source(socket.get(), G_IO_IN, nullptr);
        g_source_set_callback(watch, G_SOURCE_FUNC(&ScanState::onReadable), this, nullptr);
        g_source_attach(watch, nullptr);
    }

    // Receives what has arrived, many datagrams per system call and a bounded number
    // of calls per wake-up: a flood is drained quickly, and the window's timer and the
    // signals still get their turn between batches.
    static gboolean onReadable(GSocket* socket, GIOCondition, gpointer data) {
        static_cast<ScanState*>(data)->receive(g_socket_get_fd(socket));
        return G_SOURCE_CONTINUE;
    }

    void receive(int fd) {
        for (int call = 0; call < kReceiveCallsPerWakeUp; ++call) {
            inbox.prepare();
            const int received =
                recvmmsg(fd, inbox.headers.data(), Inbox::kBatch, MSG_DONTWAIT, nullptr);
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            // Any other error (an ICMP report of an earlier send) is consumed by the call.
            for (int i = 0; i < received; ++i) {
                const msghdr& header = inbox.headers[i].msg_hdr;
                // Longer than any real answer: not read.
                if ((header.msg_flags & MSG_TRUNC) != 0 || inbox.senders[i].sin_family != AF_INET) {
                    continue;
                }
                char sender[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &inbox.senders[i].sin_addr, sender, sizeof sender);
                addAnswer(sender, inbox.payload(i, inbox.headers[i].msg_len));
            }
            if (received >= 0 && received < Inbox::kBatch) {
                return;
            }
        }
    }

    void addAnswer(std::string_view sender, std::string_view payload) {
        ++answers;
        const std::optional<std::string> location = locationOf(payload);
        if (!location || location->empty()) {
            return;
        }
        switch (collector.add(sender, *location)) {
            case SsdpLocationCollector::Outcome::notFromSender:
                // The first few are worth a line each; a flood of them only a count.
                if (++notFromSender <= kRejectionsLogged) {
                    kLogger.warning("LOCATION SSDP ignorée, elle ne désigne pas l'expéditeur " +
                                    std::string(sender) + " en http : " + printableText(*location));
                }
                break;
            case SsdpLocationCollector::Outcome::overLimit:
                ++overLimit;
                break;
            case SsdpLocationCollector::Outcome::added:
            case SsdpLocationCollector::Outcome::duplicate:
                break;
        }
    }

    void logSummary() const {
        if (notFromSender > kRejectionsLogged || overLimit > 0) {
            kLogger.warning("Scan SSDP : " + std::to_string(answers) + " réponses, " +
                            std::to_string(notFromSender) +
                            " LOCATION ne désignant pas l'expéditeur, " +
                            std::to_string(overLimit) + " au-delà des limites, ignorées");
        }
    }

    void send(GSocketAddress* target) const {
        for (const auto searchTarget : kSearchTargets) {
            const std::string request = buildSearchRequest(searchTarget);
            GError* error = nullptr;
            g_socket_send_to(socket.get(), target, request.data(), request.size(), nullptr, &error);
            throwIfGError(error, ErrorContext::network);
        }
    }

    // Sends the searches once more through every up, non-loopback interface with a
    // private IPv4 address. Replies come back to the same socket. An interface that
    // refuses is skipped. Returns the number of interfaces the searches left through.
    int sendThroughEachInterface(GSocketAddress* target,
                                 const LocalIpResolver::InterfaceLister& lister) const {
        std::vector<NetworkInterface> interfaces;
        try {
            interfaces = lister();
        } catch (...) {
            kLogger.warning("Interfaces réseau illisibles pour la recherche SSDP");
            return 0;
        }
        int used = 0;
        const int fd = g_socket_get_fd(socket.get());
        for (const auto& iface : interfaces) {
            const auto address = std::find_if(
                iface.ipv4Addresses.begin(), iface.ipv4Addresses.end(),
                [](const std::string& a) { return LocalIpResolver::_isValidPrivateIpv4(a); });
            if (address == iface.ipv4Addresses.end() || !interfaceIsUp(fd, iface.name)) {
                continue;
            }
            in_addr interfaceAddress{};
            GInetAddress* parsed = g_inet_address_new_from_string(address->c_str());
            if (parsed == nullptr) {
                continue;
            }
            std::memcpy(&interfaceAddress, g_inet_address_to_bytes(parsed),
                        sizeof interfaceAddress);
            g_object_unref(parsed);
            if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress,
                           sizeof interfaceAddress) != 0) {
                continue;
            }
            try {
                send(target);
                ++used;
            } catch (...) {
                kLogger.warning("Recherche SSDP impossible via " + iface.name);
            }
        }
        return used;
    }
};

SsdpDiscoverySource::SsdpDiscoverySource(std::shared_ptr<const HttpClient> httpClient)
    : SsdpDiscoverySource(std::move(httpClient), Options{}) {}

SsdpDiscoverySource::SsdpDiscoverySource(std::shared_ptr<const HttpClient> httpClient,
                                         Options options)
    : httpClient_(std::move(httpClient)), options_(std::move(options)) {}

std::string SsdpDiscoverySource::buildSearchRequest(std::string_view searchTarget) {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
           "3\r\nST: " +
           std::string(searchTarget) + "\r\nUSER-AGENT: Pelora/1.0 UPnP/1.1\r\n\r\n";
}

Task<std::vector<TvReceiver>> SsdpDiscoverySource::scan() {
    auto self = shared_from_this();
    auto state = std::make_shared<ScanState>(options_.limits);
    try {
        if (disposed_.isCancelled()) {
            throw CancelledError("Source SSDP fermée");
        }
        state->open();
        state->listen();
        GInetAddress* address = g_inet_address_new_from_string(options_.searchAddress.c_str());
        if (address == nullptr) {
            throw FormatError("Adresse de recherche SSDP invalide : " + options_.searchAddress);
        }
        GObjectPtr<GSocketAddress> target = GObjectPtr<GSocketAddress>::adopt(
            g_inet_socket_address_new(address, options_.searchPort));
        g_object_unref(address);
        // Without a default route the searches cannot leave by it, yet an interface of
        // the home network may still reach the renderers: the window ends at once only
        // when no search could be sent at all.
        std::exception_ptr defaultRouteFailure;
        try {
            state->send(target.get());
        } catch (...) {
            defaultRouteFailure = std::current_exception();
        }
        const int interfacesUsed =
            state->sendThroughEachInterface(target.get(), options_.interfaceLister);
        if (defaultRouteFailure && interfacesUsed == 0) {
            std::rethrow_exception(defaultRouteFailure);
        }
        co_await delay(options_.timings.listenWindow, disposed_);
    } catch (...) {
        kLogger.warning("Scan SSDP interrompu : " + describeException(std::current_exception()));
    }
    state->close();
    state->logSummary();
    if (state->collector.empty() || disposed_.isCancelled()) {
        co_return std::vector<TvReceiver>{};
    }
    co_return co_await describe(state->collector.fetchOrder());
}

// The locations still to fetch, shared by the fetches running at the same time, and the
// moment after which no fetch is started or goes on.
struct SsdpDiscoverySource::FetchQueue {
    std::vector<std::string> locations;
    std::size_t next = 0;
    gint64 deadline = 0;  // monotonic microseconds
    std::vector<TvReceiver> found;
};

Task<std::vector<TvReceiver>> SsdpDiscoverySource::describe(std::vector<std::string> locations) {
    auto self = shared_from_this();
    auto queue = std::make_shared<FetchQueue>();
    queue->locations = std::move(locations);
    queue->deadline = g_get_monotonic_time() +
                      std::chrono::microseconds(options_.timings.descriptionTimeout).count();
    const std::size_t parallel = std::min(
        std::max<std::size_t>(options_.limits.maxConcurrentFetches, 1), queue->locations.size());
    std::vector<Task<void>> fetches;
    fetches.reserve(parallel);
    for (std::size_t i = 0; i < parallel; ++i) {
        fetches.push_back(fetchFromQueue(self, queue));
    }
    co_await whenAll(std::move(fetches));
    if (const std::size_t left = queue->locations.size() - queue->next; left > 0) {
        kLogger.warning("Scan SSDP : " + std::to_string(left) +
                        " descriptions non lues, délai écoulé");
    }
    co_return std::move(queue->found);
}

// Takes the next location until none is left or the deadline has passed; each fetch gets
// what remains of the time, at most the description time limit.
Task<void> SsdpDiscoverySource::fetchFromQueue(std::shared_ptr<SsdpDiscoverySource> self,
                                               std::shared_ptr<FetchQueue> queue) {
    while (queue->next < queue->locations.size() && !self->disposed_.isCancelled()) {
        const auto remaining =
            std::chrono::milliseconds((queue->deadline - g_get_monotonic_time()) / 1000);
        if (remaining.count() <= 0) {
            break;
        }
        std::string location = queue->locations[queue->next++];
        if (auto receiver = co_await self->_fetchDeviceDescription(
                std::move(location),
                std::min(remaining, self->options_.timings.descriptionTimeout))) {
            queue->found.push_back(std::move(*receiver));
        }
    }
}

Task<std::optional<TvReceiver>> SsdpDiscoverySource::_fetchDeviceDescription(
    std::string location, std::chrono::milliseconds timeout) {
    auto self = shared_from_this();
    try {
        parseUri(location);
        HttpRequest request;
        request.url = location;
        request.timeout = timeout;
        request.cancellable = disposed_;
        // The description comes from the host that answered, or not at all.
        request.followRedirects = false;
        const HttpResponse response = co_await httpClient_->send(std::move(request));
        if (response.status != 200) {
            co_return std::nullopt;
        }
        const std::string text = decodeBody(response.body, response.header("Content-Type"));
        co_return parseUpnpDeviceDescription(text, location);
    } catch (...) {
        if (!disposed_.isCancelled()) {
            kLogger.warning("Impossible de lire la description UPnP " + location);
        }
    }
    co_return std::nullopt;
}

std::map<std::string, std::string> SsdpDiscoverySource::parseSsdpResponseHeaders(
    std::string_view text) {
    std::map<std::string, std::string> headers;
    forEachHeader(text, [&](std::string_view name, std::string_view value) {
        headers[asciiLowerCase(name)] = std::string(value);
    });
    return headers;
}

std::optional<std::string> SsdpDiscoverySource::locationOf(std::string_view answer) {
    std::optional<std::string_view> location;
    forEachHeader(answer, [&](std::string_view name, std::string_view value) {
        if (equalsIgnoringAsciiCase(name, "location")) {
            location = value;
        }
    });
    // Line ends, colons and white space are ASCII, which decoding never moves: decoding
    // the value alone gives what decoding the whole answer first would.
    if (!location) {
        return std::nullopt;
    }
    return makeValidUtf8(*location);
}

std::optional<TvReceiver> SsdpDiscoverySource::parseUpnpDeviceDescription(std::string_view text,
                                                                          std::string_view url) {
    try {
        const std::string source = makeValidUtf8(text);
        pugi::xml_document document;
        const pugi::xml_parse_result parsed = document.load_buffer(
            source.data(), source.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!parsed) {
            return std::nullopt;
        }
        pugi::xml_node device;
        forEachElement(document, [&](pugi::xml_node node) {
            if (std::strcmp(node.name(), "device") == 0) {
                device = node;
                return false;
            }
            return true;
        });
        if (!device) {
            return std::nullopt;
        }
        const UriPtr uri = parseUri(url);
        const std::string base(url);
        const std::string host = g_uri_get_host(uri.get());
        // A device names itself: the name is shown and printed, so it must be plain text.
        const std::string name = printableText(childText(device, "friendlyName").value_or(host));

        std::optional<std::string> avTransport;
        std::optional<std::string> renderingControl;
        std::optional<std::string> connectionManager;
        forEachElement(document, [&](pugi::xml_node node) {
            if (std::strcmp(node.name(), "service") != 0) {
                return true;
            }
            const auto serviceType = childText(node, "serviceType");
            const auto controlUrl = childText(node, "controlURL");
            if (!serviceType || !controlUrl || controlUrl->empty()) {
                return true;
            }
            std::string resolved = resolveReference(base, *controlUrl);
            // SOAP goes only to the host that served the description: an absolute URL
            // elsewhere would make us post to any machine, our own loopback included.
            if (!equalsIgnoringAsciiCase(g_uri_get_host(parseUri(resolved).get()), host)) {
                kLogger.warning(
                    "URL de contrôle ignorée, elle ne désigne pas l'hôte de la "
                    "description " +
                    printableText(host) + " : " + printableText(resolved));
                return true;
            }
            if (serviceType->find("AVTransport") != std::string::npos) {
                avTransport = std::move(resolved);
            } else if (serviceType->find("RenderingControl") != std::string::npos) {
                renderingControl = std::move(resolved);
            } else if (serviceType->find("ConnectionManager") != std::string::npos) {
                connectionManager = std::move(resolved);
            }
            return true;
        });
        if (!avTransport) {
            return std::nullopt;
        }
        const int written = g_uri_get_port(uri.get());
        const int port = written > 0 ? written : 80;
        TvReceiver receiver;
        receiver.id = "dlna:" + host + ":" + std::to_string(port);
        receiver.name = name;
        receiver.host = host;
        receiver.port = port;
        receiver.protocol = CastProtocolType::dlna;
        receiver.avTransportControlUrl = std::move(avTransport);
        receiver.renderingControlUrl = std::move(renderingControl);
        receiver.connectionManagerControlUrl = std::move(connectionManager);
        receiver.isManual = false;
        receiver.manufacturer = printableText(childText(device, "manufacturer").value_or(""));
        receiver.modelName = printableText(childText(device, "modelName").value_or(""));
        return receiver;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace pelora
