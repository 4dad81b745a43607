#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/async/completer.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/async/task.h"
#include "core/network/server_message_watch.h"

namespace pelora {

// Streams a byte range of an opened file into a paused response, chunk after chunk,
// reading the next chunk while the previous one is written, so no more than a few chunks
// of a file are ever in memory. Keeps itself alive until the message ends.
class FileResponseStreamer : public std::enable_shared_from_this<FileResponseStreamer> {
  public:
    static constexpr size_t kChunkSize = 1024 * 1024;
    static constexpr int kMaxUnwrittenChunks = 2;

    // The message must be paused, with its status and headers set.
    static void start(SoupServerMessage* message, GObjectPtr<GFileInputStream> file,
                      uint64_t offset, uint64_t length, std::string requestPath);

    FileResponseStreamer(SoupServerMessage* message, GObjectPtr<GFileInputStream> file,
                         uint64_t offset, uint64_t length, std::string requestPath);

  private:
    Task<void> run();
    Task<void> streamRange();
    Task<void> nextWake();
    void wake();

    ServerMessageWatch watch_;
    GObjectPtr<GFileInputStream> file_;
    uint64_t offset_;
    uint64_t remaining_;
    std::string requestPath_;
    Cancellable cancellable_;
    Completer<void> wake_;
    bool wakePending_ = false;
    int unwrittenChunks_ = 0;
    bool appendedAny_ = false;
};

}  // namespace pelora
