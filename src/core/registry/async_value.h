/*
 * Holds one of three states in a variant: nothing yet, a value or an exception. Instances come
 * from the three factories, and readers either test the state, take the value with `value()`,
 * which throws without one, or use the accessors that return null.
 */
#pragma once

#include <exception>
#include <utility>
#include <variant>

#include "core/async/errors.h"

namespace pelora {

// The observed state of an asynchronous entry: pending, a value, or an error.
template <typename T>
class AsyncValue {
  public:
    static AsyncValue pending() { return AsyncValue(); }
    static AsyncValue data(T value) {
        AsyncValue v;
        v.content_ = std::move(value);
        return v;
    }
    // The error must not be null, because `value()` rethrows it.
    static AsyncValue failure(std::exception_ptr error) {
        AsyncValue v;
        v.content_ = std::move(error);
        return v;
    }

    bool isPending() const { return std::holds_alternative<std::monostate>(content_); }
    bool hasValue() const { return std::holds_alternative<T>(content_); }
    bool hasError() const { return std::holds_alternative<std::exception_ptr>(content_); }

    // The value; StateError while pending, the failure itself when in error.
    const T& value() const {
        if (hasError()) {
            std::rethrow_exception(std::get<std::exception_ptr>(content_));
        }
        if (!hasValue()) {
            throw StateError("Valeur asynchrone pas encore disponible");
        }
        return std::get<T>(content_);
    }
    // Points into this object, so it is valid only until the object is assigned or destroyed.
    const T* valueOrNull() const { return std::get_if<T>(&content_); }
    std::exception_ptr error() const {
        const auto* e = std::get_if<std::exception_ptr>(&content_);
        return e ? *e : nullptr;
    }

  private:
    AsyncValue() = default;
    // The empty alternative comes first, which makes a default-constructed object pending. `T`
    // must differ from the other two types, as lookups go by type.
    std::variant<std::monostate, T, std::exception_ptr> content_;
};

}  // namespace pelora
