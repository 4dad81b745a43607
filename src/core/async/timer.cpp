/*
 * Runs callbacks and resumes coroutines after a delay, using timeout sources on GLib's default
 * main context. A Timer and its GLib source share one State, whose non-zero sourceId means the
 * timer is active. Cancelling zeroes that id, and a running callback's dispatch reads it
 * afterwards to decide whether to go on. The delay() coroutines use no Timer: their awaiter owns
 * its sources and resumes the coroutine from whichever fires first.
 */
#include "core/async/timer.h"

#include <gio/gio.h>

#include <utility>

#include "core/async/errors.h"
#include "core/async/gio_awaiter.h"

namespace pelora {

struct Timer::State {
    guint sourceId = 0;
    bool repeat = false;
    std::function<void()> callback;
};

// Cancels the current timer before taking the other's state. The GLib source holds its own
// reference to the old state, so merely dropping state_ would leave the old callback running with
// no owner.
Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

Timer Timer::oneShot(std::chrono::milliseconds after, std::function<void()> callback) {
    return start(after, false, std::move(callback));
}

Timer Timer::periodic(std::chrono::milliseconds every, std::function<void()> callback) {
    return start(every, true, std::move(callback));
}

Timer Timer::start(std::chrono::milliseconds interval, bool repeat,
                   std::function<void()> callback) {
    Timer timer;
    timer.state_ = std::make_shared<State>();
    timer.state_->repeat = repeat;
    timer.state_->callback = std::move(callback);
    // This heap-allocated reference belongs to the source and is deleted by its destroy notify, so
    // the state lives as long as either the Timer or the source needs it.
    auto* held = new std::shared_ptr<State>(timer.state_);
    // A negative interval counts as zero: -5 ms fires on a coming turn of the loop, never inside
    // this call.
    const guint ms = interval.count() < 0 ? 0 : static_cast<guint>(interval.count());
    timer.state_->sourceId = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            // A local reference keeps the state alive if the callback destroys its timer.
            std::shared_ptr<State> state = *static_cast<std::shared_ptr<State>*>(data);
            // Cleared before the callback runs, so isActive() is already false inside it and a
            // cancel() from there leaves the removal to the return value below.
            if (!state->repeat) {
                state->sourceId = 0;
            }
            auto callback = state->callback;
            if (callback) {
                callback();
            }
            // For a periodic timer, a zero id here means the callback cancelled it.
            if (!state->repeat || state->sourceId == 0) {
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
    return timer;
}

void Timer::cancel() {
    if (state_ && state_->sourceId != 0) {
        const guint id = std::exchange(state_->sourceId, 0);
        g_source_remove(id);
    }
    state_.reset();
}

bool Timer::isActive() const {
    return state_ && state_->sourceId != 0;
}

namespace {

struct DelayAwaiter {
    explicit DelayAwaiter(std::chrono::milliseconds d, GCancellable* c = nullptr)
        : duration(d), cancellable(c) {}

    std::chrono::milliseconds duration;
    GCancellable* cancellable;

    std::coroutine_handle<> handle;
    GSource* timeout = nullptr;
    GSource* cancelWatch = nullptr;
    bool cancelled = false;

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> h) {
        handle = h;
        const guint ms = duration.count() < 0 ? 0 : static_cast<guint>(duration.count());
        timeout = g_timeout_source_new(ms);
        g_source_set_callback(
            timeout,
            [](gpointer self) -> gboolean {
                static_cast<DelayAwaiter*>(self)->finish(false);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(timeout, nullptr);
        if (cancellable) {
            // A cancellable source never resumes from inside the "cancelled" signal.
            cancelWatch = g_cancellable_source_new(cancellable);
            g_source_set_callback(cancelWatch,
                                  G_SOURCE_FUNC(+[](GCancellable*, gpointer self) -> gboolean {
                                      static_cast<DelayAwaiter*>(self)->finish(true);
                                      return G_SOURCE_REMOVE;
                                  }),
                                  this, nullptr);
            g_source_attach(cancelWatch, nullptr);
        }
    }

    // The first source to fire destroys both, so the coroutine is resumed only once.
    void finish(bool byCancel) {
        cancelled = byCancel;
        for (GSource** source : {&timeout, &cancelWatch}) {
            if (*source) {
                g_source_destroy(*source);
                g_source_unref(*source);
                *source = nullptr;
            }
        }
        // Must stay last: the resumed coroutine may destroy this awaiter, which lives in its
        // frame.
        handle.resume();
    }

    void await_resume() const {
        if (cancelled) {
            throw CancelledError("Attente annulée");
        }
    }
};

}  // namespace

Task<void> delay(std::chrono::milliseconds duration) {
    co_await DelayAwaiter(duration);
}

Task<void> delay(std::chrono::milliseconds duration, Cancellable cancellable) {
    // The exception is stored in the returned task and surfaces when that task is awaited, not at
    // the call.
    if (cancellable.isCancelled()) {
        throw CancelledError("Attente annulée");
    }
    co_await DelayAwaiter(duration, cancellable.get());
}

}  // namespace pelora
