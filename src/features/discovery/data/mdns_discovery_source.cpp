/*
 * Finds Google Cast and AirPlay receivers through the Avahi daemon and reports them on updates_.
 * An announced instance goes from onBrowserEvent to onServiceFound, which opens a resolver;
 * onResolverEvent copies the answer, and emitResolved turns it into a TvReceiver through
 * _toReceiver, which drops this machine's own addresses. Avahi holds raw pointers into Browsing,
 * so browsers and resolvers are freed before the client, and the client before the poll. When a
 * connected daemon goes away, onClientFailure waits with a new client, and start() runs again once
 * that client is running.
 */
#include "features/discovery/data/mdns_discovery_source.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-glib/glib-watch.h>
#include <gio/gio.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <string_view>
#include <utility>

#include "core/async/errors.h"
#include "core/async/gerror_translation.h"
#include "core/async/gio_awaiter.h"
#include "core/async/main_loop.h"
#include "core/utils/app_logger.h"
#include "core/utils/ascii_whitespace.h"
#include "core/utils/glib_string.h"
#include "core/utils/printable_text.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("MdnsDiscoverySource");

constexpr const char* kGoogleCastType = "_googlecast._tcp";
constexpr const char* kAirPlayType = "_airplay._tcp";

// Copies the TXT entries, because the list belongs to Avahi. For a repeated key the first entry
// wins, since emplace does not overwrite: "fn=Salon" followed by "fn=Bureau" gives "Salon".
std::map<std::string, std::string> txtAttributes(AvahiStringList* list) {
    std::map<std::string, std::string> attributes;
    for (AvahiStringList* item = list; item != nullptr; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0 || key == nullptr) {
            continue;
        }
        // An entry without "=" has a null value and is stored as empty text. Using the length
        // keeps zero bytes inside a value.
        attributes.emplace(key, value != nullptr ? std::string(value, size) : std::string());
        avahi_free(key);
        avahi_free(value);
    }
    return attributes;
}

}  // namespace

// The Avahi side: one client on our main loop, a browser per service type, and the
// resolutions in flight. Avahi calls back with raw pointers to the slots and requests
// below; all of them are freed before the owner goes.
struct MdnsDiscoverySource::Browsing {
    // One browsed service type. Avahi is given the slot's address as callback data, so the slot
    // must stay in place while its browser lives; browser is null when none runs.
    struct Slot {
        Browsing* browsing = nullptr;
        const char* type = nullptr;
        CastProtocolType protocol = CastProtocolType::googleCast;
        AvahiServiceBrowser* browser = nullptr;
    };
    // One lookup in flight. It stays in resolutions until its answer or failure arrives, or until
    // stopBrowsers() drops it.
    struct Resolution {
        Browsing* browsing = nullptr;
        CastProtocolType protocol = CastProtocolType::googleCast;
        AvahiServiceResolver* resolver = nullptr;
    };

    // The null context ties Avahi to GLib's default main context, so its callbacks run there and
    // need no locking against other work on that loop.
    explicit Browsing(std::weak_ptr<MdnsDiscoverySource> owner)
        : owner(std::move(owner)), poll(avahi_glib_poll_new(nullptr, G_PRIORITY_DEFAULT)) {
        googleCast = {this, kGoogleCastType, CastProtocolType::googleCast, nullptr};
        airPlay = {this, kAirPlayType, CastProtocolType::airPlay, nullptr};
    }
    // Not copyable: the slots point back to this object, and Avahi holds the addresses of both.
    Browsing(const Browsing&) = delete;
    Browsing& operator=(const Browsing&) = delete;
    // The order matters. avahi_client_free also frees the browsers and resolvers of its client, so
    // freeing them afterwards would free them twice, and the client still uses the poll until it
    // is gone.
    ~Browsing() {
        stopBrowsers();
        freeClient();
        avahi_glib_poll_free(poll);
    }

    // Any protocol other than googleCast gets the AirPlay slot, so callers pass only the two
    // browsed protocols.
    Slot& slotFor(CastProtocolType protocol) {
        return protocol == CastProtocolType::googleCast ? googleCast : airPlay;
    }

    // A running client, or null when the daemon cannot be reached.
    AvahiClient* runningClient(AvahiClientFlags flags = AvahiClientFlags(0)) {
        // A client in the failure state does not recover, so it is replaced by a new one.
        if (client != nullptr && avahi_client_get_state(client) == AVAHI_CLIENT_FAILURE) {
            freeClient();
        }
        if (client == nullptr) {
            int error = 0;
            client = avahi_client_new(avahi_glib_poll_get(poll), flags, &Browsing::onClientState,
                                      this, &error);
            if (client == nullptr) {
                kLogger.warning(std::string("Démon Avahi injoignable : ") + avahi_strerror(error));
                return nullptr;
            }
        }
        // A client can exist without being usable yet, for example while it waits for the daemon;
        // callers then get null but the client is kept.
        return avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING ? client : nullptr;
    }

