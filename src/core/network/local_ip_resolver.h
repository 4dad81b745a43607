#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.h"

namespace pelora {

// One network interface with its IPv4 addresses (loopback and link-local left out),
// in the order the system lists them.
struct NetworkInterface {
    std::string name;
    std::vector<std::string> ipv4Addresses;
};

// Chooses the IPv4 address receivers on the LAN use to reach our HTTP server: the first
// private address of a physical interface, else the first private address of a virtual
// one (container, VPN, VM), else nothing.
class LocalIpResolver {
  public:
    // Lists the interfaces; throws when the list cannot be read.
    using InterfaceLister = std::function<std::vector<NetworkInterface>()>;

    LocalIpResolver();
    explicit LocalIpResolver(InterfaceLister lister);

    Task<std::optional<std::string>> resolveLanIp() const;
    // The local address the system would send from to reach `host` (an IPv4 literal),
    // when it is an address of one of the listed interfaces; nothing otherwise. On a
    // machine with a VPN, containers or two networks, this is the address that receiver
    // can reach, where resolveLanIp() may pick another network's.
    std::optional<std::string> localAddressToward(const std::string& host) const;

    static std::optional<std::string> selectLanIp(const std::vector<NetworkInterface>& interfaces);
    static bool _isValidPrivateIpv4(std::string_view address);
    static bool isVirtualInterface(std::string_view name);
    // The system's interfaces through getifaddrs().
    static std::vector<NetworkInterface> listSystemInterfaces();

  private:
    InterfaceLister lister_;
};

}  // namespace pelora
