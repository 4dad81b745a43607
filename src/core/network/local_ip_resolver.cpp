/*
 * Finds which IPv4 address of this machine a LAN device should use to reach it, in two independent
 * ways. One ranks the addresses of the listed interfaces, preferring private ones on physical
 * interfaces. The other asks the routing table which source address leads to a given host, then
 * accepts it only if the interface list contains it. Both get the list from the injected lister on
 * each call, so nothing is cached between calls. If the lister throws, the error is logged and the
 * result is empty.
 */
#include "core/network/local_ip_resolver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "core/async/errors.h"
#include "core/utils/app_logger.h"
#include "core/utils/ascii_case.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("LocalIpResolver");

// Matched as prefixes of the lower-cased name, so "docker" covers "docker0" and "wg" covers "wg0".
// Entries must stay lower case or they would never match.
constexpr std::array<std::string_view, 13> kVirtualPrefixes{
    "lo",     "utun", "tun",   "tap",     "awdl",      "llw", "bridge",
    "docker", "veth", "vmnet", "vboxnet", "tailscale", "wg"};

// The source address the routing table picks for `host`: connecting a UDP socket sends
// nothing, it only binds the socket to the route's source address.
std::optional<std::string> routeSourceAddress(const std::string& host) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(9);
    // Only a dotted IPv4 literal passes; a host name gives nothing, as no DNS lookup is made.
    if (inet_pton(AF_INET, host.c_str(), &target.sin_addr) != 1) {
        return std::nullopt;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    // The order matters: before a successful connect the socket has no source address to report.
    const bool bound =
        connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    // Closed before the result is examined, so that success and failure both release the
    // descriptor.
    close(fd);
    std::array<char, INET_ADDRSTRLEN> text{};
    if (!bound || inet_ntop(AF_INET, &local.sin_addr, text.data(), text.size()) == nullptr) {
        return std::nullopt;
    }
    return std::string(text.data());
}

}  // namespace

LocalIpResolver::LocalIpResolver() : LocalIpResolver(&LocalIpResolver::listSystemInterfaces) {}

LocalIpResolver::LocalIpResolver(InterfaceLister lister) : lister_(std::move(lister)) {}

std::optional<std::string> LocalIpResolver::localAddressToward(const std::string& host) const {
    const auto source = routeSourceAddress(host);
    if (!source) {
        return std::nullopt;
    }
    try {
        for (const auto& interface : lister_()) {
            if (std::find(interface.ipv4Addresses.begin(), interface.ipv4Addresses.end(),
                          *source) != interface.ipv4Addresses.end()) {
                return source;
            }
        }
    } catch (...) {
        kLogger.error("Impossible de lister les interfaces réseau", std::current_exception());
    }
    return std::nullopt;
}

Task<std::optional<std::string>> LocalIpResolver::resolveLanIp() const {
    try {
        co_return selectLanIp(lister_());
    } catch (...) {
        kLogger.error("Impossible de lister les interfaces réseau", std::current_exception());
        co_return std::nullopt;
    }
}

std::optional<std::string> LocalIpResolver::selectLanIp(
    const std::vector<NetworkInterface>& interfaces) {
    std::optional<std::string> fallback;
    for (const auto& iface : interfaces) {
        const bool isVirtual = isVirtualInterface(iface.name);
        for (const auto& address : iface.ipv4Addresses) {
            if (!_isValidPrivateIpv4(address)) {
                continue;
            }
            if (!isVirtual) {
                return address;
            }
            if (!fallback) {
                fallback = address;
            }
        }
    }
    return fallback;
}

bool LocalIpResolver::isVirtualInterface(std::string_view name) {
    const std::string lower = asciiLowerCase(name);
    return std::any_of(kVirtualPrefixes.begin(), kVirtualPrefixes.end(),
                       [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

bool LocalIpResolver::_isValidPrivateIpv4(std::string_view address) {
    std::array<int, 4> octets{};
    size_t count = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = address.find('.', start);
        const std::string_view part = address.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Checked before the write below, so a fifth part as in "10.0.0.1.2" cannot overrun the
        // array.
        if (count == octets.size()) {
            return false;
        }
        int value = -1;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Requiring the parse to reach the end of the part rejects "1a"; the empty check rejects
        // "10..0.1" and a trailing dot.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value < 0 ||
            value > 255) {
            return false;
        }
        octets[count++] = value;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (count != 4) {
        return false;
    }
    return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
           (octets[0] == 192 && octets[1] == 168);
}

std::vector<NetworkInterface> LocalIpResolver::listSystemInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        throw SocketError(std::string("getifaddrs : ") + std::strerror(errno));
    }
    // Frees the list on every exit, including an exception while the vector grows.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);

    std::vector<NetworkInterface> interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr) {
            continue;
        }
        // getifaddrs returns an entry per address, so a name can recur; its addresses are gathered
        // under one interface, placed where the name first appeared.
        auto it =
            std::find_if(interfaces.begin(), interfaces.end(),
                         [&](const NetworkInterface& i) { return i.name == entry->ifa_name; });
        if (it == interfaces.end()) {
            interfaces.push_back({entry->ifa_name, {}});
            // push_back may have invalidated the iterator, so it is taken again.
            it = std::prev(interfaces.end());
        }
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const uint32_t host = ntohl(in->sin_addr.s_addr);
        const bool loopback = (host >> 24) == 127;
        const bool linkLocal = (host >> 16) == 0xA9FE;  // 169.254.0.0/16
        if (loopback || linkLocal) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
            it->ipv4Addresses.emplace_back(text);
        }
    }
    // Interfaces that carry no IPv4 address at all play no part in the choice.
    std::erase_if(interfaces, [](const NetworkInterface& i) { return i.ipv4Addresses.empty(); });
    return interfaces;
}

}  // namespace pelora
