#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/async/timer.h"
#include "core/network/server_message_watch.h"

namespace pelora {

// Takes replies whose client has stopped taking bytes off libsoup's hands, so that the
// main loop does not watch hundreds of sockets that will not move on every turn: a fast
// client beside them keeps its speed. One timer looks at them all with one system call,
// gives a reply back to libsoup once its socket is writable again, and cuts it once it
// has made no progress for the idle timeout.
class StalledResponsePark {
  public:
    using Clock = std::chrono::steady_clock;

    class Response {
      public:
        virtual ~Response() = default;
        // Since when the reply has been waiting for its client with bytes to write (the
        // last progress); nothing while it is not waiting.
        virtual std::optional<Clock::time_point> waitingSince() const = 0;
        virtual ServerMessageWatch& messageWatch() = 0;
    };

    StalledResponsePark(std::chrono::milliseconds parkAfter, std::chrono::seconds idleTimeout);

    // Followed until it is gone.
    void add(std::weak_ptr<Response> response);

  private:
    void sweep();

    std::chrono::milliseconds parkAfter_;
    std::chrono::seconds idleTimeout_;
    std::vector<std::weak_ptr<Response>> responses_;
    Timer sweeper_;
};

}  // namespace pelora
