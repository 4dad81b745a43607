#pragma once

#include <glib.h>

#include <chrono>
#include <coroutine>
#include <functional>

#include "core/async/task.h"

namespace pelora {

// Runs fn on a later turn of the default main context. Calls posted together run in
// the order they were posted.
void postToLoop(std::function<void()> fn);

// co_await nextTurn(): resumes on a later turn of the loop.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        postToLoop([h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};
inline NextTurn nextTurn() {
    return {};
}

// Iterates the default main context until the task has finished, then returns its
// result or rethrows its failure. For entry points and tests, never inside the loop.
template <typename T>
T runUntilComplete(Task<T> task) {
    while (!task.isReady()) {
        g_main_context_iteration(nullptr, TRUE);
    }
    return task.takeResult();
}

// Iterates the default main context until pred() is true or the limit passes.
// Returns pred()'s final value.
bool runUntil(const std::function<bool()>& pred,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

// Dispatches whatever is ready now, without blocking, until nothing is left or the
// limit passes. Used at shutdown so that pending completions can unwind.
void drainPendingEvents(std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace pelora
