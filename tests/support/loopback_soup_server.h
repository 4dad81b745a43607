#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>
#include <string_view>

namespace pelora::testing {

// A libsoup server for stand-in devices, listening on an ephemeral 127.0.0.1 port.
// Connections are accepted here and handed to libsoup one by one: libsoup 3.2's own
// listener never releases the sockets it accepts.
class LoopbackSoupServer {
  public:
    LoopbackSoupServer(const char* serverHeader, SoupServerCallback handler, gpointer data);
    ~LoopbackSoupServer();
    LoopbackSoupServer(const LoopbackSoupServer&) = delete;
    LoopbackSoupServer& operator=(const LoopbackSoupServer&) = delete;

    SoupServer* server() const { return server_; }
    int port() const { return port_; }
    std::string url(std::string_view path) const;

  private:
    SoupServer* server_;
    GSocketService* service_;
    int port_ = 0;
};

}  // namespace pelora::testing
