/*
 * Takes connections off a listening socket in batches and passes each to a handler, on GLib's
 * default main context. Normally a readable source drives acceptPending(); when accepting fails
 * for a lasting reason, that source is dropped and a one-shot timer takes over until an attempt no
 * longer fails that way. Both callbacks hold a bare pointer to the object, so the destructor stops
 * them before it closes the socket.
 */
#include "core/network/connection_acceptor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("LocalHttpServer");

// Accepted per turn of the loop, so that requests already accepted are served meanwhile.
constexpr int kAcceptBatch = 64;

bool isOutOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

// A configured maximum below the first delay is raised to it, so the delay cannot shrink when it
// doubles.
ConnectionAcceptor::ConnectionAcceptor(GObjectPtr<GSocket> listening, Handler onConnection,
                                       const ServerConnectionLimits& limits)
    : listening_(std::move(listening)),
      onConnection_(std::move(onConnection)),
      retryFirst_(limits.acceptRetryFirst),
      retryMax_(std::max(limits.acceptRetryMax, limits.acceptRetryFirst)),
      retryDelay_(retryFirst_) {
    watch();
}

ConnectionAcceptor::~ConnectionAcceptor() {
    unwatch();
    retryTimer_.cancel();
    g_socket_close(listening_.get(), nullptr);
}

void ConnectionAcceptor::watch() {
    source_ = g_socket_create_source(listening_.get(), G_IO_IN, nullptr);
    g_source_set_callback(source_, G_SOURCE_FUNC(onReadable), this, nullptr);
    g_source_attach(source_, nullptr);
}

void ConnectionAcceptor::unwatch() {
    if (source_ != nullptr) {
        g_source_destroy(source_);
        g_source_unref(std::exchange(source_, nullptr));
    }
}

gboolean ConnectionAcceptor::onReadable(GSocket*, GIOCondition, gpointer self) {
    auto* acceptor = static_cast<ConnectionAcceptor*>(self);
    if (acceptor->acceptPending()) {
        return G_SOURCE_CONTINUE;
    }
    // pause() has already armed the timer, and G_SOURCE_REMOVE destroys the source, so just our
    // reference is left to drop. The null source_ keeps unwatch() from touching it again.
    g_source_unref(std::exchange(acceptor->source_, nullptr));
    return G_SOURCE_REMOVE;
}

bool ConnectionAcceptor::acceptPending() {
    for (int i = 0; i < kAcceptBatch; ++i) {
        const int fd = accept4(g_socket_get_fd(listening_.get()), nullptr, nullptr,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // An empty backlog, a signal or a client that gave up needs no delay: the source fires
            // again if connections still wait.
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR ||
                error == ECONNABORTED) {
                return true;
            }
            pause(error);
            return false;
        }
        // An accepted connection is what ends an episode; a retry that finds the backlog empty
        // resumes watching but keeps the longer delay.
        paused_ = false;
        retryDelay_ = retryFirst_;
        auto socket = GObjectPtr<GSocket>::adopt(g_socket_new_from_fd(fd, nullptr));
        if (!socket) {
            ::close(fd);
            continue;
        }
        onConnection_(GObjectPtr<GSocketConnection>::adopt(
            g_socket_connection_factory_create_connection(socket.get())));
    }
    return true;
}

void ConnectionAcceptor::pause(int error) {
    if (!paused_) {
        paused_ = true;
        const char* reason =
            isOutOfResources(error) ? "descripteurs ou mémoire épuisés" : "erreur d'acceptation";
        kLogger.warning(std::string("Acceptation des connexions suspendue (") + reason + " : " +
                        std::strerror(error) + ")");
    }
    // With a first delay of 100 ms and a maximum of 1000, successive waits are 100, 200, 400, 800,
    // then 1000 ms.
    const std::chrono::milliseconds delay = retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, retryMax_);
    retryTimer_ = Timer::oneShot(delay, [this] { retry(); });
}

void ConnectionAcceptor::retry() {
    if (acceptPending()) {
        watch();
    }
}

}  // namespace pelora
