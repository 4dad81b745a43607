#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

#include "core/async/completer.h"
#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/async/task.h"
#include "core/network/byte_chunk.h"

namespace pelora {

// Reads a GIO input stream chunk after chunk on the main loop and hands each chunk on.
// While paused no read is outstanding, so on a socket TCP back-pressure reaches the
// sender. Reading ends at the end of the stream, on the first error, or on cancel().
class PausableStreamReader : public std::enable_shared_from_this<PausableStreamReader> {
  public:
    using DataHandler = std::function<void(ByteChunk chunk)>;
    // Called once when the stream ends by itself: null for a clean end, else the failure.
    using EndHandler = std::function<void(std::exception_ptr failure)>;

    static std::shared_ptr<PausableStreamReader> start(GObjectPtr<GInputStream> stream,
                                                       size_t chunkSize, DataHandler onData,
                                                       EndHandler onEnd);

    // A read already under way still delivers its chunk.
    void pause();
    void resume();
    bool isPaused() const { return paused_; }
    // Stops reading; completes once the outstanding read, if any, has returned. No handler
    // is called after cancel().
    Task<void> cancel();

    PausableStreamReader(GObjectPtr<GInputStream> stream, size_t chunkSize, DataHandler onData,
                         EndHandler onEnd);

  private:
    Task<void> run();

    GObjectPtr<GInputStream> stream_;
    size_t chunkSize_;
    DataHandler onData_;
    EndHandler onEnd_;
    Cancellable cancellable_;
    Completer<void> resumed_;
    Completer<void> finished_;
    bool paused_ = false;
    bool cancelled_ = false;
};

}  // namespace pelora
