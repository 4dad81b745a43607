#pragma once

#include "core/async/broadcast_stream.h"
#include "core/async/task.h"
#include "features/discovery/domain/mdns_discovery_update.h"

namespace pelora {

// A source that keeps looking for receivers once started and reports each one that
// appears or is lost on its update stream. Implementations are owned by std::shared_ptr.
class ReceiverBrowser {
  public:
    virtual ~ReceiverBrowser() = default;

    virtual BroadcastStream<MdnsDiscoveryUpdate>& updates() = 0;
    // Restarts browsing from scratch. Never fails.
    virtual Task<void> start() = 0;
    virtual Task<void> stop() = 0;
    // Stops and closes the update stream.
    virtual Task<void> dispose() = 0;
};

}  // namespace pelora
