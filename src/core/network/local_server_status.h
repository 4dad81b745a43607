#pragma once

#include <optional>
#include <string>

namespace pelora {

// What start() of the HTTP media server achieved, as shown on the diagnostics page.
struct LocalServerStatus {
    bool isRunning = false;
    std::optional<std::string> host;  // LAN IPv4 address or "127.0.0.1"
    std::optional<int> port;
    std::optional<std::string> error;  // why start() failed

    // "http://" + host + ":" + port while running with both known.
    std::optional<std::string> baseUrl() const {
        if (!isRunning || !host || !port) {
            return std::nullopt;
        }
        return "http://" + *host + ":" + std::to_string(*port);
    }

    bool operator==(const LocalServerStatus&) const = default;
};

}  // namespace pelora
