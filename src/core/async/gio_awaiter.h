#pragma once

#include <gio/gio.h>

#include <coroutine>
#include <utility>

#include "core/async/gobject_ptr.h"

namespace pelora {

// A shared handle on a GCancellable: copies cancel the same operation.
class Cancellable {
  public:
    Cancellable() : cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}
    void cancel() const { g_cancellable_cancel(cancellable_.get()); }
    bool isCancelled() const { return g_cancellable_is_cancelled(cancellable_.get()); }
    GCancellable* get() const { return cancellable_.get(); }

  private:
    GObjectPtr<GCancellable> cancellable_;
};

// Turns any GIO-style `_async` call into an awaitable. `start` receives the callback
// and its user data and must start the operation with them; co_await yields the
// GAsyncResult to hand to the matching `_finish` function:
//
//   auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
//       g_file_delete_async(file, G_PRIORITY_DEFAULT, cancellable.get(), cb, data);
//   });
//   g_file_delete_finish(file, result.get(), &error);
//
// GIO never completes an operation inside the `_async` call, so the coroutine always
// resumes from the main loop.
template <typename Start>
class GioAwaiter {
  public:
    explicit GioAwaiter(Start start) : start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        handle_ = h;
        start_(&GioAwaiter::onReady, this);
    }
    GObjectPtr<GAsyncResult> await_resume() { return std::move(result_); }

  private:
    static void onReady(GObject*, GAsyncResult* result, gpointer self) {
        auto* awaiter = static_cast<GioAwaiter*>(self);
        awaiter->result_ = GObjectPtr<GAsyncResult>::share(result);
        awaiter->handle_.resume();
    }

    Start start_;
    std::coroutine_handle<> handle_;
    GObjectPtr<GAsyncResult> result_;
};

template <typename Start>
GioAwaiter<Start> gioAsync(Start start) {
    return GioAwaiter<Start>(std::move(start));
}

}  // namespace pelora
