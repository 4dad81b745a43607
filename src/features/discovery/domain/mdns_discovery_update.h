#pragma once

#include <optional>
#include <string>

#include "features/discovery/domain/cast_protocol_type.h"
#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

// One report of the mDNS browsers: a resolved receiver (removed false), or the instance
// name and family of a service that was lost (removed true).
struct MdnsDiscoveryUpdate {
    std::optional<TvReceiver> receiver;
    std::optional<std::string> serviceName;
    std::optional<CastProtocolType> protocol;
    bool removed = false;

    static MdnsDiscoveryUpdate found(TvReceiver receiver) {
        return {std::move(receiver), std::nullopt, std::nullopt, false};
    }
    static MdnsDiscoveryUpdate lost(std::string serviceName, CastProtocolType protocol) {
        return {std::nullopt, std::move(serviceName), protocol, true};
    }
};

}  // namespace pelora
