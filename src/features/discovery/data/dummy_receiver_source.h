#pragma once

#include <vector>

#include "core/async/broadcast_stream.h"
#include "features/discovery/domain/receiver_browser.h"
#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

// Stand-in receivers, one of each family, for working on the screens without a network
// or a television. Started, it reports them as found; it never sends or receives
// anything. Their addresses are in 192.0.2.0/24, a block reserved for documentation
// that no network routes. The session drives them with DummyCastController.
class DummyReceiverSource : public ReceiverBrowser {
  public:
    // The variable that switches the stand-ins on when it is exactly "1".
    static constexpr const char* kEnvironmentVariable = "PELORA_DUMMY_RECEIVERS";
    static bool isEnabledByEnvironment();

    static std::vector<TvReceiver> receivers();
    // One of the stand-ins (not a receiver typed in at the same address).
    static bool isStandIn(const TvReceiver& receiver);

    BroadcastStream<MdnsDiscoveryUpdate>& updates() override { return updates_; }
    Task<void> start() override;
    Task<void> stop() override { co_return; }
    Task<void> dispose() override;

  private:
    BroadcastStream<MdnsDiscoveryUpdate> updates_;
};

}  // namespace pelora
