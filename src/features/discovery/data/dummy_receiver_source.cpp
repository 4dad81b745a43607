#include "features/discovery/data/dummy_receiver_source.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace pelora {
namespace {

TvReceiver standIn(CastProtocolType protocol, std::string name, std::string host) {
    TvReceiver receiver;
    receiver.name = std::move(name);
    receiver.host = std::move(host);
    receiver.port = defaultPort(protocol);
    receiver.protocol = protocol;
    // The id depends only on protocol and endpoint, so it is the same at every call; isStandIn()
    // and a repeated start() rely on that.
    receiver.id = std::string(toString(protocol)) + ":" + receiver.endpoint();
    // Only DLNA receivers get control URLs here; the other two are described by host and port
    // alone.
    if (protocol == CastProtocolType::dlna) {
        const std::string base = "http://" + receiver.endpoint();
        receiver.avTransportControlUrl = base + "/upnp/control/AVTransport1";
        receiver.renderingControlUrl = base + "/upnp/control/RenderingControl1";
    }
    return receiver;
}

}  // namespace

bool DummyReceiverSource::isEnabledByEnvironment() {
    const char* value = std::getenv(kEnvironmentVariable);
    return value != nullptr && std::string_view(value) == "1";
}

std::vector<TvReceiver> DummyReceiverSource::receivers() {
    return {
        standIn(CastProtocolType::googleCast, "Living Room TV (demo)", "192.0.2.10"),
        standIn(CastProtocolType::airPlay, "Bedroom TV (demo)", "192.0.2.11"),
        standIn(CastProtocolType::dlna, "Kitchen TV (demo)", "192.0.2.12"),
    };
}

bool DummyReceiverSource::isStandIn(const TvReceiver& receiver) {
    const auto all = receivers();
    return !receiver.isManual && std::any_of(all.begin(), all.end(), [&](const TvReceiver& r) {
        return r.id == receiver.id;
    });
}

Task<void> DummyReceiverSource::start() {
    for (auto& receiver : receivers()) {
        updates_.add(MdnsDiscoveryUpdate::found(std::move(receiver)));
    }
    co_return;
}

Task<void> DummyReceiverSource::dispose() {
    updates_.close();
    co_return;
}

}  // namespace pelora
