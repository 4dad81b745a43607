/*
 * Keeps one `Tracked` entry per admitted connection, keyed by its socket. `admit()` sets the idle
 * timeout, arms the header deadline and registers a weak reference; `headersReceived()` cancels
 * the deadline, and the weak notification removes the entry when the connection object goes. The
 * size of `open_` is the connection count behind the cap, the warning and the delayed memory
 * release.
 */
#include "core/network/server_connection_guard.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/utils/app_logger.h"
#include "core/utils/memory_release.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("LocalHttpServer");

// Sent as it stands, so Content-Length must be kept equal to the body's 20 bytes if the text
// changes.
constexpr std::string_view kRefusal =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Server: Pelora/1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 20\r\n"
    "Retry-After: 1\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Too many connections";

}  // namespace

struct ServerConnectionGuard::Tracked {
    ServerConnectionGuard* guard = nullptr;
    GSocketConnection* connection = nullptr;  // weakly referenced
    GSocket* socket = nullptr;                // the connection's own
    Timer headerDeadline;
};

ServerConnectionGuard::ServerConnectionGuard(ServerConnectionLimits limits) : limits_(limits) {}

ServerConnectionGuard::~ServerConnectionGuard() {
    // Connections may outlive the guard; without this their weak notifications would reach freed
    // entries.
    for (auto& [socket, tracked] : open_) {
        g_object_weak_unref(G_OBJECT(tracked->connection), &onConnectionGone, tracked.get());
    }
}

bool ServerConnectionGuard::admit(GSocketConnection* connection) {
    if (openConnections() >= limits_.maxConnections) {
        refuse(connection);
        return false;
    }
    // Logging is rearmed only below half the cap, 512 of 1024, so a count hovering at the limit
    // does not warn again and again.
    if (refusing_ && openConnections() < limits_.maxConnections / 2) {
        refusing_ = false;
    }
    GSocket* socket = g_socket_connection_get_socket(connection);
    g_socket_set_timeout(socket, static_cast<guint>(limits_.idleTimeout.count()));
    auto tracked = std::make_unique<Tracked>();
    tracked->guard = this;
    tracked->connection = connection;
    tracked->socket = socket;
    // Shutting the socket down makes libsoup see the end of the request and let it go.
    tracked->headerDeadline = Timer::oneShot(limits_.requestHeadersTimeout, [socket] {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    });
    // The entry's heap address is the callback data; moving the `unique_ptr` into the map leaves
    // that address unchanged.
    g_object_weak_ref(G_OBJECT(connection), &onConnectionGone, tracked.get());
    open_[socket] = std::move(tracked);
    peakSinceRelease_ = std::max(peakSinceRelease_, openConnections());
    return true;
}

void ServerConnectionGuard::headersReceived(GSocket* socket) {
    const auto found = open_.find(socket);
    if (found != open_.end()) {
        found->second->headerDeadline.cancel();
    }
}

// The connection is already being disposed of here, so only the socket pointer is used, as a map
// key. The entry itself is freed by `forget()`.
void ServerConnectionGuard::onConnectionGone(gpointer data, GObject*) {
    auto* tracked = static_cast<Tracked*>(data);
    tracked->guard->forget(tracked->socket);
}

void ServerConnectionGuard::forget(GSocket* socket) {
    open_.erase(socket);
    // After a load the allocator keeps the freed heap; hand it back once things settle.
    if (peakSinceRelease_ >= limits_.loadConnections &&
        openConnections() <= peakSinceRelease_ / 2 && !memoryRelease_.isActive()) {
        memoryRelease_ = Timer::oneShot(limits_.memoryReturnDelay, [this] {
            // The present count becomes the new peak. With a threshold of 32, a peak of 40 arms
            // the timer at 20 open connections, and another release needs a new climb to 32.
            peakSinceRelease_ = openConnections();
            returnFreedMemoryToSystem();
        });
    }
}

// Answers before reading the request: whatever the client sent is dropped with the socket.
void ServerConnectionGuard::refuse(GSocketConnection* connection) {
    if (!refusing_) {
        refusing_ = true;
        kLogger.warning("Trop de connexions simultanées (" + std::to_string(openConnections()) +
                        ") : les suivantes sont refusées");
    }
    GSocket* socket = g_socket_connection_get_socket(connection);
    // Sending and receiving here do not block, so a refused client cannot hold up the main loop.
    g_socket_send_with_blocking(socket, kRefusal.data(), kRefusal.size(), FALSE, nullptr, nullptr);
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    char discard[4096];
    // Closing a socket with unread input can make TCP reset the connection and lose the 503, so
    // what has already arrived is drained first.
    while (g_socket_receive_with_blocking(socket, discard, sizeof discard, FALSE, nullptr,
                                          nullptr) > 0) {
    }
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
}

}  // namespace pelora
