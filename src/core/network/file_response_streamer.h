#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/async/completer.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/async/task.h"
#include "core/network/response_buffer_budget.h"
#include "core/network/server_message_watch.h"

namespace pelora {

// Streams a byte range of an opened file into a paused response, chunk after chunk, with
// chunk sizes from the shared budget: one small chunk at a time until the client has
// shown it reads, then up to two large ones, the next read while the previous is
// written. Keeps itself alive until the message ends.
class FileResponseStreamer : public std::enable_shared_from_this<FileResponseStreamer> {
  public:
    // The message must be paused, with its status and headers set.
    static void start(SoupServerMessage* message, GObjectPtr<GFileInputStream> file,
                      uint64_t offset, uint64_t length, std::string requestPath,
                      std::shared_ptr<ResponseBufferBudget> budget);

    FileResponseStreamer(SoupServerMessage* message, GObjectPtr<GFileInputStream> file,
                         uint64_t offset, uint64_t length, std::string requestPath,
                         std::shared_ptr<ResponseBufferBudget> budget);
    ~FileResponseStreamer();
    FileResponseStreamer(const FileResponseStreamer&) = delete;
    FileResponseStreamer& operator=(const FileResponseStreamer&) = delete;

  private:
    Task<void> run();
    Task<void> streamRange();
    Task<void> nextWake();
    void wake();
    bool mayReadAhead() const;
    void onChunkWritten();
    void releaseGrants();

    ServerMessageWatch watch_;
    GObjectPtr<GFileInputStream> file_;
    uint64_t offset_;
    uint64_t remaining_;
    std::string requestPath_;
    Cancellable cancellable_;
    std::shared_ptr<ResponseBufferBudget> budget_;
    // Held for chunks being read or waiting to be written, oldest first.
    std::deque<ResponseBufferBudget::Grant> grants_;
    uint64_t taken_ = 0;  // bytes the client has been written
    Completer<void> wake_;
    bool wakePending_ = false;
    bool appendedAny_ = false;
};

}  // namespace pelora
