#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/broadcast_stream.h"
#include "core/async/task.h"
#include "features/discovery/domain/cast_protocol_type.h"
#include "features/discovery/domain/mdns_discovery_update.h"
#include "features/discovery/domain/receiver_browser.h"
#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

// A DNS-SD service as the browser resolved it.
struct MdnsResolvedService {
    std::string instanceName;
    std::optional<std::string> hostName;  // a host name or an address literal
    int port = 0;
    std::map<std::string, std::string> txt;
};

// Browses "_googlecast._tcp" and "_airplay._tcp" through the system's Avahi daemon,
// resolves each service to an IPv4 address and reports receivers that appear and
// services that are lost. Services of this machine itself are left out.
class MdnsDiscoverySource : public ReceiverBrowser,
                            public std::enable_shared_from_this<MdnsDiscoverySource> {
  public:
    // Every address of every interface of this machine, as text; throws when the list
    // cannot be read.
    using AddressLister = std::function<std::vector<std::string>()>;

    MdnsDiscoverySource();
    explicit MdnsDiscoverySource(AddressLister addressLister);
    ~MdnsDiscoverySource() override;
    MdnsDiscoverySource(const MdnsDiscoverySource&) = delete;
    MdnsDiscoverySource& operator=(const MdnsDiscoverySource&) = delete;

    // Restarts browsing from scratch. Never fails: a type that cannot be browsed is
    // logged and left until the next start.
    Task<void> start() override;
    Task<void> stop() override;
    // Stops and closes the update stream.
    Task<void> dispose() override;

    BroadcastStream<MdnsDiscoveryUpdate>& updates() override { return updates_; }
    const std::set<std::string>& localAddresses() const { return localAddresses_; }

    // The receiver for a resolved service, or absent for this machine's own services,
    // loopback addresses and names that do not resolve.
    Task<std::optional<TvReceiver>> _toReceiver(MdnsResolvedService service,
                                                CastProtocolType protocol);
    // An IPv4 literal as it is, otherwise the first IPv4 address of the name.
    static Task<std::optional<std::string>> _resolveIpv4(std::string host);
    static std::set<std::string> _collectLocalIpv4Addresses(const AddressLister& lister);
    // The addresses of the system's interfaces, loopback included, link-local left out.
    static std::vector<std::string> listSystemAddresses();

  private:
    struct Browsing;

    void _startServiceScan(const char* type, CastProtocolType protocol);
    void onServiceFound(CastProtocolType protocol, int interface, int ipProtocol, const char* name,
                        const char* type, const char* domain);
    void onServiceResolved(CastProtocolType protocol, MdnsResolvedService service);
    void onServiceLost(CastProtocolType protocol, const char* name);
    void onClientFailure();
    static Task<void> emitResolved(std::shared_ptr<MdnsDiscoverySource> self,
                                   MdnsResolvedService service, CastProtocolType protocol);

    AddressLister addressLister_;
    std::set<std::string> localAddresses_{"127.0.0.1"};
    BroadcastStream<MdnsDiscoveryUpdate> updates_;
    std::unique_ptr<Browsing> browsing_;
};

}  // namespace pelora
