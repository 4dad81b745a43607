#include "features/discovery/data/manual_receiver_prober.h"

#include <gio/gio.h>

#include <cctype>
#include <string_view>

#include "core/async/gerror_translation.h"
#include "core/async/gio_awaiter.h"
#include "core/async/with_timeout.h"
#include "core/utils/ascii_whitespace.h"

namespace pelora {
namespace {

// Opens a connection and closes it at once; raises on any failure.
Task<void> connectAndClose(std::string host, int port, Cancellable cancellable) {
    auto client = GObjectPtr<GSocketClient>::adopt(g_socket_client_new());
    // A device on the local network is never reached through a proxy.
    g_socket_client_set_enable_proxy(client.get(), FALSE);
    // The address is taken as a host name or literal as it stands: a port typed into it
    // is not honoured, the family decides the port.
    auto address = GObjectPtr<GSocketConnectable>::adopt(
        g_network_address_new(host.c_str(), static_cast<guint16>(port)));
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_socket_client_connect_async(client.get(), address.get(), cancellable.get(), cb, data);
    });
    GError* error = nullptr;
    auto connection = GObjectPtr<GSocketConnection>::adopt(
        g_socket_client_connect_finish(client.get(), result.get(), &error));
    throwIfGError(error, ErrorContext::network);
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, &error);
    throwIfGError(error, ErrorContext::network);
}

}  // namespace

ManualReceiverProber::ManualReceiverProber(ManualReceiverProberTimings timings)
    : timings_(timings) {}

TvReceiver ManualReceiverProber::buildReceiver(const std::string& ip, const std::string& name,
                                               CastProtocolType protocol) {
    const std::string address(trimAsciiWhitespace(ip));
    const std::string givenName(trimAsciiWhitespace(name));
    const int port = defaultPort(protocol);
    TvReceiver receiver;
    receiver.id = std::string(toString(protocol)) + ":" + address + ":" + std::to_string(port);
    receiver.name =
        givenName.empty() ? std::string(displayName(protocol)) + " (" + address + ")" : givenName;
    receiver.host = address;
    receiver.port = port;
    receiver.protocol = protocol;
    receiver.isManual = true;
    return receiver;
}

Task<ManualReceiverProbeResult> ManualReceiverProber::probe(std::string ip, std::string name,
                                                            CastProtocolType protocol) const {
    ManualReceiverProbeResult result{false, buildReceiver(ip, name, protocol)};
    const auto limit = timings_.connectTimeout;
    try {
        Cancellable cancellable;
        co_await withTimeout(
            connectAndClose(result.receiver.host, result.receiver.port, cancellable), limit,
            cancellable, "Connexion au récepteur");
        result.reachable = true;
    } catch (...) {
        result.reachable = false;
    }
    co_return result;
}

}  // namespace pelora
