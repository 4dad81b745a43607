/*
 * Defines the kinds of registry entry, each a constant that acts as key and recipe while the
 * values live in the registry. A read goes through RegistryCore::obtain, which on first use runs
 * the init lambda given here, with the factory picked by factoryFor, and afterwards returns the
 * stored entry. State holders get one more step, attach, which builds their state; asynchronous
 * entries start a detached coroutine that settles a shared cell later.
 */
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/async/completer.h"
#include "core/async/listener_list.h"
#include "core/async/task.h"
#include "core/registry/async_value.h"
#include "core/registry/notifier.h"
#include "core/registry/registry_core.h"

namespace pelora {

// Service entry: one object, created on first use.
template <typename T>
class ServiceProvider : public ProviderBase {
  public:
    using Value = T;
    using Factory = std::function<std::shared_ptr<T>(Ref)>;

    ServiceProvider(std::string_view name, Factory factory)
        : ProviderBase(name), factory_(std::move(factory)) {}

    Override overrideWith(Factory factory) const {
        // The factory is stored as a pointer to void, and factoryFor casts it back to Factory, so
        // it must be wrapped as exactly this type.
        return {this, std::make_shared<const Factory>(std::move(factory))};
    }
    Override overrideWithValue(std::shared_ptr<T> value) const {
        // Registries given copies of this override share the one object.
        return overrideWith([value](Ref) { return value; });
    }

    std::shared_ptr<T> readFrom(detail::RegistryCore& core) const {
        // The entry is already registered but not ready while the factory runs, so a factory that
        // reads its own provider gets StateError. If the factory throws, the entry is erased and
        // the next read tries again.
        auto& entry = core.obtain<Entry>(
            *this, [&](Entry& e, Ref ref) { e.value = core.factoryFor(*this, factory_)(ref); });
        return entry.value;
    }

  private:
    struct Entry : detail::EntryBase {
        std::shared_ptr<T> value;
    };
    Factory factory_;
};

// State-holder entry: a Notifier subclass; build() gives the initial state.
template <typename N>
class NotifierProvider : public ProviderBase {
  public:
    using Value = N;
    using State = typename N::State;
    using Factory = std::function<std::shared_ptr<N>(Ref)>;

    explicit NotifierProvider(
        std::string_view name, Factory factory = [](Ref) { return std::make_shared<N>(); })
        : ProviderBase(name), factory_(std::move(factory)) {}

    Override overrideWith(Factory factory) const {
        return {this, std::make_shared<const Factory>(std::move(factory))};
    }

    std::shared_ptr<N> readFrom(detail::RegistryCore& core) const {
        auto& entry = core.obtain<Entry>(*this, [&](Entry& e, Ref ref) {
            e.value = core.factoryFor(*this, factory_)(ref);
            // Comes after the value is stored and before obtain marks the entry ready: build() may
            // read other entries through ref(), and an exception from it drops the entry.
            e.value->attach(ref);
        });
        return entry.value;
    }

    template <typename F>
    Subscription listenFrom(detail::RegistryCore& core, F&& listener) const {
        // Listening creates the entry if needed, so build() has finished before the listener is
        // added and the initial state isn't reported to it.
        return readFrom(core)->addListener(std::forward<F>(listener));
    }

  private:
    struct Entry : detail::EntryBase {
        std::shared_ptr<N> value;
    };
    Factory factory_;
};

// Simple state entry.
template <typename T>
class StateProvider : public NotifierProvider<StateController<T>> {
  public:
    StateProvider(std::string_view name, T initial)
        : NotifierProvider<StateController<T>>(
              name, [initial](Ref) { return std::make_shared<StateController<T>>(initial); }) {}
};

// Asynchronous entry: the eventual result of a computation, observed as pending,
// value or error.
template <typename T>
class AsyncProvider : public ProviderBase {
  public:
    using Value = AsyncValue<T>;
    using Factory = std::function<Task<T>(Ref)>;
    using Listener = std::function<void(const AsyncValue<T>& previous, const AsyncValue<T>& next)>;

    AsyncProvider(std::string_view name, Factory factory)
        : ProviderBase(name), factory_(std::move(factory)) {}

    Override overrideWith(Factory factory) const {
        return {this, std::make_shared<const Factory>(std::move(factory))};
    }
    Override overrideWithValue(T value) const {
        return overrideWith([value](Ref) { return ready(value); });
    }

    // Returns a snapshot; the first call starts the computation, later ones only look at the cell.
    AsyncValue<T> readFrom(detail::RegistryCore& core) const { return cell(core)->value; }

    Task<T> futureFrom(detail::RegistryCore& core) const { return cell(core)->done.future(); }

    Subscription listenFrom(detail::RegistryCore& core, Listener listener) const {
        return cell(core)->listeners.add(std::move(listener));
    }

  private:
    // Held by shared_ptr apart from the entry, so that drive can keep a weak reference to it while
    // suspended.
    struct Cell {
        AsyncValue<T> value = AsyncValue<T>::pending();
        ListenerList<const AsyncValue<T>&, const AsyncValue<T>&> listeners;
        Completer<T> done;
    };
    struct Entry : detail::EntryBase {
        std::shared_ptr<Cell> cell;
    };

    static Task<T> ready(T value) { co_return value; }

    std::shared_ptr<Cell> cell(detail::RegistryCore& core) const {
        auto& entry = core.obtain<Entry>(*this, [&](Entry& e, Ref ref) {
            e.cell = std::make_shared<Cell>();
            // An exception from the factory call itself escapes and removes the entry; one raised
            // while awaiting the task is kept in the cell as a failure, and later reads return it
            // without a retry.
            drive(core.factoryFor(*this, factory_)(ref), e.cell).detach();
        });
        return entry.cell;
    }

    // Settles the cell when the computation ends, unless the registry is gone by then.
    static Task<void> drive(Task<T> computation, std::weak_ptr<Cell> weakCell) {
        // Both outcomes are carried out of the try block, so an exception from a listener further
        // down isn't taken for a failed computation.
        std::optional<T> result;
        std::exception_ptr error;
        try {
            result.emplace(co_await computation);
        } catch (...) {
            error = std::current_exception();
        }
        // Locked only after the wait, so a pending computation doesn't keep the cell alive; from
        // here on the cell survives even if a listener disposes of the registry.
        auto cell = weakCell.lock();
        if (!cell) {
            co_return;
        }
        const AsyncValue<T> previous = cell->value;
        if (result) {
            // The value is set before the completer fires, so code resumed by the future already
            // reads the settled value. A computation yielding 5 takes listeners from pending to
            // data 5, once.
            cell->value = AsyncValue<T>::data(*result);
            cell->done.complete(*result);
        } else {
            cell->value = AsyncValue<T>::failure(error);
            cell->done.completeError(error);
        }
        const AsyncValue<T> current = cell->value;
        cell->listeners.notify(previous, current);
    }

    Factory factory_;
};

}  // namespace pelora
