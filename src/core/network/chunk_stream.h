#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "core/network/byte_chunk.h"

namespace pelora {

// A stream of byte chunks from one producer to one consumer, with flow control. The
// consumer pauses and resumes it; the producer learns of that, and of the consumer going
// away, through its hooks. Chunks added while the consumer is paused (or not listening
// yet) wait in the stream, up to a limit: a chunk that would take the waiting bytes past
// it drops them and ends the stream at once (overflowed()), so one stalled consumer
// cannot hold unbounded memory.
class ChunkStream : public std::enable_shared_from_this<ChunkStream> {
  public:
    static constexpr size_t kDefaultQueueLimit = 32 * 1024 * 1024;

    struct Hooks {
        std::function<void()> onPause;
        std::function<void()> onResume;
        std::function<void()> onCancel;  // the consumer went away
    };
    using DataListener = std::function<void(const ByteChunk&)>;
    using DoneListener = std::function<void()>;

    static std::shared_ptr<ChunkStream> create(Hooks hooks = {},
                                               size_t queueLimit = kDefaultQueueLimit);

    // Producer side. add() and close() after the end do nothing.
    void add(ByteChunk chunk);
    void close();
    // True once the producer closed the stream, it overflowed, or the consumer cancelled.
    bool isClosed() const { return closed_ || cancelled_; }

    // Consumer side. Chunks, then "done", are delivered on later turns of the loop, in
    // order, and never while paused (except "done" after an overflow). One listener.
    void listen(DataListener onData, DoneListener onDone);
    void pause();
    void resume();
    // Stops delivery for good and tells the producer; idempotent.
    void cancel();
    bool isPaused() const { return paused_; }
    bool overflowed() const { return overflowed_; }
    size_t queuedBytes() const { return queuedBytes_; }

    ChunkStream(Hooks hooks, size_t queueLimit);

  private:
    void scheduleDrain();
    void drain();
    bool canDeliverDone() const;

    Hooks hooks_;
    size_t queueLimit_;
    std::deque<ByteChunk> queue_;
    size_t queuedBytes_ = 0;
    DataListener onData_;
    DoneListener onDone_;
    bool listening_ = false;
    bool paused_ = false;
    bool closed_ = false;
    bool overflowed_ = false;
    bool cancelled_ = false;
    bool doneDelivered_ = false;
    bool drainScheduled_ = false;
};

}  // namespace pelora
