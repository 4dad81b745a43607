#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/async/main_loop.h"
#include "core/async/subscription.h"

namespace pelora {

// A stream with any number of listeners. An event reaches the listeners that were
// subscribed when it was added, on a later turn of the loop, in the order events were
// added. close() delivers "done" after the pending events; events added after close
// are dropped.
template <typename T>
class BroadcastStream {
  public:
    using DataListener = std::function<void(const T&)>;
    using DoneListener = std::function<void()>;

    BroadcastStream() = default;
    BroadcastStream(const BroadcastStream&) = delete;
    BroadcastStream& operator=(const BroadcastStream&) = delete;

    Subscription listen(DataListener onData, DoneListener onDone = {}) {
        auto listener = std::make_shared<Listener>(Listener{std::move(onData), std::move(onDone)});
        if (core_->closed) {
            // Like a closed broadcast stream elsewhere: a late listener only learns it is done.
            core_->enqueue(Event{std::nullopt, {listener}});
            return Subscription([listener] { listener->active = false; });
        }
        core_->listeners.push_back(listener);
        std::weak_ptr<Core> weakCore = core_;
        return Subscription([weakCore, listener] {
            listener->active = false;
            if (auto core = weakCore.lock()) {
                std::erase(core->listeners, listener);
            }
        });
    }

    void add(T value) {
        if (core_->closed) {
            return;
        }
        core_->enqueue(Event{std::move(value), core_->listeners});
    }

    void close() {
        if (core_->closed) {
            return;
        }
        core_->closed = true;
        core_->enqueue(Event{std::nullopt, std::exchange(core_->listeners, {})});
    }

    bool isClosed() const { return core_->closed; }
    bool hasListener() const { return !core_->listeners.empty(); }

  private:
    struct Listener {
        DataListener onData;
        DoneListener onDone;
        bool active = true;
    };
    struct Event {
        std::optional<T> value;  // absent: the stream is done
        std::vector<std::shared_ptr<Listener>> targets;
    };
    struct Core : std::enable_shared_from_this<Core> {
        std::vector<std::shared_ptr<Listener>> listeners;
        std::deque<Event> queue;
        bool drainScheduled = false;
        bool closed = false;

        void enqueue(Event event) {
            if (event.targets.empty()) {
                return;
            }
            queue.push_back(std::move(event));
            if (!drainScheduled) {
                drainScheduled = true;
                postToLoop([self = this->shared_from_this()] { self->drain(); });
            }
        }

        // Delivers the events queued so far; events added meanwhile wait for the next turn.
        void drain() {
            drainScheduled = false;
            std::deque<Event> batch = std::exchange(queue, {});
            for (Event& event : batch) {
                for (const auto& target : event.targets) {
                    if (!target->active) {
                        continue;
                    }
                    if (event.value) {
                        if (target->onData) {
                            target->onData(*event.value);
                        }
                    } else {
                        target->active = false;
                        if (target->onDone) {
                            target->onDone();
                        }
                    }
                }
            }
        }
    };

    std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

}  // namespace pelora
