/*
 * Stores a connection's socket as named data on its remote address object and looks it up again
 * from a message.
 */
#include "core/network/server_connection_socket.h"

namespace pelora {
namespace {

constexpr const char* kSocketKey = "pelora-connection-socket";

}  // namespace

void recordConnectionSocket(GSocketAddress* remoteAddress, GSocket* socket) {
    // The address holds its own reference to the socket, released when the data is replaced or the
    // address is finalized.
    g_object_set_data_full(G_OBJECT(remoteAddress), kSocketKey, g_object_ref(socket),
                           g_object_unref);
}

GSocket* connectionSocketOf(SoupServerMessage* message) {
    GSocketAddress* remote = soup_server_message_get_remote_address(message);
    if (remote == nullptr) {
        return nullptr;
    }
    // The caller gets a borrowed pointer, and null if nothing was recorded.
    return static_cast<GSocket*>(g_object_get_data(G_OBJECT(remote), kSocketKey));
}

}  // namespace pelora
