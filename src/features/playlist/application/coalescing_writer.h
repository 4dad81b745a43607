#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/async/completer.h"
#include "core/async/task.h"
#include "core/async/timer.h"

namespace pelora {

// Writes a file that many changes touch in a row: saves asked for in the same turn of the
// loop share one write, saves asked for "soon" share one within a delay, writes never
// overlap, and each write takes the content current when it starts, so the file always
// ends with the latest content.
class CoalescingWriter : public std::enable_shared_from_this<CoalescingWriter> {
  public:
    // Writes the current content.
    using Write = std::function<Task<void>()>;

    CoalescingWriter(std::chrono::milliseconds delay, Write write)
        : delay_(delay), write_(std::move(write)) {}

    // Completes when a write that took this change has finished; at once once closed.
    Task<void> save();
    // Writes within the delay, together with whatever else changes meanwhile.
    void saveSoon();
    // Applies to saveSoon() calls from now on.
    void setDelay(std::chrono::milliseconds delay) { delay_ = delay; }
    // No write starts any more, except one last of a change not written yet.
    void close();

  private:
    Task<void> writeFor(std::shared_ptr<Completer<void>> done);
    Task<void> lastWrite(std::shared_ptr<Completer<void>> previous);

    std::chrono::milliseconds delay_;
    Write write_;
    // The write that changes made now will be part of, and the latest write.
    std::shared_ptr<Completer<void>> nextWrite_;
    std::shared_ptr<Completer<void>> lastWrite_;
    // Changes made since the last write began.
    bool unsaved_ = false;
    bool closed_ = false;
    Timer soonTimer_;
};

}  // namespace pelora
