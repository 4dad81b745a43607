/*
 * Holds a one-shot result in a state shared by the completer, its awaiters and its futures, so
 * that the result can outlive the completer. Awaiting a completed state continues at once;
 * otherwise the coroutine's handle is queued there. The first value or error stored posts one
 * callback that resumes the queued coroutines.
 */
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/async/main_loop.h"
#include "core/async/task.h"

namespace pelora {

// A one-shot result completed from a callback. Any number of coroutines may wait
// for it; they resume on a later turn of the loop, never inside complete().
template <typename T = void>
class Completer {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        // For void this holds a monostate, so has_value() marks completion even when there is no
        // result to return.
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        bool completed() const { return value.has_value() || error != nullptr; }
    };

  public:
    class Awaiter {
      public:
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        bool await_ready() const noexcept { return state_->completed(); }
        void await_suspend(std::coroutine_handle<> h) { state_->waiters.push_back(h); }
        T await_resume() const {
            if (state_->error) {
                std::rethrow_exception(state_->error);
            }
            if constexpr (!std::is_void_v<T>) {
                // Copied rather than moved out, because other waiters may still read the same
                // value.
                return *state_->value;
            }
        }

      private:
        std::shared_ptr<State> state_;
    };

    bool isCompleted() const { return state_->completed(); }

    // Each returns false, and changes nothing, when the completer was already completed.
    template <typename U = T>
    requires(!std::is_void_v<U>) bool complete(U value) {
        if (state_->completed()) {
            return false;
        }
        state_->value.emplace(std::move(value));
        wake();
        return true;
    }
    template <typename U = T>
    requires std::is_void_v<U>
    bool complete() {
        if (state_->completed()) {
            return false;
        }
        state_->value.emplace();
        wake();
        return true;
    }
    bool completeError(std::exception_ptr error) {
        // A null error is refused as well: storing it would leave completed() false.
        if (state_->completed() || !error) {
            return false;
        }
        state_->error = std::move(error);
        wake();
        return true;
    }

    Awaiter wait() const { return Awaiter(state_); }
    Task<T> future() const { return awaitState(state_); }

  private:
    // The by-value parameter lives in the coroutine frame and keeps the state alive even if the
    // Completer is destroyed first.
    static Task<T> awaitState(std::shared_ptr<State> state) { co_return co_await Awaiter(state); }

    void wake() {
        // Taking the list out of the state ensures that no handle is resumed twice. The result is
        // already stored by now, so await_resume() finds it.
        auto waiters = std::exchange(state_->waiters, {});
        if (waiters.empty()) {
            return;
        }
        postToLoop([waiters = std::move(waiters)] {
            // Waiters resume within the same turn, in the order they began waiting.
            for (auto h : waiters) {
                h.resume();
            }
        });
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pelora
