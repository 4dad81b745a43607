/*
 * Keeps weak references to replies and sweeps them with a periodic timer that runs only while
 * there are any. Each sweep drops dead replies, cuts or parks the stalled ones, then polls the
 * parked sockets and unparks those that are ready.
 */
#include "core/network/stalled_response_park.h"

#include <poll.h>

#include <algorithm>
#include <utility>

namespace pelora {

StalledResponsePark::StalledResponsePark(std::chrono::milliseconds parkAfter,
                                         std::chrono::seconds idleTimeout)
    : parkAfter_(parkAfter), idleTimeout_(idleTimeout) {}

void StalledResponsePark::add(std::weak_ptr<Response> response) {
    responses_.push_back(std::move(response));
    if (!sweeper_.isActive()) {
        sweeper_ = Timer::periodic(parkAfter_, [this] { sweep(); });
    }
}

void StalledResponsePark::sweep() {
    std::erase_if(responses_, [](const auto& response) { return response.expired(); });
    if (responses_.empty()) {
        sweeper_.cancel();
        return;
    }
    const Clock::time_point now = Clock::now();
    std::vector<std::shared_ptr<Response>> parked;
    std::vector<pollfd> sockets;
    for (const auto& weak : responses_) {
        auto response = weak.lock();
        ServerMessageWatch& watch = response->messageWatch();
        const std::optional<Clock::time_point> since = response->waitingSince();
        GSocket* socket = watch.socket();
        // With 250 ms and 60 s, a reply waiting 100 ms is left alone, one at 300 ms is parked and
        // one at 60 s is cut.
        if (!since || socket == nullptr || now - *since < parkAfter_) {
            continue;
        }
        if (now - *since >= idleTimeout_) {
            watch.abortConnection();
            continue;
        }
        watch.park();
        // Pushed together with its socket, so index i means the same reply in both vectors.
        parked.push_back(std::move(response));
        sockets.push_back({.fd = g_socket_get_fd(socket), .events = POLLOUT, .revents = 0});
    }
    // A zero timeout makes the poll return at once; if no socket is ready or the call fails, the
    // replies stay parked until the next sweep.
    if (sockets.empty() || ::poll(sockets.data(), sockets.size(), 0) <= 0) {
        return;
    }
    for (size_t i = 0; i < sockets.size(); ++i) {
        // Errors and hang-ups count too, so libsoup gets to see a dead connection.
        if (sockets[i].revents != 0) {
            parked[i]->messageWatch().unpark();
        }
    }
}

}  // namespace pelora
