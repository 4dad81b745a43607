#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/async/subscription.h"
#include "core/registry/registry.h"

namespace pelora {

// Keeps one widget in step with the registry entries it reads. `compute` is the pure
// "what to show" function of a component (a plain struct with ==, tested without a
// display); `show` applies such a struct to the widget. On every change of a watched
// entry the model is computed again and shown only when it differs from the one shown
// last, so a position tick that does not touch this component costs one comparison.
//
//   watch_.on(playbackSessionProvider).on(localizationsProvider).start();
//
// The watch belongs to the widget: its subscriptions end with it.
template <typename Model>
class ModelWatch {
  public:
    ModelWatch(Registry& registry, std::function<Model(Registry&)> compute,
               std::function<void(const Model&)> show)
        : registry_(registry), compute_(std::move(compute)), show_(std::move(show)) {}
    ModelWatch(const ModelWatch&) = delete;
    ModelWatch& operator=(const ModelWatch&) = delete;

    // Recomputes on every change of provider (a state holder, simple state or
    // asynchronous entry).
    template <typename P>
    ModelWatch& on(const P& provider) {
        subscriptions_.push_back(
            registry_.listen(provider, [this](const auto&, const auto&) { refresh(); }));
        return *this;
    }

    // Shows the current model once; later changes follow by themselves.
    ModelWatch& start() {
        refresh();
        return *this;
    }

    // Recomputes now, for inputs that are not registry entries.
    void refresh() {
        Model next = compute_(registry_);
        if (shown_ && *shown_ == next) {
            return;
        }
        shown_.emplace(std::move(next));
        show_(*shown_);
    }

    const std::optional<Model>& shown() const { return shown_; }

  private:
    Registry& registry_;
    std::function<Model(Registry&)> compute_;
    std::function<void(const Model&)> show_;
    std::optional<Model> shown_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace pelora
