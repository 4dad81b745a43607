#pragma once

#include <gio/gio.h>

#include <memory>
#include <unordered_map>

#include "core/async/timer.h"
#include "core/network/server_limits.h"

namespace pelora {

// Follows every connection of the media server from accept to close: refuses those beyond
// the connection cap with a 503, cuts a connection whose request headers are not complete
// in time, gives each socket the idle timeout, and once a load has gone gives the memory
// it used back to the system.
class ServerConnectionGuard {
  public:
    explicit ServerConnectionGuard(ServerConnectionLimits limits);
    ~ServerConnectionGuard();
    ServerConnectionGuard(const ServerConnectionGuard&) = delete;
    ServerConnectionGuard& operator=(const ServerConnectionGuard&) = delete;

    // True when the connection may be handed to the HTTP server; it is then followed until
    // it is gone. Otherwise it has been answered 503 and closed.
    bool admit(GSocketConnection* connection);
    // The request's headers arrived on this socket: the header deadline is over.
    void headersReceived(GSocket* socket);

    int openConnections() const { return static_cast<int>(open_.size()); }

  private:
    struct Tracked;
    static void onConnectionGone(gpointer tracked, GObject* connection);
    void forget(GSocket* socket);
    void refuse(GSocketConnection* connection);

    ServerConnectionLimits limits_;
    std::unordered_map<GSocket*, std::unique_ptr<Tracked>> open_;
    int peakSinceRelease_ = 0;
    Timer memoryRelease_;
    bool refusing_ = false;
};

}  // namespace pelora
