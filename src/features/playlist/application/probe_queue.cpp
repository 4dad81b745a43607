/*
 * Limits concurrent probes with a count of slots and a queue of completers. A caller that finds no
 * free slot suspends in acquire(). It resumes when an idle callback passes it a slot, or when
 * close() refuses it.
 */
#include "features/playlist/application/probe_queue.h"

#include <utility>

namespace pelora {

ProbeQueue::~ProbeQueue() {
    if (handoverSource_ != 0) {
        g_source_remove(handoverSource_);
    }
}

Task<bool> ProbeQueue::acquire() {
    if (running_ < maxConcurrent_ && waiters_.empty()) {
        ++running_;
        co_return true;
    }
    auto turn = std::make_shared<Completer<bool>>();
    waiters_.push_back(turn);
    ++queued_;
    const bool granted = co_await turn->wait();
    --queued_;
    co_return granted;
}

void ProbeQueue::release() {
    if (waiters_.empty()) {
        --running_;
        return;
    }
    // running_ still counts this slot until handOverOne() deals with it, so a newcomer cannot take
    // it out of turn.
    ++handovers_;
    if (handoverSource_ == 0) {
        handoverSource_ =
            g_idle_add_full(G_PRIORITY_DEFAULT, &ProbeQueue::handOverOne, this, nullptr);
    }
}

gboolean ProbeQueue::handOverOne(gpointer self) {
    auto* queue = static_cast<ProbeQueue*>(self);
    --queue->handovers_;
    const bool more = queue->handovers_ > 0;
    // Cleared before the waiter resumes, so that a release() it makes can install a new source.
    if (!more) {
        queue->handoverSource_ = 0;
    }
    if (queue->waiters_.empty()) {
        --queue->running_;
    } else {
        auto next = std::move(queue->waiters_.front());
        queue->waiters_.pop_front();
        // The probe it resumes may release a slot or close the queue.
        next->complete(true);
    }
    return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void ProbeQueue::close() {
    if (handoverSource_ != 0) {
        g_source_remove(handoverSource_);
        handoverSource_ = 0;
    }
    // Slots still in transit stop counting: 3 running with 2 handovers leaves 1.
    running_ -= handovers_;
    handovers_ = 0;
    auto waiters = std::exchange(waiters_, {});
    for (auto& waiter : waiters) {
        waiter->complete(false);
    }
}

}  // namespace pelora
