#pragma once

#include <chrono>
#include <functional>

#include "core/async/timer.h"

namespace pelora {

// Moves a playing session's position on between the receiver's own reports: one second
// per tick whatever the period, never past the duration when one is known.
class PositionTicker {
  public:
    explicit PositionTicker(std::chrono::milliseconds period) : period_(period) {}

    // The position one tick after this one.
    static std::chrono::microseconds advance(std::chrono::microseconds position,
                                             std::chrono::microseconds duration) {
        auto next = position + std::chrono::seconds(1);
        if (duration > std::chrono::microseconds(0) && duration < next) {
            next = duration;
        }
        return next;
    }

    // Calls onTick every period; nothing when already running.
    void start(std::function<void()> onTick) {
        if (!timer_.isActive()) {
            timer_ = Timer::periodic(period_, std::move(onTick));
        }
    }
    void stop() { timer_.cancel(); }
    bool isRunning() const { return timer_.isActive(); }

  private:
    std::chrono::milliseconds period_;
    Timer timer_;
};

}  // namespace pelora