    void freeClient() {
        if (client != nullptr) {
            avahi_client_free(std::exchange(client, nullptr));
        }
    }

    // Also drops the lookups in flight, so no resolver calls back after a stop. The client stays
    // connected, which lets a later start() browse again without a new connection.
    void stopBrowsers() {
        resolutions.clear();  // frees each resolver
        for (Slot* slot : {&googleCast, &airPlay}) {
            if (slot->browser != nullptr) {
                avahi_service_browser_free(std::exchange(slot->browser, nullptr));
            }
        }
    }

    static void onClientState(AvahiClient*, AvahiClientState state, void* data) {
        auto* browsing = static_cast<Browsing*>(data);
        if (state == AVAHI_CLIENT_FAILURE) {
            // The daemon went away. Avahi does not let a client be freed from its own
            // callback, so the owner reconnects on the next turn.
            postToLoop([owner = browsing->owner] {
                if (auto self = owner.lock()) {
                    self->onClientFailure();
                }
            });
        } else if (state == AVAHI_CLIENT_S_RUNNING && browsing->browseWhenRunning) {
            // Cleared first so that one loss leads to one restart. The restart is posted because
            // this callback can run inside avahi_client_new, before the client member has been
            // assigned.
            browsing->browseWhenRunning = false;
            postToLoop([owner = browsing->owner] {
                if (auto self = owner.lock()) {
                    self->start().detach();
                }
            });
        }
    }

    static void onBrowserEvent(AvahiServiceBrowser*, AvahiIfIndex interface,
                               AvahiProtocol ipProtocol, AvahiBrowserEvent event, const char* name,
                               const char* type, const char* domain, AvahiLookupResultFlags,
                               void* data) {
        auto* slot = static_cast<Slot*>(data);
        auto owner = slot->browsing->owner.lock();
        if (!owner) {
            return;
        }
        switch (event) {
            case AVAHI_BROWSER_NEW:
                if (name != nullptr) {
                    owner->onServiceFound(slot->protocol, interface, ipProtocol, name, type,
                                          domain);
                }
                break;
            case AVAHI_BROWSER_REMOVE:
                if (name != nullptr) {
                    owner->onServiceLost(slot->protocol, name);
                }
                break;
            case AVAHI_BROWSER_FAILURE:
                // Only logged; the failed browser stays in its slot until the next stopBrowsers()
                // frees it.
                kLogger.error(std::string("Erreur flux mDNS (") + slot->type + ")");
                break;
            default:
                break;
        }
    }

    static void onResolverEvent(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol,
                                AvahiResolverEvent event, const char* name, const char*,
                                const char*, const char* hostName, const AvahiAddress* address,
                                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                                void* data) {
        auto* resolution = static_cast<Resolution*>(data);
        Browsing* browsing = resolution->browsing;
        const CastProtocolType protocol = resolution->protocol;
        // Stays empty when the lookup fails, in which case the resolution is dropped and nothing
        // is reported.
        std::optional<MdnsResolvedService> service;
        if (event == AVAHI_RESOLVER_FOUND && name != nullptr) {
            service.emplace();
            service->instanceName = name;
            // The resolver's own address stands for the host, so that ".local" names
            // need no mDNS module in the system's name resolver.
            if (address != nullptr && address->proto == AVAHI_PROTO_INET) {
                char text[AVAHI_ADDRESS_STR_MAX] = {};
                avahi_address_snprint(text, sizeof text, address);
                service->hostName = text;
            } else if (hostName != nullptr) {
                service->hostName = hostName;
            }
            service->port = port;
            service->txt = txtAttributes(txt);
        }
        // Frees the resolver and deletes the Resolution, so protocol, browsing and the service's
        // texts were copied out before this point. Neither resolution nor the callback's pointers
        // may be used after it.
        browsing->resolutions.remove_if(
            [resolution](const std::unique_ptr<Resolution, ResolutionDeleter>& r) {
                return r.get() == resolution;
            });
        if (!service) {
            return;
        }
        if (auto owner = browsing->owner.lock()) {
            owner->onServiceResolved(protocol, std::move(*service));
        }
    }

    struct ResolutionDeleter {
        // The resolver is null when it could not be created; the Resolution itself must still be
        // deleted.
        void operator()(Resolution* resolution) const {
            if (resolution->resolver != nullptr) {
                avahi_service_resolver_free(resolution->resolver);
            }
            delete resolution;
        }
    };

