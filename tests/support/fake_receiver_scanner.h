#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

#include "core/async/completer.h"
#include "core/async/main_loop.h"
#include "features/discovery/domain/receiver_scanner.h"

namespace pelora::testing {

// A scanner whose answers the test writes. Each scan answers `found` on the next turn
// of the loop, or, while `holdScans` is set, waits until the test answers it.
class FakeReceiverScanner : public ReceiverScanner {
  public:
    Task<std::vector<TvReceiver>> scan() override {
        ++scans;
        if (!holdScans) {
            co_await nextTurn();
            co_return found;
        }
        pending.emplace_back();
        Completer<std::vector<TvReceiver>> answer = pending.back();
        co_return co_await answer.wait();
    }

    // Answers the oldest held scan and lets the loop deliver the answer.
    void answer(std::vector<TvReceiver> receivers) {
        ASSERT_FALSE(pending.empty()) << "no scan is waiting";
        Completer<std::vector<TvReceiver>> oldest = pending.front();
        pending.pop_front();
        oldest.complete(std::move(receivers));
        drainPendingEvents();
    }
    // Answers every held scan with nothing.
    void answerAll() {
        while (!pending.empty()) {
            answer({});
        }
    }

    std::vector<TvReceiver> found;
    bool holdScans = false;
    int scans = 0;
    std::deque<Completer<std::vector<TvReceiver>>> pending;
};

}  // namespace pelora::testing
