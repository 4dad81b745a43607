#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/network/byte_chunk.h"
#include "core/network/chunk_stream.h"
#include "core/network/server_message_watch.h"

namespace pelora {

// Copies one client's live chunk stream into a response of unknown length. The stream is
// paused while more than a window of bytes waits to be written to a slow client. While
// no data flows, the client's socket is watched: libsoup itself notices a client that
// left only when it next writes. Keeps itself alive until the message ends.
class LiveResponseRelay : public std::enable_shared_from_this<LiveResponseRelay> {
  public:
    static constexpr size_t kWriteWindow = 1024 * 1024;

    // The message must be paused, with its status, headers and body encoding set.
    static void start(SoupServerMessage* message, std::shared_ptr<ChunkStream> stream,
                      std::string requestPath);

    LiveResponseRelay(SoupServerMessage* message, std::shared_ptr<ChunkStream> stream,
                      std::string requestPath);
    ~LiveResponseRelay();

  private:
    Task<void> run();
    void onChunk(const ByteChunk& chunk);
    void onStreamDone();
    void onWroteChunk();
    void watchSocket();
    void stopWatchingSocket();
    static gboolean onSocketEvent(gint fd, GIOCondition condition, gpointer self);

    ServerMessageWatch watch_;
    std::shared_ptr<ChunkStream> stream_;
    std::string requestPath_;
    std::deque<size_t> unwritten_;
    size_t unwrittenBytes_ = 0;
    Completer<void> closed_;
    GSource* socketSource_ = nullptr;
    bool bodyEnded_ = false;
};

}  // namespace pelora
