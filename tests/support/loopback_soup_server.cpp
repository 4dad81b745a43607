/*
 * Accepts TCP connections with a GSocketService and passes each one to a SoupServer, which answers
 * through the caller's handler. Both halves run from the main loop, so a request gets no answer
 * unless the loop turns.
 */
#include "support/loopback_soup_server.h"

#include <gtest/gtest.h>

#include "core/async/main_loop.h"

namespace pelora::testing {
namespace {

// Both address getters return new references, released below whichever branch ran. TRUE ends the
// signal's emission here.
gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer server) {
    GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
    if (local != nullptr && remote != nullptr) {
        soup_server_accept_iostream(static_cast<SoupServer*>(server), G_IO_STREAM(connection),
                                    local, remote, nullptr);
    }
    g_clear_object(&local);
    g_clear_object(&remote);
    return TRUE;
}

}  // namespace

LoopbackSoupServer::LoopbackSoupServer(const char* serverHeader, SoupServerCallback handler,
                                       gpointer data)
    : server_(soup_server_new("server-header", serverHeader, nullptr)),
      service_(g_socket_service_new()) {
    // A null path makes the handler the default one, called for every request path.
    soup_server_add_handler(server_, nullptr, handler, data, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system choose; the port really taken comes back in bound.
    GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    GError* error = nullptr;
    if (g_socket_listener_add_address(G_SOCKET_LISTENER(service_), any, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error)) {
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);
    } else {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_object_unref(any);
    g_object_unref(loopback);
    g_signal_connect(service_, "incoming", G_CALLBACK(onIncoming), server_);
    g_socket_service_start(service_);
}

LoopbackSoupServer::~LoopbackSoupServer() {
    // The signal handler holds a bare server_ pointer, so the service must go before the server.
    // Stopping it does not close the listening socket, hence the separate close.
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    soup_server_disconnect(server_);
    g_object_unref(server_);
    drainPendingEvents();
}

// The path follows the port directly, so it must begin with a slash.
std::string LoopbackSoupServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace pelora::testing
