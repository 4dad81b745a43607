#pragma once

#include <string>
#include <utility>

#include "core/async/broadcast_stream.h"
#include "features/discovery/domain/receiver_browser.h"

namespace pelora::testing {

// A browser the test speaks for: found() and lost() report on the update stream, as the
// mDNS browsers would; start, stop and dispose are counted. Updates reach listeners on a
// later turn of the loop (drainPendingEvents() delivers them).
class FakeReceiverBrowser : public ReceiverBrowser {
  public:
    BroadcastStream<MdnsDiscoveryUpdate>& updates() override { return updates_; }
    Task<void> start() override {
        ++starts;
        co_return;
    }
    Task<void> stop() override {
        ++stops;
        co_return;
    }
    Task<void> dispose() override {
        ++disposals;
        updates_.close();
        co_return;
    }

    void found(TvReceiver receiver) { report(MdnsDiscoveryUpdate::found(std::move(receiver))); }
    void lost(std::string serviceName, CastProtocolType protocol) {
        report(MdnsDiscoveryUpdate::lost(std::move(serviceName), protocol));
    }
    void report(MdnsDiscoveryUpdate update) {
        if (!updates_.isClosed()) {
            updates_.add(std::move(update));
        }
    }

    int starts = 0;
    int stops = 0;
    int disposals = 0;

  private:
    BroadcastStream<MdnsDiscoveryUpdate> updates_;
};

}  // namespace pelora::testing
