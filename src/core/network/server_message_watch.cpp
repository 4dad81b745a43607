/*
 * Ties five libsoup signals to one message and turns them into handler calls and state. Producers
 * append chunks and finally complete the body; each step unpauses the message so that libsoup
 * writes, unless it is parked. `onEnded()` clears `open_`, after which the operations return
 * without touching the message.
 */
#include "core/network/server_message_watch.h"

#include <utility>

#include "core/network/server_connection_socket.h"

namespace pelora {

ServerMessageWatch::ServerMessageWatch(SoupServerMessage* message, Handlers handlers)
    : message_(GObjectPtr<SoupServerMessage>::share(message)), handlers_(std::move(handlers)) {
    // Each signal carries `this` as its data, so the object must stay at one address until the
    // destructor disconnects them.
    signalIds_[0] = g_signal_connect(message, "wrote-chunk", G_CALLBACK(onWroteChunk), this);
    signalIds_[1] = g_signal_connect(message, "wrote-body", G_CALLBACK(onWroteBody), this);
    signalIds_[2] = g_signal_connect(message, "finished", G_CALLBACK(onEnded), this);
    signalIds_[3] = g_signal_connect(message, "disconnected", G_CALLBACK(onEnded), this);
    signalIds_[4] = g_signal_connect(message, "wrote-body-data", G_CALLBACK(onWroteData), this);
}

ServerMessageWatch::~ServerMessageWatch() {
    for (gulong id : signalIds_) {
        g_signal_handler_disconnect(message_.get(), id);
    }
}

void ServerMessageWatch::append(const ByteChunk& chunk) {
    if (!open_) {
        return;
    }
    soup_message_body_append_bytes(soup_server_message_get_response_body(message_.get()),
                                   chunk.get());
    // Unpausing here would undo the parking; the chunk waits in the body until `unpark()`.
    if (!parked_) {
        soup_server_message_unpause(message_.get());
    }
}

void ServerMessageWatch::park() {
    if (open_ && !parked_) {
        parked_ = true;
        soup_server_message_pause(message_.get());
    }
}

void ServerMessageWatch::unpark() {
    if (open_ && parked_) {
        parked_ = false;
        soup_server_message_unpause(message_.get());
    }
}

void ServerMessageWatch::completeBody() {
    if (!open_) {
        return;
    }
    // Completion overrides parking, since libsoup must run again to end the message.
    parked_ = false;
    soup_message_body_complete(soup_server_message_get_response_body(message_.get()));
    soup_server_message_unpause(message_.get());
}

void ServerMessageWatch::abortConnection() {
    if (!open_) {
        return;
    }
    if (GSocket* socket = connectionSocketOf(message_.get())) {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }
    // libsoup notices the cut socket once it has something to do again.
    completeBody();
}

void ServerMessageWatch::replaceWithError(guint status) {
    if (!open_) {
        return;
    }
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message_.get());
    // The headers prepared for the planned body no longer hold: the error has no range and a
    // length of zero.
    soup_message_headers_remove(headers, "Content-Range");
    soup_message_headers_set_content_length(headers, 0);
    soup_server_message_set_status(message_.get(), status, nullptr);
    completeBody();
}

GSocket* ServerMessageWatch::socket() const {
    return open_ ? connectionSocketOf(message_.get()) : nullptr;
}

void ServerMessageWatch::onWroteChunk(SoupServerMessage*, gpointer self) {
    auto* watch = static_cast<ServerMessageWatch*>(self);
    if (watch->open_ && watch->handlers_.onWroteChunk) {
        watch->handlers_.onWroteChunk();
    }
}

void ServerMessageWatch::onWroteData(SoupServerMessage*, guint, gpointer self) {
    auto* watch = static_cast<ServerMessageWatch*>(self);
    if (watch->open_ && watch->handlers_.onWroteData) {
        watch->handlers_.onWroteData();
    }
}

void ServerMessageWatch::onWroteBody(SoupServerMessage*, gpointer self) {
    // Recorded before the end signal, so `onClosed` can tell a fully written body from a broken
    // one through `bodyWritten()`.
    static_cast<ServerMessageWatch*>(self)->bodyWritten_ = true;
}

void ServerMessageWatch::onEnded(SoupServerMessage*, gpointer self) {
    auto* watch = static_cast<ServerMessageWatch*>(self);
    if (!watch->open_) {
        return;
    }
    // Cleared before the handler runs, so calls it makes back into the watch do nothing, and a
    // second end signal returns early.
    watch->open_ = false;
    // The handler is moved to a local and the watch is not used after the call, so the handler may
    // destroy the watch.
    if (auto onClosed = std::exchange(watch->handlers_.onClosed, {})) {
        onClosed();
    }
}

}  // namespace pelora
