#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/gio_awaiter.h"
#include "core/async/task.h"
#include "core/network/http_client.h"
#include "core/network/local_ip_resolver.h"
#include "features/discovery/data/ssdp_location_collector.h"
#include "features/discovery/domain/receiver_scanner.h"
#include "features/discovery/domain/tv_receiver.h"

namespace pelora {

struct SsdpTimings {
    // How long a scan listens for answers to its searches.
    std::chrono::milliseconds listenWindow = std::chrono::seconds(4);
    // Limit for one device description, connection to last byte.
    std::chrono::milliseconds descriptionTimeout = std::chrono::seconds(3);
};

// Finds DLNA / UPnP AV media renderers: sends M-SEARCH datagrams, collects the LOCATION
// of every answer during a fixed window, then fetches the device descriptions, a few at
// a time, until the description time limit after the window. A scan never fails; it
// yields the renderers it could describe. However many answers arrive, a scan keeps a
// bounded number of LOCATIONs (SsdpLimits), each from the host that sent it, and ends
// on time.
class SsdpDiscoverySource : public ReceiverScanner,
                            public std::enable_shared_from_this<SsdpDiscoverySource> {
  public:
    struct Options {
        SsdpTimings timings;
        SsdpLimits limits;
        // Where the searches go. Tests point this at a loopback responder.
        std::string searchAddress = "239.255.255.250";
        uint16_t searchPort = 1900;
        // The interfaces the searches are also sent through, one by one, so that a
        // default route through a VPN or another network does not hide the home network.
        LocalIpResolver::InterfaceLister interfaceLister = &LocalIpResolver::listSystemInterfaces;
    };

    explicit SsdpDiscoverySource(std::shared_ptr<const HttpClient> httpClient);
    SsdpDiscoverySource(std::shared_ptr<const HttpClient> httpClient, Options options);

    Task<std::vector<TvReceiver>> scan() override;
    // Ends the scans under way at once (each yields what it has described so far) and
    // every later one; for the end of the program.
    void dispose() { disposed_.cancel(); }

    // Header name (trimmed, lower case) to value (trimmed) of one SSDP answer; the first
    // line is never examined and a later header of the same name wins.
    static std::map<std::string, std::string> parseSsdpResponseHeaders(std::string_view text);
    // The "location" entry of that map, found without building it, for the many answers
    // of a flood; absent when the answer has none.
    static std::optional<std::string> locationOf(std::string_view answer);

    // The renderer a device description offers, or absent when it cannot be read or
    // has no AVTransport service. Relative control URLs are resolved against `url`.
    static std::optional<TvReceiver> parseUpnpDeviceDescription(std::string_view text,
                                                                std::string_view url);

    // The M-SEARCH datagram for one search target.
    static std::string buildSearchRequest(std::string_view searchTarget);

  private:
    // Fetches and parses one description within `timeout`; never fails.
    Task<std::optional<TvReceiver>> _fetchDeviceDescription(std::string location,
                                                            std::chrono::milliseconds timeout);

    struct ScanState;
    struct FetchQueue;

    Task<std::vector<TvReceiver>> describe(std::vector<std::string> locations);
    static Task<void> fetchFromQueue(std::shared_ptr<SsdpDiscoverySource> self,
                                     std::shared_ptr<FetchQueue> queue);

    std::shared_ptr<const HttpClient> httpClient_;
    Options options_;
    Cancellable disposed_;
};

}  // namespace pelora
