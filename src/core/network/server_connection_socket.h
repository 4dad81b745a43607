#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

namespace pelora {

// libsoup does not tell which socket a request arrived on when the server is handed its
// connections one by one (soup_server_accept_iostream). The accepting code records the
// socket on the connection's remote address object, which libsoup keeps and gives back
// for every message of that connection.
void recordConnectionSocket(GSocketAddress* remoteAddress, GSocket* socket);

// The socket the message arrived on, or null when unknown.
GSocket* connectionSocketOf(SoupServerMessage* message);

}  // namespace pelora
