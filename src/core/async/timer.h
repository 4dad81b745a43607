#pragma once

#include <glib.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

#include "core/async/gio_awaiter.h"
#include "core/async/task.h"

namespace pelora {

// A one-shot or periodic timer on the main loop. Destroying the timer cancels it.
// The callback may cancel or destroy its own timer.
class Timer {
  public:
    Timer() = default;
    Timer(Timer&& other) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    static Timer oneShot(std::chrono::milliseconds after, std::function<void()> callback);
    static Timer periodic(std::chrono::milliseconds every, std::function<void()> callback);

    void cancel();
    // True until a one-shot timer has fired, or until cancel().
    bool isActive() const;

  private:
    struct State;
    static Timer start(std::chrono::milliseconds interval, bool repeat,
                       std::function<void()> callback);
    std::shared_ptr<State> state_;
};

// Resumes after the given time.
Task<void> delay(std::chrono::milliseconds duration);
// Resumes after the given time, or raises CancelledError as soon as the cancellable is
// cancelled.
Task<void> delay(std::chrono::milliseconds duration, Cancellable cancellable);

}  // namespace pelora
