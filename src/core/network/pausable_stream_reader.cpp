/*
 * Runs one coroutine per stream that reads a chunk, passes it on and only then asks for the next.
 * The pause, resume and cancel calls set flags and complete `resumed_`, which the loop in `run()`
 * checks between reads. `finished_` is completed as the loop's last act, and `cancel()` waits on
 * it.
 */
#include "core/network/pausable_stream_reader.h"

#include <utility>

#include "core/async/gerror_translation.h"

namespace pelora {

std::shared_ptr<PausableStreamReader> PausableStreamReader::start(GObjectPtr<GInputStream> stream,
                                                                  size_t chunkSize,
                                                                  DataHandler onData,
                                                                  EndHandler onEnd) {
    auto reader = std::make_shared<PausableStreamReader>(std::move(stream), chunkSize,
                                                         std::move(onData), std::move(onEnd));
    // The coroutine is detached, so the reference `run()` takes to itself keeps the reader alive
    // even if the caller drops the returned pointer.
    reader->run().detach();
    return reader;
}

PausableStreamReader::PausableStreamReader(GObjectPtr<GInputStream> stream, size_t chunkSize,
                                           DataHandler onData, EndHandler onEnd)
    : stream_(std::move(stream)),
      chunkSize_(chunkSize),
      onData_(std::move(onData)),
      onEnd_(std::move(onEnd)) {}

void PausableStreamReader::pause() {
    if (paused_ || cancelled_) {
        return;
    }
    paused_ = true;
    // A completer already used by an earlier resume would no longer hold `run()` back, so each new
    // pause needs a fresh one.
    if (resumed_.isCompleted()) {
        resumed_ = Completer<void>();
    }
}

void PausableStreamReader::resume() {
    if (!paused_) {
        return;
    }
    paused_ = false;
    resumed_.complete();
}

Task<void> PausableStreamReader::cancel() {
    auto self = shared_from_this();
    if (!cancelled_) {
        cancelled_ = true;
        onData_ = {};
        onEnd_ = {};
        cancellable_.cancel();
        // Wakes a loop waiting in a pause; `paused_` stays set, but the loop tests `cancelled_`
        // first and leaves.
        resumed_.complete();
    }
    co_await finished_.wait();
}

Task<void> PausableStreamReader::run() {
    auto self = shared_from_this();
    std::exception_ptr failure;
    bool ended = false;
    while (!cancelled_) {
        if (paused_) {
            co_await resumed_.wait();
            continue;
        }
        auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(stream_.get(), chunkSize_, G_PRIORITY_DEFAULT,
                                            cancellable_.get(), cb, data);
        });
        GError* error = nullptr;
        // The finish call comes before the cancel test because it collects the bytes or error of a
        // read that has already returned.
        GBytes* bytes = g_input_stream_read_bytes_finish(stream_.get(), result.get(), &error);
        ByteChunk chunk = ByteChunk::adopt(bytes);
        if (cancelled_) {
            g_clear_error(&error);
            break;
        }
        if (error != nullptr) {
            failure = translateGError(error, ErrorContext::network);
            g_error_free(error);
            ended = true;
            break;
        }
        // GIO reports the end of the stream as a successful read of zero bytes, hence the error
        // test first.
        if (chunk.empty()) {
            ended = true;
            break;
        }
        if (onData_) {
            onData_(std::move(chunk));
        }
    }
    if (ended && !cancelled_) {
        // Moving the handler out before the call leaves `onEnd_` empty, so it cannot run twice.
        if (auto onEnd = std::exchange(onEnd_, {})) {
            onEnd(failure);
        }
    }
    onData_ = {};
    finished_.complete();
}

}  // namespace pelora
