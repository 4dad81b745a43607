#include "features/playlist/application/probe_queue.h"

#include <utility>

namespace pelora {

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
    if (!waiters_.empty()) {
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        next->complete(true);
        return;
    }
    --running_;
}

void ProbeQueue::close() {
    auto waiters = std::exchange(waiters_, {});
    for (auto& waiter : waiters) {
        waiter->complete(false);
    }
}

}  // namespace pelora
