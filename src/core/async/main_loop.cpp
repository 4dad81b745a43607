/*
 * Queues callbacks on GLib's default main context and iterates that context by hand, until a
 * condition holds or no event is pending, within a time limit.
 */
#include "core/async/main_loop.h"

#include <memory>
#include <utility>

namespace pelora {

void postToLoop(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    // Default priority replaces the lower idle priority, so steady default-priority work cannot
    // starve posted callbacks. The destroy notify deletes the heap copy once the source is gone.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    // The monotonic clock counts microseconds: a limit of 500 ms adds 500000.
    const gint64 deadline = g_get_monotonic_time() + limit.count() * 1000;
    // A periodic wake-up keeps the loop from blocking past the deadline.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!pred() && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return pred();
}

void drainPendingEvents(std::chrono::milliseconds limit) {
    const gint64 deadline = g_get_monotonic_time() + limit.count() * 1000;
    while (g_main_context_pending(nullptr) && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

}  // namespace pelora
