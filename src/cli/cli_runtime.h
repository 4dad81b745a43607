#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_arguments.h"
#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/registry/registry.h"

namespace pelora::cli {

// The name of the command-line front-end's temporary root, beside the window's
// "pelora_hls_sessions" and under the same safety rules. Each process works in a
// directory of its own inside it, named after its process id.
inline constexpr const char* kCliTemporaryRootName = "pelora_cli_sessions";

// The process around one command: the registry with the front-end's own entries (its
// temporary root, a playlist kept apart from the window's, the server's port, discovery
// timed to the command), logging, the main loop with SIGINT, SIGTERM and SIGHUP, and the
// shutdown sequence once the command has ended or was interrupted.
class CliRuntime {
  public:
    using Command = std::function<Task<int>(CliRuntime&)>;

    explicit CliRuntime(const CliInvocation& invocation);
    ~CliRuntime();
    CliRuntime(const CliRuntime&) = delete;
    CliRuntime& operator=(const CliRuntime&) = delete;

    // Runs the command on the main loop, then the shutdown sequence; yields the
    // command's exit status, 0 when it was interrupted.
    int run(Command command);

    Registry& registry() { return *registry_; }
    // This process's directory under the front-end's temporary root.
    const std::string& processRoot() const { return processRoot_; }
    const CliInvocation& invocation() const { return invocation_; }

    // The user asked to stop: a signal, "q", or standard output gone.
    bool interrupted() const { return interrupted_; }
    void interrupt();
    // The shutdown sequence begins by stopping the playback session.
    void usesPlaybackSession() { usesPlaybackSession_ = true; }

    // The task's result, or absent as soon as the user interrupts. An abandoned task
    // runs on by itself; the shutdown sequence ends what it was waiting for.
    template <typename T>
    Task<std::optional<T>> unlessInterrupted(Task<T> task) {
        if (interrupted_) {
            co_return std::nullopt;
        }
        Completer<std::optional<T>> done;
        forward(std::move(task), done).detach();
        onInterrupt([done]() mutable { done.complete(std::nullopt); });
        co_return co_await done.wait();
    }
    Task<bool> unlessInterrupted(Task<void> task);
    // Waits; false when interrupted first.
    Task<bool> sleep(std::chrono::milliseconds duration);
    // Completes when interrupted.
    Task<void> untilInterrupted();

  private:
    template <typename T>
    static Task<void> forward(Task<T> task, Completer<std::optional<T>> done) {
        try {
            done.complete(co_await task);
        } catch (...) {
            done.completeError(std::current_exception());
        }
    }
    void onInterrupt(std::function<void()> action);
    Task<void> shutDown();
    static Task<void> drive(CliRuntime* self, Command command);

    CliInvocation invocation_;
    std::unique_ptr<Registry> registry_;
    std::string processRoot_;
    bool interrupted_ = false;
    bool usesPlaybackSession_ = false;
    GMainLoop* loop_ = nullptr;
    bool finished_ = false;
    int exitStatus_ = 0;
    std::vector<std::function<void()>> interruptActions_;
};

}  // namespace pelora::cli
