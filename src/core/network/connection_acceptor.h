#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>

#include "core/async/gobject_ptr.h"
#include "core/async/timer.h"
#include "core/network/server_limits.h"

namespace pelora {

// Accepts the connections of a listening socket on the main loop and hands each one on.
// When the process runs out of descriptors it stops accepting (new connections wait in
// the backlog), tries again after a delay that doubles up to a maximum, and logs one line
// per such episode instead of failing in a busy loop.
class ConnectionAcceptor {
  public:
    using Handler = std::function<void(GObjectPtr<GSocketConnection> connection)>;

    ConnectionAcceptor(GObjectPtr<GSocket> listening, Handler onConnection,
                       const ServerConnectionLimits& limits);
    ~ConnectionAcceptor();
    ConnectionAcceptor(const ConnectionAcceptor&) = delete;
    ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

  private:
    static gboolean onReadable(GSocket*, GIOCondition, gpointer self);
    // False once accepting has to pause.
    bool acceptPending();
    void watch();
    void unwatch();
    void pause(int error);
    void retry();

    GObjectPtr<GSocket> listening_;
    Handler onConnection_;
    std::chrono::milliseconds retryFirst_;
    std::chrono::milliseconds retryMax_;
    std::chrono::milliseconds retryDelay_;
    GSource* source_ = nullptr;
    Timer retryTimer_;
    bool paused_ = false;
};

}  // namespace pelora
