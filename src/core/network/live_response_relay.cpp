/*
 * Forwards a live ChunkStream into an HTTP response as chunks arrive, and slows the producer to
 * the client's pace. Chunks handed to libsoup are counted until written; too many pause the
 * stream, and enough writes resume it. The end can come from the stream, from the message closing
 * or from a socket watch that notices a departed client, and bodyEnded_ makes sure that the first
 * of the stream and the socket watch decides how the body ends.
 */
#include "core/network/live_response_relay.h"

#include <glib-unix.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("LocalHttpServer");

}  // namespace

void LiveResponseRelay::start(SoupServerMessage* message, std::shared_ptr<ChunkStream> stream,
                              std::string requestPath) {
    auto relay =
        std::make_shared<LiveResponseRelay>(message, std::move(stream), std::move(requestPath));
    relay->run().detach();
}

LiveResponseRelay::LiveResponseRelay(SoupServerMessage* message,
                                     std::shared_ptr<ChunkStream> stream, std::string requestPath)
    : watch_(message, {.onWroteChunk = [this] { onWroteChunk(); },
                       .onWroteData = {},
                       .onClosed = [this] { closed_.complete(); }}),
      stream_(std::move(stream)),
      requestPath_(std::move(requestPath)) {}

LiveResponseRelay::~LiveResponseRelay() {
    stopWatchingSocket();
}

Task<void> LiveResponseRelay::run() {
    // Keeps the relay alive until the message closes. The stream's listeners hold weak pointers
    // instead, because the relay owns the stream and strong ones would form a cycle.
    auto self = shared_from_this();
    std::weak_ptr<LiveResponseRelay> weak = self;
    stream_->listen(
        [weak](const ByteChunk& chunk) {
            if (auto relay = weak.lock()) {
                relay->onChunk(chunk);
            }
        },
        [weak] {
            if (auto relay = weak.lock()) {
                relay->onStreamDone();
            }
        });
    watchSocket();
    co_await closed_.wait();
    stopWatchingSocket();
    // Tells the producer that nobody listens any more; it changes nothing if the socket watch has
    // already cancelled.
    stream_->cancel();
    if (!watch_.bodyWritten()) {
        kLogger.info("Connexion client interrompue (" + requestPath_ + ")");
    }
}

void LiveResponseRelay::onChunk(const ByteChunk& chunk) {
    if (!watch_.isOpen() || bodyEnded_) {
        return;
    }
    watch_.append(chunk);
    unwritten_.push_back(chunk.size());
    unwrittenBytes_ += chunk.size();
    // The chunk is appended before the test, so the backlog can pass the window by up to one
    // chunk. Resuming waits for half the window to avoid switching at each write: with a window of
    // 100 bytes, a backlog of 110 pauses the stream and 50 resumes it.
    if (unwrittenBytes_ > kWriteWindow) {
        stream_->pause();
    }
}

void LiveResponseRelay::onWroteChunk() {
    if (unwritten_.empty()) {
        return;
    }
    unwrittenBytes_ -= unwritten_.front();
    unwritten_.pop_front();
    if (stream_->isPaused() && unwrittenBytes_ <= kWriteWindow / 2) {
        stream_->resume();
    }
}

void LiveResponseRelay::onStreamDone() {
    if (bodyEnded_) {
        return;
    }
    bodyEnded_ = true;
    stopWatchingSocket();
    // An overflow dropped chunks, so the connection is cut; completing the body would present a
    // truncated stream as whole.
    if (stream_->overflowed()) {
        kLogger.warning("Client trop lent, flux direct coupé (" + requestPath_ + ")");
        watch_.abortConnection();
    } else {
        watch_.completeBody();
    }
}

void LiveResponseRelay::watchSocket() {
    GSocket* socket = watch_.socket();
    if (socket == nullptr || socketSource_ != nullptr) {
        return;
    }
    // A plain descriptor source: a GSocket source would be subject to the socket's idle
    // timeout and, once that passed, fail the next write of a stream that only waits for
    // its source.
    socketSource_ = g_unix_fd_source_new(g_socket_get_fd(socket),
                                         static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    // The source gets a bare pointer, so the destructor also stops the watch.
    g_source_set_callback(socketSource_, G_SOURCE_FUNC(onSocketEvent), this, nullptr);
    g_source_attach(socketSource_, nullptr);
}

void LiveResponseRelay::stopWatchingSocket() {
    if (socketSource_ != nullptr) {
        g_source_destroy(socketSource_);
        g_source_unref(socketSource_);
        socketSource_ = nullptr;
    }
}

gboolean LiveResponseRelay::onSocketEvent(gint fd, GIOCondition condition, gpointer self) {
    auto* relay = static_cast<LiveResponseRelay*>(self);
    bool gone = (condition & (G_IO_HUP | G_IO_ERR)) != 0;
    if (!gone) {
        char probe = 0;
        // Peeking leaves the byte for libsoup to read. A result of 0 means the client closed its
        // side, and a negative one is an error unless it just says to try later.
        const ssize_t peeked = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return G_SOURCE_CONTINUE;
        }
        // Bytes from the client (a pipelined request) are libsoup's business: stop watching.
        gone = peeked <= 0;
    }
    // Unread bytes would keep the descriptor readable and fire this callback over and over, so the
    // watch ends even when the client is still there.
    relay->stopWatchingSocket();
    if (gone && !relay->bodyEnded_) {
        relay->bodyEnded_ = true;
        relay->stream_->cancel();
        relay->watch_.abortConnection();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace pelora
