#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace pelora {

template <typename T = void>
class Task;

namespace detail {

// Logs a failure that ended a task nobody awaited. Never throws.
void reportUnobservedFailure(const std::exception_ptr& error) noexcept;

struct TaskPromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    bool detached = false;

    // Eager: the body runs until its first suspension when the task is created.
    std::suspend_never initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
            TaskPromiseBase& promise = self.promise();
            if (promise.continuation) {
                return promise.continuation;
            }
            if (promise.detached) {
                if (promise.error) {
                    reportUnobservedFailure(promise.error);
                }
                self.destroy();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct TaskPromise : TaskPromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <typename U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() {
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() {
        if (error) {
            std::rethrow_exception(error);
        }
    }
};

}  // namespace detail

// An eager coroutine on the main loop. Await it to get its result, or drop it to let
// it run on by itself: a dropped task frees itself when it ends, and a failure that
// nobody awaited is logged, never rethrown.
template <typename T>
class [[nodiscard("await the task or call detach()")]] Task {
  public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) : handle_(handle) {}
    Task(Task && other) noexcept
        : handle_(std::exchange(other.handle_, {})), observed_(other.observed_) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, {});
            observed_ = other.observed_;
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        release();
    }

    // Lets the task run to its end without anyone waiting for it.
    void detach()&& {
        release();
    }

    bool valid() const {
        return static_cast<bool>(handle_);
    }
    bool isReady() const {
        return handle_ && handle_.done();
    }

    // The result of a finished task; rethrows its failure.
    T takeResult() {
        observed_ = true;
        return handle_.promise().take();
    }

    bool await_ready() const noexcept {
        return handle_.done();
    }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
    }
    T await_resume() {
        return takeResult();
    }

  private:
    void release() {
        if (!handle_) {
            return;
        }
        Handle h = std::exchange(handle_, {});
        if (h.done()) {
            if (!observed_ && h.promise().error) {
                detail::reportUnobservedFailure(h.promise().error);
            }
            h.destroy();
        } else {
            h.promise().detached = true;
        }
    }

    Handle handle_;
    bool observed_ = false;
};

namespace detail {
template <typename T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

}  // namespace pelora
