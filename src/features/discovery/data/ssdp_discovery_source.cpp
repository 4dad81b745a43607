#include "features/discovery/data/ssdp_discovery_source.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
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

namespace pelora {
namespace {

constexpr AppLogger kLogger("SsdpDiscoverySource");

constexpr std::array<std::string_view, 2> kSearchTargets{
    "urn:schemas-upnp-org:device:MediaRenderer:1",
    "urn:schemas-upnp-org:service:AVTransport:1",
};

constexpr gsize kMaxDatagram = 64 * 1024;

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
    GObjectPtr<GSocket> socket;
    GSource* watch = nullptr;
    std::vector<std::string> locations;

    ScanState() = default;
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

    // Receives one datagram per wake-up. A pending socket error is consumed by the
    // receive and otherwise ignored.
    static gboolean onReadable(GSocket* socket, GIOCondition, gpointer data) {
        auto* state = static_cast<ScanState*>(data);
        std::string buffer(kMaxDatagram, '\0');
        const gssize received =
            g_socket_receive_from(socket, nullptr, buffer.data(), buffer.size(), nullptr, nullptr);
        if (received > 0) {
            state->addAnswer(std::string_view(buffer.data(), static_cast<size_t>(received)));
        }
        return G_SOURCE_CONTINUE;
    }

    void addAnswer(std::string_view payload) {
        const auto headers = parseSsdpResponseHeaders(makeValidUtf8(payload));
        const auto found = headers.find("location");
        if (found == headers.end() || found->second.empty()) {
            return;
        }
        if (std::find(locations.begin(), locations.end(), found->second) == locations.end()) {
            locations.push_back(found->second);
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
    auto state = std::make_shared<ScanState>();
    try {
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
        co_await delay(options_.timings.listenWindow);
    } catch (...) {
        kLogger.warning("Scan SSDP interrompu : " + describeException(std::current_exception()));
    }
    state->close();

    std::vector<TvReceiver> result;
    if (state->locations.empty()) {
        co_return result;
    }
    auto found = std::make_shared<std::vector<TvReceiver>>();
    std::vector<Task<void>> fetches;
    fetches.reserve(state->locations.size());
    for (const auto& location : state->locations) {
        fetches.push_back(fetchInto(self, location, found));
    }
    co_await whenAll(std::move(fetches));
    co_return std::move(*found);
}

Task<void> SsdpDiscoverySource::fetchInto(std::shared_ptr<SsdpDiscoverySource> self,
                                          std::string location,
                                          std::shared_ptr<std::vector<TvReceiver>> found) {
    if (auto receiver = co_await self->_fetchDeviceDescription(std::move(location))) {
        found->push_back(std::move(*receiver));
    }
}

Task<std::optional<TvReceiver>> SsdpDiscoverySource::_fetchDeviceDescription(std::string location) {
    auto self = shared_from_this();
    try {
        parseUri(location);
        const HttpResponse response =
            co_await httpClient_->get(location, options_.timings.descriptionTimeout);
        if (response.status != 200) {
            co_return std::nullopt;
        }
        const std::string text = decodeBody(response.body, response.header("Content-Type"));
        co_return parseUpnpDeviceDescription(text, location);
    } catch (...) {
        kLogger.warning("Impossible de lire la description UPnP " + location);
    }
    co_return std::nullopt;
}

std::map<std::string, std::string> SsdpDiscoverySource::parseSsdpResponseHeaders(
    std::string_view text) {
    std::map<std::string, std::string> headers;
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
                headers[asciiLowerCase(trimAsciiWhitespace(line.substr(0, colon)))] =
                    std::string(trimAsciiWhitespace(line.substr(colon + 1)));
            }
        }
        firstLine = false;
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return headers;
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
        const std::string name = childText(device, "friendlyName").value_or(host);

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
        return receiver;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace pelora
