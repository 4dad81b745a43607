#pragma once

#include <memory>

#include "core/network/http_client.h"
#include "core/registry/providers.h"
#include "features/discovery/data/manual_receiver_prober.h"
#include "features/discovery/data/mdns_discovery_source.h"
#include "features/discovery/data/ssdp_discovery_source.h"

namespace pelora {

inline const ServiceProvider<MdnsDiscoverySource> mdnsDiscoverySourceProvider{
    "mdnsDiscoverySourceProvider", [](Ref ref) {
        auto source = std::make_shared<MdnsDiscoverySource>();
        ref.onDispose([source] { source->dispose().detach(); });
        return source;
    }};

inline const ServiceProvider<SsdpDiscoverySource> ssdpDiscoverySourceProvider{
    "ssdpDiscoverySourceProvider",
    [](Ref) { return std::make_shared<SsdpDiscoverySource>(std::make_shared<HttpClient>()); }};

inline const ServiceProvider<ManualReceiverProber> manualReceiverProberProvider{
    "manualReceiverProberProvider", [](Ref) { return std::make_shared<ManualReceiverProber>(); }};

}  // namespace pelora
