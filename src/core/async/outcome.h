#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/async/task.h"

namespace pelora {

// What an awaited task ended with: its value, or the failure it raised.
template <typename T = void>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr failure;

    bool succeeded() const { return failure == nullptr; }
};

template <>
struct Outcome<void> {
    std::exception_ptr failure;

    bool succeeded() const { return failure == nullptr; }
};

// Awaits the task and hands back its outcome instead of raising its failure, so that
// a caller that only logs or maps a failure needs no try block around the await.
template <typename T>
Task<Outcome<T>> outcomeOf(Task<T> task) {
    // Filled step by step: g++ 12 mishandles the lifetime of a co_await inside a braced
    // initializer.
    Outcome<T> outcome{};
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            T value = co_await task;
            outcome.value.emplace(std::move(value));
        }
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

}  // namespace pelora