    // Weak, because the source owns this object: a shared pointer would form a cycle and neither
    // would be freed.
    std::weak_ptr<MdnsDiscoverySource> owner;
    AvahiGLibPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    Slot googleCast;
    Slot airPlay;
    std::list<std::unique_ptr<Resolution, ResolutionDeleter>> resolutions;
    // Set after the daemon went away: browse again as soon as it is back.
    bool browseWhenRunning = false;
};

MdnsDiscoverySource::MdnsDiscoverySource()
    : MdnsDiscoverySource(&MdnsDiscoverySource::listSystemAddresses) {}

MdnsDiscoverySource::MdnsDiscoverySource(AddressLister addressLister)
    : addressLister_(std::move(addressLister)) {}

// Defined here, where Browsing is a complete type, because destroying browsing_ needs its
// destructor.
MdnsDiscoverySource::~MdnsDiscoverySource() = default;

// Can be called again, and is after the daemon returns. Stopping first frees the old browsers,
// whose pointers in the slots would otherwise be overwritten.
Task<void> MdnsDiscoverySource::start() {
    auto self = shared_from_this();
    co_await stop();
    if (updates_.isClosed()) {
        co_return;
    }
    // Read again at each start, so that a change of network is taken into account before receivers
    // are compared with it.
    localAddresses_ = _collectLocalIpv4Addresses(addressLister_);
    _startServiceScan(kGoogleCastType, CastProtocolType::googleCast);
    _startServiceScan(kAirPlayType, CastProtocolType::airPlay);
}

void MdnsDiscoverySource::_startServiceScan(const char* type, CastProtocolType protocol) {
    if (!browsing_) {
        browsing_ = std::make_unique<Browsing>(weak_from_this());
    }
    AvahiClient* client = browsing_->runningClient();
    Browsing::Slot& slot = browsing_->slotFor(protocol);
    // Without a running client no browser is made and the slot keeps its null. The IPv4 protocol
    // limits browsing to announcements received over IPv4, on every interface.
    AvahiServiceBrowser* browser =
        client == nullptr
            ? nullptr
            : avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type, nullptr,
                                        AvahiLookupFlags(0), &Browsing::onBrowserEvent, &slot);
    if (browser == nullptr) {
        kLogger.error(std::string("Impossible de démarrer le scan mDNS ") + type);
        return;
    }
    slot.browser = browser;
    kLogger.info(std::string("Scan mDNS démarré pour ") + type);
}

Task<void> MdnsDiscoverySource::stop() {
    if (browsing_) {
        browsing_->stopBrowsers();
    }
    co_return;
}

// The Avahi side goes before the stream is closed, so no callback can arrive for a closed stream.
// self keeps the source alive if the caller lets go of it meanwhile.
Task<void> MdnsDiscoverySource::dispose() {
    auto self = shared_from_this();
    co_await stop();
    browsing_.reset();
    updates_.close();
}

void MdnsDiscoverySource::onClientFailure() {
    // This call was posted, so dispose() may have run in between.
    if (!browsing_ || updates_.isClosed()) {
        return;
    }
    kLogger.warning("Démon Avahi perdu, reprise dès son retour");
    browsing_->stopBrowsers();
    browsing_->freeClient();
    // Set before the client is made, because avahi_client_new can report a state before it
    // returns.
    browsing_->browseWhenRunning = true;
    // Waits for the daemon to come back; its arrival restarts browsing.
    browsing_->runningClient(AVAHI_CLIENT_NO_FAIL);
}

void MdnsDiscoverySource::onServiceFound(CastProtocolType protocol, int interface, int ipProtocol,
                                         const char* name, const char* type, const char* domain) {
    AvahiClient* client = browsing_ ? browsing_->client : nullptr;
    // The Resolution exists before its resolver because Avahi needs its address as callback data.
    // Until it joins the list the unique_ptr owns it, so the early return below frees it.
    std::unique_ptr<Browsing::Resolution, Browsing::ResolutionDeleter> resolution(
        new Browsing::Resolution{browsing_.get(), protocol, nullptr});
    if (client != nullptr) {
        resolution->resolver = avahi_service_resolver_new(
            client, interface, ipProtocol, name, type, domain, AVAHI_PROTO_INET,
            AvahiLookupFlags(0), &Browsing::onResolverEvent, resolution.get());
    }
    if (resolution->resolver == nullptr) {
        kLogger.error(std::string("Échec résolution mDNS ") + name);
        return;
    }
    browsing_->resolutions.push_back(std::move(resolution));
}

void MdnsDiscoverySource::onServiceResolved(CastProtocolType protocol,
                                            MdnsResolvedService service) {
    emitResolved(shared_from_this(), std::move(service), protocol).detach();
}

