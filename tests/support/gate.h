/*
 * Lets a test park coroutines and release them together: pass() queues a completer while closed,
 * and open() completes them all.
 */
#pragma once

#include <utility>
#include <vector>

#include "core/async/completer.h"
#include "core/async/task.h"

namespace pelora::testing {

// Where a fake waits while the test holds it: open unless closed.
class Gate {
  public:
    bool isOpen() const { return open_; }
    void close() { open_ = false; }
    void open() {
        open_ = true;
        // The list is emptied first, so a waiter that closes the gate and queues again does not
        // disturb this loop.
        for (auto& waiter : std::exchange(waiters_, {})) {
            waiter.complete();
        }
    }
    Task<void> pass() {
        if (open_) {
            co_return;
        }
        Completer<void> waiter;
        waiters_.push_back(waiter);
        ++waiting_;
        co_await waiter.wait();
        --waiting_;
    }
    int waiting() const { return waiting_; }

  private:
    bool open_ = true;
    int waiting_ = 0;
    std::vector<Completer<void>> waiters_;
};

}  // namespace pelora::testing
