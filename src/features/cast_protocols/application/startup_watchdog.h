#pragma once

#include <chrono>
#include <functional>

#include "core/async/timer.h"

namespace pelora {

// Watches a freshly loaded stream: when the receiver has not reported it playing within
// the limit, calls back once so that the session can recast in compatibility mode.
class StartupWatchdog {
  public:
    explicit StartupWatchdog(std::chrono::milliseconds limit) : limit_(limit) {}

    // A new stream is on its way: it has not started, and nothing is armed.
    void reset() {
        timer_.cancel();
        started_ = false;
    }
    // The receiver plays the stream: the watchdog stands down until the next reset().
    void markStarted() {
        started_ = true;
        timer_.cancel();
    }
    bool hasStarted() const { return started_; }

    // (Re)arms the watchdog; onExpiry runs once after the limit unless playback started or
    // cancel() came first.
    void arm(std::function<void()> onExpiry) {
        timer_ = Timer::oneShot(limit_, [this, onExpiry = std::move(onExpiry)] {
            if (!started_) {
                onExpiry();
            }
        });
    }
    void cancel() { timer_.cancel(); }
    bool isArmed() const { return timer_.isActive(); }
    std::chrono::milliseconds limit() const { return limit_; }

  private:
    std::chrono::milliseconds limit_;
    bool started_ = false;
    Timer timer_;
};

}  // namespace pelora
