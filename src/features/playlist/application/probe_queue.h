#pragma once

#include <glib.h>

#include <cstddef>
#include <deque>
#include <memory>

#include "core/async/completer.h"
#include "core/async/task.h"

namespace pelora {

// Lets a few probes run at the same time; the others wait for a slot in the order they
// asked for one. A slot given back passes to the next waiting probe on a later turn of
// the loop, one per turn: when many probes end together, their successors start over
// several turns instead of all in the one that saw them end.
class ProbeQueue {
  public:
    explicit ProbeQueue(std::size_t maxConcurrent) : maxConcurrent_(maxConcurrent) {}
    ~ProbeQueue();
    ProbeQueue(const ProbeQueue&) = delete;
    ProbeQueue& operator=(const ProbeQueue&) = delete;

    // True: the caller holds a slot and gives it back with release(). False: the queue was
    // closed while waiting.
    Task<bool> acquire();
    // Hands the slot to the next waiting probe, if any.
    void release();
    // Every probe waiting now is told no.
    void close();

    std::size_t running() const { return running_; }
    std::size_t queued() const { return queued_; }
    std::size_t maxConcurrent() const { return maxConcurrent_; }

  private:
    static gboolean handOverOne(gpointer self);

    std::size_t maxConcurrent_;
    // Slots held, and given back but not yet passed on.
    std::size_t running_ = 0;
    std::size_t handovers_ = 0;
    std::size_t queued_ = 0;
    std::deque<std::shared_ptr<Completer<bool>>> waiters_;
    guint handoverSource_ = 0;
};

}  // namespace pelora
