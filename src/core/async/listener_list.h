#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "core/async/subscription.h"

namespace pelora {

// Listeners called synchronously, in the order they were added. Listeners may add or
// cancel listeners while being notified: a cancelled one is skipped, a new one waits
// for the next notification.
template <typename... Args>
class ListenerList {
  public:
    using Listener = std::function<void(Args...)>;

    Subscription add(Listener listener) {
        auto slot = std::make_shared<Slot>(Slot{std::move(listener), true});
        core_->slots.push_back(slot);
        std::weak_ptr<Core> weakCore = core_;
        std::weak_ptr<Slot> weakSlot = slot;
        return Subscription([weakCore, weakSlot] {
            auto s = weakSlot.lock();
            if (!s) {
                return;
            }
            s->active = false;
            if (auto c = weakCore.lock()) {
                std::erase(c->slots, s);
            }
        });
    }

    void notify(Args... args) const {
        const auto snapshot = core_->slots;
        for (const auto& slot : snapshot) {
            if (slot->active) {
                slot->fn(args...);
            }
        }
    }

    bool empty() const { return core_->slots.empty(); }

    // Snapshot of the live listeners, for deferred delivery.
    struct Slot {
        Listener fn;
        bool active;
    };
    std::vector<std::shared_ptr<Slot>> snapshot() const { return core_->slots; }

  private:
    struct Core {
        std::vector<std::shared_ptr<Slot>> slots;
    };
    std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

}  // namespace pelora
