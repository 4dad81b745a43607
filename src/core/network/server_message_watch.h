#pragma once

#include <libsoup/soup.h>

#include <functional>

#include "core/async/gobject_ptr.h"
#include "core/network/byte_chunk.h"

namespace pelora {

// Follows one libsoup server message while its body is produced asynchronously, and is
// the only way the producers touch it. The message ends either by "finished" or, when the
// server is disconnected, by "disconnected" alone; after either, libsoup must not be
// touched any more, so every operation here then does nothing.
class ServerMessageWatch {
  public:
    struct Handlers {
        std::function<void()> onWroteChunk;  // one appended chunk went out
        std::function<void()> onWroteData;   // some body bytes went out
        std::function<void()> onClosed;      // the message ended, either way
    };

    ServerMessageWatch(SoupServerMessage* message, Handlers handlers);
    ~ServerMessageWatch();
    ServerMessageWatch(const ServerMessageWatch&) = delete;
    ServerMessageWatch& operator=(const ServerMessageWatch&) = delete;

    bool isOpen() const { return open_; }
    // The whole body went out before the message ended.
    bool bodyWritten() const { return bodyWritten_; }

    // Appends a chunk and lets libsoup write it (later, while parked).
    void append(const ByteChunk& chunk);
    // Parked, libsoup stops waiting for the client's socket (and stops watching it); the
    // appended chunks stay until unpark().
    void park();
    void unpark();
    bool isParked() const { return parked_; }
    // No more chunks: libsoup ends the body once the appended ones are written.
    void completeBody();
    // Cuts the client's connection, for a body that cannot be finished.
    void abortConnection();
    // Answers with a bare error status instead; only while no body chunk was appended.
    void replaceWithError(guint status);
    // The client's socket, for watching it while no data flows; null once ended.
    GSocket* socket() const;

  private:
    static void onWroteChunk(SoupServerMessage*, gpointer self);
    static void onWroteData(SoupServerMessage*, guint, gpointer self);
    static void onWroteBody(SoupServerMessage*, gpointer self);
    static void onEnded(SoupServerMessage*, gpointer self);

    GObjectPtr<SoupServerMessage> message_;
    Handlers handlers_;
    gulong signalIds_[5] = {};
    bool open_ = true;
    bool parked_ = false;
    bool bodyWritten_ = false;
};

}  // namespace pelora
