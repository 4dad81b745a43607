#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/async/subscription.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "core/registry/notifier.h"
#include "features/discovery/domain/cast_protocol_type.h"
#include "features/discovery/domain/discovery_state.h"
#include "features/discovery/domain/mdns_discovery_update.h"

namespace pelora {

struct DiscoveryTimings {
    // Period of the background SSDP scans.
    std::chrono::milliseconds ssdpPeriod = std::chrono::seconds(15);
};

// Whether browsing and scanning begin as soon as the holder exists, or only once
// startContinuousDiscovery() or refreshScan() is called (a receiver given by address
// needs neither).
enum class DiscoveryStart { immediately, onRequest };

// Holds the one receiver list and the selection, fed by continuous mDNS browsing,
// periodic and requested SSDP scans, receivers added by address and, when switched on,
// the stand-in receivers.
class DiscoveryNotifier : public Notifier<DiscoveryState> {
  public:
    explicit DiscoveryNotifier(DiscoveryTimings timings = {},
                               DiscoveryStart start = DiscoveryStart::immediately);

    Task<void> startContinuousDiscovery();
    // A scan the user asked for: isScanning is true while it runs.
    Task<void> refreshScan();
    void selectReceiver(const std::string& id);
    // Probes, inserts and selects the receiver; true when it answered the probe.
    Task<bool> addManualReceiver(std::string ip, std::string name, CastProtocolType protocol);
    // Removes a receiver added by address; false when `id` names no such receiver.
    bool removeManualReceiver(const std::string& id);

    // Ordered by lower-case name, character by character; equal names keep their order.
    static std::vector<TvReceiver> _sortReceivers(std::vector<TvReceiver> receivers);
    // The current list with `incoming` put in by id (a receiver replaces the one with
    // its id), sorted.
    static std::vector<TvReceiver> mergeReceivers(const std::vector<TvReceiver>& current,
                                                  const std::vector<TvReceiver>& incoming);

  protected:
    DiscoveryState build() override;

  private:
    std::shared_ptr<DiscoveryNotifier> self();
    Task<void> _scanSsdp();
    void _onMdnsUpdate(const MdnsDiscoveryUpdate& update);
    void onDisposed();

    DiscoveryTimings timings_;
    DiscoveryStart start_;
    bool disposed_ = false;
    Subscription mdnsSubscription_;
    // The stand-in receivers' updates, when they are switched on.
    Subscription standInSubscription_;
    Timer ssdpTimer_;
};

}  // namespace pelora
