/*
 * Chains writes so that each waits for the one before it. save() joins the queued write or starts
 * one with writeFor(), saveSoon() reaches save() through a timer, and close() leaves at most one
 * final write to lastWrite(). The completer in lastWrite_ is the link the next write waits on.
 */
#include "features/playlist/application/coalescing_writer.h"

#include <utility>

#include "core/async/main_loop.h"

namespace pelora {

Task<void> CoalescingWriter::save() {
    auto self = shared_from_this();
    if (closed_) {
        co_return;
    }
    unsaved_ = true;
    if (!nextWrite_) {
        nextWrite_ = std::make_shared<Completer<void>>();
        writeFor(nextWrite_).detach();
    }
    auto done = nextWrite_;
    co_await done->wait();
}

Task<void> CoalescingWriter::writeFor(std::shared_ptr<Completer<void>> done) {
    auto self = shared_from_this();
    auto previous = std::exchange(lastWrite_, done);
    co_await nextTurn();
    if (previous) {
        co_await previous->wait();
    }
    // Cleared before writing, so that a save() made during the write queues another instead of
    // joining one that may have missed its change.
    if (nextWrite_ == done) {
        nextWrite_.reset();
    }
    if (!closed_) {
        unsaved_ = false;
        soonTimer_.cancel();
        co_await write_();
    }
    // Completed even when closing skipped the write, since save() callers and lastWrite() may be
    // waiting on it.
    done->complete();
}

void CoalescingWriter::saveSoon() {
    if (closed_) {
        return;
    }
    unsaved_ = true;
    if (soonTimer_.isActive()) {
        return;
    }
    std::weak_ptr<CoalescingWriter> weak = weak_from_this();
    soonTimer_ = Timer::oneShot(delay_, [weak] {
        if (auto writer = weak.lock(); writer && writer->unsaved_) {
            writer->save().detach();
        }
    });
}

void CoalescingWriter::close() {
    closed_ = true;
    soonTimer_.cancel();
    if (unsaved_) {
        unsaved_ = false;
        lastWrite(lastWrite_).detach();
    }
}

// After the write under way, if any: finishing before it, the last write would be
// replaced by the older content.
Task<void> CoalescingWriter::lastWrite(std::shared_ptr<Completer<void>> previous) {
    auto self = shared_from_this();
    if (previous) {
        co_await previous->wait();
    }
    co_await write_();
}

}  // namespace pelora
