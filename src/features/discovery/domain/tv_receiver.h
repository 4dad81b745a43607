#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "features/discovery/domain/cast_protocol_type.h"

namespace pelora {

// A receiver the user can cast to.
struct TvReceiver {
    std::string id{};  // key in the receiver list: protocol name + ":" + host + ":" + port
    std::string name{};
    std::string host{};
    int port = 0;  // the control endpoint; for SSDP receivers the description URL's port
    CastProtocolType protocol = CastProtocolType::googleCast;
    std::optional<std::string> avTransportControlUrl{};        // DLNA receivers found by SSDP
    std::optional<std::string> renderingControlUrl{};          // when their description lists it
    bool isManual = false;                                     // added by address; removable
    std::optional<std::string> connectionManagerControlUrl{};  // DLNA, from the description
    std::string manufacturer{};  // the description's, for the renderer quirk table
    std::string modelName{};

    // host + ":" + port.
    std::string endpoint() const;

    // The same device: protocol, host and port; id, name, URLs and isManual take no part.
    bool operator==(const TvReceiver& other) const;
};

}  // namespace pelora

template <>
struct std::hash<pelora::TvReceiver> {
    std::size_t operator()(const pelora::TvReceiver& receiver) const noexcept;
};
