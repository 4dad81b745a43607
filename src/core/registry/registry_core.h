#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/async/errors.h"

namespace pelora {

namespace detail {
class RegistryCore;
}

// A registry entry's identity: one global constant per entry, named ...Provider.
class ProviderBase {
  public:
    explicit constexpr ProviderBase(std::string_view name) : name_(name) {}
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;
    std::string_view name() const { return name_; }

  private:
    std::string_view name_;
};

// Replaces an entry's factory in one registry, for tests.
struct Override {
    const ProviderBase* provider;
    std::shared_ptr<const void> factory;
};

// What a factory receives: reads other entries and registers disposal actions.
// Stays valid to hold across suspensions: once the registry is gone, read() raises
// StateError and onDispose() does nothing.
class Ref {
  public:
    Ref(std::weak_ptr<detail::RegistryCore> core, const ProviderBase* owner)
        : core_(std::move(core)), owner_(owner) {}

    template <typename P>
    auto read(const P& provider) const {
        return provider.readFrom(lockCore());
    }

    // Runs when the registry is torn down, after the actions of entries created later.
    void onDispose(std::function<void()> action) const;

    detail::RegistryCore& lockCore() const;

  private:
    std::weak_ptr<detail::RegistryCore> core_;
    const ProviderBase* owner_;
};

namespace detail {

struct EntryBase {
    virtual ~EntryBase() = default;
    std::vector<std::function<void()>> disposers;
    bool ready = false;
};

class RegistryCore : public std::enable_shared_from_this<RegistryCore> {
  public:
    explicit RegistryCore(std::vector<Override> overrides);
    ~RegistryCore();

    // The entry of `provider`, created by init(entry, ref) on first use.
    template <typename E, typename Init>
    E& obtain(const ProviderBase& provider, Init&& init) {
        if (auto it = entries_.find(&provider); it != entries_.end()) {
            if (!it->second->ready) {
                throw StateError("Dépendance circulaire sur " + std::string(provider.name()));
            }
            return static_cast<E&>(*it->second);
        }
        if (disposing_) {
            throw StateError("Registre détruit, entrée indisponible : " +
                             std::string(provider.name()));
        }
        auto owned = std::make_unique<E>();
        E& entry = *owned;
        entries_.emplace(&provider, std::move(owned));
        try {
            init(entry, Ref(weak_from_this(), &provider));
        } catch (...) {
            entries_.erase(&provider);
            throw;
        }
        entry.ready = true;
        creationOrder_.push_back(&provider);
        return entry;
    }

    // The override's factory for this provider, or the provider's own.
    template <typename Factory>
    const Factory& factoryFor(const ProviderBase& provider, const Factory& own) const {
        if (auto it = overrides_.find(&provider); it != overrides_.end()) {
            return *static_cast<const Factory*>(it->second.get());
        }
        return own;
    }

    void addDisposer(const ProviderBase* owner, std::function<void()> action);
    void dispose();
    bool isDisposed() const { return disposing_; }

  private:
    std::unordered_map<const ProviderBase*, std::unique_ptr<EntryBase>> entries_;
    std::vector<const ProviderBase*> creationOrder_;
    std::unordered_map<const ProviderBase*, std::shared_ptr<const void>> overrides_;
    bool disposing_ = false;
};

}  // namespace detail
}  // namespace pelora
