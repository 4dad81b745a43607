#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/async/subscription.h"
#include "core/async/task.h"
#include "core/registry/providers.h"
#include "core/registry/registry_core.h"

namespace pelora {

// The process-wide service registry: entries are created on first use, exactly once,
// and live until the registry is torn down, when disposal actions run newest first.
// Tests build their own registry and may override entries.
class Registry {
  public:
    explicit Registry(std::vector<Override> overrides = {})
        : core_(std::make_shared<detail::RegistryCore>(std::move(overrides))) {}
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    ~Registry() { core_->dispose(); }

    // A service or state holder (shared), a simple state's controller, or an
    // asynchronous entry's current AsyncValue.
    template <typename P>
    auto read(const P& provider) {
        return provider.readFrom(*core_);
    }

    // Calls listener(previous, next) on every change of a state holder, simple state
    // or asynchronous entry.
    template <typename P, typename F>
    Subscription listen(const P& provider, F&& listener) {
        return provider.listenFrom(*core_, std::forward<F>(listener));
    }

    // The eventual value of an asynchronous entry.
    template <typename T>
    Task<T> future(const AsyncProvider<T>& provider) {
        return provider.futureFrom(*core_);
    }

    Ref ref() const { return Ref(core_, nullptr); }

    // Runs every disposal action and releases every value. Idempotent.
    void dispose() { core_->dispose(); }

  private:
    std::shared_ptr<detail::RegistryCore> core_;
};

}  // namespace pelora
