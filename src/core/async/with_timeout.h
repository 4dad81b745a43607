#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/completer.h"
#include "core/async/errors.h"
#include "core/async/gio_awaiter.h"
#include "core/async/task.h"
#include "core/async/timer.h"

namespace pelora {

namespace detail {
template <typename T>
Task<void> forwardInto(Task<T> task, Completer<T> completer) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            completer.complete();
        } else {
            completer.complete(co_await task);
        }
    } catch (...) {
        completer.completeError(std::current_exception());
    }
}
}  // namespace detail

// The task's result, or TimeoutError when it has not finished within `limit`. On
// timeout the cancellable, when given, is cancelled so the abandoned operation stops;
// whatever the task does afterwards is ignored.
template <typename T>
Task<T> withTimeout(Task<T> task, std::chrono::milliseconds limit,
                    std::optional<Cancellable> cancelOnTimeout = std::nullopt,
                    std::string what = "Opération") {
    if (task.isReady()) {
        co_return co_await task;
    }
    Completer<T> completer;
    detail::forwardInto(std::move(task), completer).detach();
    Timer timer = Timer::oneShot(limit, [completer, cancelOnTimeout, limit, what]() mutable {
        if (completer.completeError(std::make_exception_ptr(TimeoutError(
                what + " : délai de " + std::to_string(limit.count()) + " ms dépassé")))) {
            if (cancelOnTimeout) {
                cancelOnTimeout->cancel();
            }
        }
    });
    co_return co_await completer.wait();
}

// Waits for every task (they already run concurrently), then yields their results in
// order, or rethrows the failure of the first task that failed, by position.
template <typename T>
Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks) {
    std::vector<T> results;
    results.reserve(tasks.size());
    std::exception_ptr firstError;
    for (auto& task : tasks) {
        try {
            results.push_back(co_await task);
        } catch (...) {
            if (!firstError) {
                firstError = std::current_exception();
            }
        }
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
    co_return results;
}

inline Task<void> whenAll(std::vector<Task<void>> tasks) {
    std::exception_ptr firstError;
    for (auto& task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!firstError) {
                firstError = std::current_exception();
            }
        }
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
}

}  // namespace pelora
