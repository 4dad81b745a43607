#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "core/async/timer.h"

namespace pelora {

// Runs an action at most once per window of time: a request after a quiet window runs it
// on a later turn of the loop, requests within the window share one run at the window's
// end. Requests made in the same turn always share one run.
class Throttle {
  public:
    using Clock = std::chrono::steady_clock;

    Throttle(std::chrono::milliseconds window, std::function<void()> action)
        : window_(window), action_(std::move(action)) {}

    void request() {
        const auto due = lastRun_ ? std::max(Clock::now(), *lastRun_ + window_) : Clock::now();
        schedule(due);
    }
    // Runs on a later turn whatever the window, for a last request that should not wait.
    void requestNow() { schedule(Clock::now()); }
    // Applies to requests from now on.
    void setWindow(std::chrono::milliseconds window) { window_ = window; }
    void cancel() { timer_.cancel(); }
    bool isPending() const { return timer_.isActive(); }

  private:
    void schedule(Clock::time_point due) {
        if (timer_.isActive() && scheduledFor_ <= due) {
            return;
        }
        scheduledFor_ = due;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(due - Clock::now(), Clock::duration(0)));
        timer_ = Timer::oneShot(wait, [this] {
            lastRun_ = Clock::now();
            action_();
        });
    }

    std::chrono::milliseconds window_;
    std::function<void()> action_;
    std::optional<Clock::time_point> lastRun_;
    Clock::time_point scheduledFor_{};
    Timer timer_;
};

}  // namespace pelora
