#include "core/registry/registry_core.h"

#include "core/utils/app_logger.h"

namespace pelora {
namespace {
constexpr AppLogger kLogger("Registry");
}

void Ref::onDispose(std::function<void()> action) const {
    if (auto core = core_.lock()) {
        core->addDisposer(owner_, std::move(action));
    }
}

detail::RegistryCore& Ref::lockCore() const {
    auto core = core_.lock();
    if (!core) {
        throw StateError("Registre détruit");
    }
    // The registry outlives the synchronous read that follows.
    return *core;
}

namespace detail {

RegistryCore::RegistryCore(std::vector<Override> overrides) {
    for (auto& o : overrides) {
        overrides_[o.provider] = std::move(o.factory);
    }
}

RegistryCore::~RegistryCore() {
    dispose();
}

void RegistryCore::addDisposer(const ProviderBase* owner, std::function<void()> action) {
    auto it = entries_.find(owner);
    if (it != entries_.end()) {
        it->second->disposers.push_back(std::move(action));
    }
}

void RegistryCore::dispose() {
    if (disposing_) {
        return;
    }
    disposing_ = true;
    // Every disposal action runs while all values still exist; values go afterwards,
    // newest first, so nothing outlives what it was built from.
    for (auto it = creationOrder_.rbegin(); it != creationOrder_.rend(); ++it) {
        auto& entry = entries_.at(*it);
        for (auto& action : entry->disposers) {
            try {
                action();
            } catch (...) {
                kLogger.error("Échec d'une action de libération de " + std::string((*it)->name()),
                              std::current_exception());
            }
        }
        entry->disposers.clear();
    }
    while (!creationOrder_.empty()) {
        entries_.erase(creationOrder_.back());
        creationOrder_.pop_back();
    }
    entries_.clear();
}

}  // namespace detail
}  // namespace pelora
