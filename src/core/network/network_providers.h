#pragma once

#include <memory>

#include "core/network/local_ip_resolver.h"
#include "core/registry/providers.h"

namespace pelora {

inline const ServiceProvider<LocalIpResolver> localIpResolverProvider{
    "localIpResolverProvider", [](Ref) { return std::make_shared<LocalIpResolver>(); }};

}  // namespace pelora
