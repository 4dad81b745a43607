#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/async/errors.h"
#include "core/async/listener_list.h"
#include "core/registry/registry_core.h"

namespace pelora {

template <typename N>
class NotifierProvider;

// A state holder: one immutable state value, replaced as a whole, with watchers told
// of every replacement (previous value, new value) synchronously. The registry creates
// it and calls build() once for the initial state.
template <typename S>
class Notifier : public std::enable_shared_from_this<Notifier<S>> {
  public:
    using State = S;
    using Listener = std::function<void(const S& previous, const S& next)>;

    virtual ~Notifier() = default;

    const S& state() const {
        if (!state_) {
            throw StateError("État lu avant sa construction");
        }
        return *state_;
    }

    Subscription addListener(Listener listener) { return listeners_.add(std::move(listener)); }

  protected:
    virtual S build() = 0;

    // Publishes a new state; every listener hears of it, even when it equals the old.
    void setState(S next) {
        if (!state_) {
            state_.emplace(std::move(next));
            return;
        }
        const S previous = std::exchange(*state_, std::move(next));
        const S current = *state_;
        listeners_.notify(previous, current);
    }

    // The registry, for reading other entries and registering disposal actions.
    const Ref& ref() const {
        if (!ref_) {
            throw StateError("Notifier hors registre");
        }
        return *ref_;
    }

    template <typename Derived>
    std::weak_ptr<Derived> weakSelf() {
        return std::static_pointer_cast<Derived>(this->shared_from_this());
    }

  private:
    template <typename N>
    friend class NotifierProvider;

    void attach(Ref ref) {
        ref_.emplace(std::move(ref));
        state_.emplace(build());
    }

    std::optional<Ref> ref_;
    std::optional<S> state_;
    ListenerList<const S&, const S&> listeners_;
};

// A simple state entry: a value that any code may set; watchers are notified.
template <typename T>
class StateController : public Notifier<T> {
  public:
    explicit StateController(T initial) : initial_(std::move(initial)) {}
    void set(T value) { this->setState(std::move(value)); }

  protected:
    T build() override { return initial_; }

  private:
    T initial_;
};

}  // namespace pelora
