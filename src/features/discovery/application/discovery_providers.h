/*
 * Registers the DiscoveryNotifier with its defaults, so discovery begins as soon as the entry is
 * built.
 */
#pragma once

#include "core/registry/providers.h"
#include "features/discovery/application/discovery_notifier.h"
#include "features/discovery/data/discovery_source_providers.h"

namespace pelora {

inline const NotifierProvider<DiscoveryNotifier> discoveryProvider{"discoveryProvider"};

}  // namespace pelora