// Runs detached, so the shared pointer parameter, stored in the coroutine frame, is what keeps the
// source alive during the address lookup.
Task<void> MdnsDiscoverySource::emitResolved(std::shared_ptr<MdnsDiscoverySource> self,
                                             MdnsResolvedService service,
                                             CastProtocolType protocol) {
    auto receiver = co_await self->_toReceiver(std::move(service), protocol);
    // Checked after the wait, since dispose() may have closed the stream meanwhile.
    if (receiver && !self->updates_.isClosed()) {
        self->updates_.add(MdnsDiscoveryUpdate::found(std::move(*receiver)));
    }
}

void MdnsDiscoverySource::onServiceLost(CastProtocolType protocol, const char* name) {
    if (!updates_.isClosed()) {
        // Cleaned as the receiver's name was, so that the two still compare equal.
        updates_.add(MdnsDiscoveryUpdate::lost(printableText(name), protocol));
    }
}

// Gives nothing for a service without a host, without an IPv4 address, or on this machine. The
// reported host is the numeric address, so that later connections need no name lookup.
Task<std::optional<TvReceiver>> MdnsDiscoverySource::_toReceiver(MdnsResolvedService service,
                                                                 CastProtocolType protocol) {
    auto self = shared_from_this();
    if (!service.hostName || service.hostName->empty()) {
        co_return std::nullopt;
    }
    const std::optional<std::string> ip = co_await _resolveIpv4(*service.hostName);
    if (!ip || localAddresses_.count(*ip) > 0 || ip->starts_with("127.")) {
        co_return std::nullopt;
    }
    // Instance names and TXT values are whatever the announcing host chose to send; the
    // name is shown and printed, so it must be plain text.
    std::string name = printableText(service.instanceName);
    if (protocol == CastProtocolType::googleCast) {
        // For Google Cast the "fn" value is the name to show. If it is missing, or blank after
        // cleaning and trimming, the instance name stays.
        if (const auto fn = service.txt.find("fn"); fn != service.txt.end()) {
            if (std::string friendly(trimAsciiWhitespace(printableText(fn->second)));
                !friendly.empty()) {
                name = std::move(friendly);
            }
        }
    }
    // An announced port of 0 cannot be connected to, so the protocol's default port replaces it.
    const int port = service.port < 1 ? defaultPort(protocol) : service.port;
    TvReceiver receiver;
    receiver.id = std::string(toString(protocol)) + ":" + *ip + ":" + std::to_string(port);
    receiver.name = std::move(name);
    receiver.host = *ip;
    receiver.port = port;
    receiver.protocol = protocol;
    receiver.isManual = false;
    co_return receiver;
}

Task<std::optional<std::string>> MdnsDiscoverySource::_resolveIpv4(std::string host) {
    // A fully qualified name may end with a dot: "tv.local." becomes "tv.local".
    if (host.ends_with('.')) {
        host.pop_back();
    }
    {
        in_addr literal{};
        if (inet_pton(AF_INET, host.c_str(), &literal) == 1) {
            co_return host;
        }
    }
    GResolver* resolver = g_resolver_get_default();
    auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
        g_resolver_lookup_by_name_with_flags_async(
            resolver, host.c_str(), G_RESOLVER_NAME_LOOKUP_FLAGS_IPV4_ONLY, nullptr, cb, data);
    });
    GError* error = nullptr;
    GList* addresses = g_resolver_lookup_by_name_with_flags_finish(resolver, result.get(), &error);
    // g_resolver_get_default returned a reference of our own; it is given back here, before the
    // paths split.
    g_object_unref(resolver);
    if (error != nullptr) {
        g_error_free(error);
        kLogger.warning("Impossible de résoudre " + host + " en IPv4");
        co_return std::nullopt;
    }
    std::optional<std::string> first;
    // Takes the first IPv4 address and leaves the loop; the whole list is freed below in either
    // case.
    for (GList* item = addresses; item != nullptr && !first; item = item->next) {
        auto* address = G_INET_ADDRESS(item->data);
        if (g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4) {
            first = takeGlibString(g_inet_address_to_string(address));
        }
    }
    g_resolver_free_addresses(addresses);
    co_return first;
}

std::set<std::string> MdnsDiscoverySource::_collectLocalIpv4Addresses(const AddressLister& lister) {
    // These two are present even when the lister fails, so a failure only means that this
    // machine's other addresses are not filtered out.
    std::set<std::string> addresses{"127.0.0.1", "0.0.0.0"};
    try {
        for (auto& address : lister()) {
            addresses.insert(std::move(address));
        }
    } catch (...) {
        kLogger.warning("Interfaces réseau illisibles");
    }
    return addresses;
}

std::vector<std::string> MdnsDiscoverySource::listSystemAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        throw SocketError(std::string("getifaddrs : ") + std::strerror(errno));
    }
    std::vector<std::string> addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if ((ntohl(in->sin_addr.s_addr) >> 16) == 0xA9FE) {  // 169.254.0.0/16
                continue;
            }
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) {
                continue;
            }
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

}  // namespace pelora
