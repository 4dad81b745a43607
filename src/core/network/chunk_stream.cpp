/*
 * Buffers chunks from a producer and hands them in order to one listener, from a drain posted to
 * the loop rather than from inside add(). Adding, closing, listening and resuming all go through
 * scheduleDrain(), which keeps at most one drain pending. The end is reported once, and cancelling
 * drops the queue and both listeners.
 */
#include "core/network/chunk_stream.h"

#include <utility>

#include "core/async/main_loop.h"

namespace pelora {

std::shared_ptr<ChunkStream> ChunkStream::create(Hooks hooks, size_t queueLimit) {
    return std::make_shared<ChunkStream>(std::move(hooks), queueLimit);
}

ChunkStream::ChunkStream(Hooks hooks, size_t queueLimit)
    : hooks_(std::move(hooks)), queueLimit_(queueLimit) {}

void ChunkStream::add(ByteChunk chunk) {
    if (isClosed() || chunk.empty()) {
        return;
    }
    // With a limit of 100 and 80 bytes queued, a chunk of 20 still fits but one of 30 does not:
    // the whole queue is dropped and the stream closes as overflowed.
    if (queuedBytes_ + chunk.size() > queueLimit_) {
        queue_.clear();
        queuedBytes_ = 0;
        overflowed_ = true;
        closed_ = true;
        scheduleDrain();
        return;
    }
    queuedBytes_ += chunk.size();
    queue_.push_back(std::move(chunk));
    scheduleDrain();
}

void ChunkStream::close() {
    if (isClosed()) {
        return;
    }
    closed_ = true;
    scheduleDrain();
}

void ChunkStream::listen(DataListener onData, DoneListener onDone) {
    if (listening_ || cancelled_) {
        return;
    }
    listening_ = true;
    onData_ = std::move(onData);
    onDone_ = std::move(onDone);
    scheduleDrain();
}

void ChunkStream::pause() {
    if (paused_ || cancelled_ || doneDelivered_) {
        return;
    }
    paused_ = true;
    if (hooks_.onPause) {
        hooks_.onPause();
    }
}

void ChunkStream::resume() {
    if (!paused_ || cancelled_) {
        return;
    }
    paused_ = false;
    if (hooks_.onResume) {
        hooks_.onResume();
    }
    scheduleDrain();
}

void ChunkStream::cancel() {
    if (cancelled_) {
        return;
    }
    cancelled_ = true;
    queue_.clear();
    queuedBytes_ = 0;
    onData_ = {};
    onDone_ = {};
    // Runs even after the end was delivered, but once at most, since cancelled_ is already set.
    if (auto onCancel = std::exchange(hooks_.onCancel, {})) {
        onCancel();
    }
    hooks_ = {};
}

// A normal end waits until the queue is empty and the stream is not paused; an overflow is
// reported even while paused.
bool ChunkStream::canDeliverDone() const {
    return closed_ && !doneDelivered_ && (overflowed_ || (queue_.empty() && !paused_));
}

void ChunkStream::scheduleDrain() {
    if (drainScheduled_ || !listening_ || cancelled_) {
        return;
    }
    if ((paused_ || queue_.empty()) && !canDeliverDone()) {
        return;
    }
    drainScheduled_ = true;
    // The weak reference lets the stream be destroyed before the posted drain runs.
    postToLoop([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->drain();
        }
    });
}

void ChunkStream::drain() {
    // Cleared first, so calls made by the listener can schedule another drain.
    drainScheduled_ = false;
    // The listener may pause or cancel the stream while it handles a chunk.
    while (!paused_ && !cancelled_ && !overflowed_ && !queue_.empty()) {
        ByteChunk chunk = std::move(queue_.front());
        queue_.pop_front();
        // Deducted before the listener runs, so an add() or cancel() from inside it works on a
        // correct total.
        queuedBytes_ -= chunk.size();
        onData_(chunk);
    }
    if (!cancelled_ && canDeliverDone()) {
        doneDelivered_ = true;
        onData_ = {};
        if (auto onDone = std::exchange(onDone_, {})) {
            onDone();
        }
    }
}

}  // namespace pelora
