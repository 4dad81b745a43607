#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/async/completer.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/async/task.h"
#include "core/network/response_buffer_budget.h"
#include "core/network/server_message_watch.h"
#include "core/network/stalled_response_park.h"

namespace pelora {

// What every file reply shares: the budget of queued chunks and the park of stalled
// replies.
struct FileResponseResources {
    std::shared_ptr<ResponseBufferBudget> budget;
    std::shared_ptr<StalledResponsePark> park;
};

// Streams a byte range of an opened file into a paused response, chunk after chunk, with
// chunk sizes from the shared budget: one small chunk at a time, through a small socket
// buffer, until the client has shown it reads; then up to two large ones through a large
// buffer, the next read while the previous is written. A reply whose client stops
// reading goes to the park. Keeps itself alive until the message ends.
class FileResponseStreamer : public std::enable_shared_from_this<FileResponseStreamer>,
                             public StalledResponsePark::Response {
  public:
    // The message must be paused, with its status and headers set.
    static void start(SoupServerMessage* message, GObjectPtr<GFileInputStream> file,
                      uint64_t offset, uint64_t length, std::string requestPath,
                      const FileResponseResources& resources);

    FileResponseStreamer(SoupServerMessage* message, GObjectPtr<GFileInputStream> file,
                         uint64_t offset, uint64_t length, std::string requestPath,
                         const FileResponseResources& resources);
    ~FileResponseStreamer();
    FileResponseStreamer(const FileResponseStreamer&) = delete;
    FileResponseStreamer& operator=(const FileResponseStreamer&) = delete;

    std::optional<StalledResponsePark::Clock::time_point> waitingSince() const override;
    ServerMessageWatch& messageWatch() override { return watch_; }

  private:
    Task<void> run();
    Task<void> streamRange();
    Task<void> nextWake();
    void wake();
    bool mayReadAhead() const;
    void onChunkWritten();
    void releaseGrants();
    void setSendBuffer(int bytes);

    ServerMessageWatch watch_;
    GObjectPtr<GFileInputStream> file_;
    uint64_t offset_;
    uint64_t remaining_;
    std::string requestPath_;
    Cancellable cancellable_;
    std::shared_ptr<ResponseBufferBudget> budget_;
    // Held for chunks being read or waiting to be written, oldest first.
    std::deque<ResponseBufferBudget::Grant> grants_;
    uint64_t taken_ = 0;         // bytes the client has been written
    int unwrittenAppended_ = 0;  // chunks handed to libsoup and not yet written
    StalledResponsePark::Clock::time_point lastProgress_;
    bool largeBuffer_ = false;
    Completer<void> wake_;
    bool wakePending_ = false;
    bool appendedAny_ = false;
};

}  // namespace pelora
