/*
 * Exercises address selection in layers: the name and range predicates on their own, the choice
 * selectLanIp makes from a given list, and resolveLanIp, which obtains its list from a callback
 * passed to the constructor. Because that callback is injected, invented interfaces or a throwing
 * listing can take the place of the machine's own. The last test reads the real system instead, so
 * it checks only what must be absent from the result.
 */
#include "core/network/local_ip_resolver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "support/log_capture.h"

namespace pelora {
namespace {

using Interfaces = std::vector<NetworkInterface>;

TEST(LocalIpResolver, PrefersAPhysicalInterfaceThenTheFirstVirtualFallback) {
    struct Case {
        const char* what;
        Interfaces interfaces;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"physical before docker",
         {{"eth0", {"192.168.1.20"}}, {"docker0", {"172.17.0.1"}}},
         "192.168.1.20"},
        {"docker before physical",
         {{"docker0", {"172.17.0.1"}}, {"eth0", {"192.168.1.20"}}},
         "192.168.1.20"},
        {"only a virtual private address",
         {{"docker0", {"172.17.0.1"}}, {"wlan0", {"8.8.4.4"}}},
         "172.17.0.1"},
        {"the first fallback stays",
         {{"wg0", {"10.8.0.2"}}, {"tailscale0", {"10.1.0.5"}}},
         "10.8.0.2"},
        {"lowpan counts as virtual",
         {{"lowpan0", {"10.0.0.9"}}, {"enp3s0", {"10.0.0.7"}}},
         "10.0.0.7"},
        {"br- is a real bridge",
         {{"docker0", {"172.17.0.1"}}, {"br-1f2e", {"192.168.5.2"}}},
         "192.168.5.2"},
        {"first private address of an interface",
         {{"eth0", {"8.8.8.8", "10.1.2.3", "10.9.9.9"}}},
         "10.1.2.3"},
        {"nothing qualifies", {{"eth0", {"81.2.3.4"}}, {"lo", {"127.0.0.1"}}}, std::nullopt},
        {"no interface at all", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalIpResolver::selectLanIp(c.interfaces), c.expected) << c.what;
        // The callback captures c by reference, which holds because the task is run to completion
        // within the same iteration.
        LocalIpResolver resolver([&] { return c.interfaces; });
        EXPECT_EQ(runUntilComplete(resolver.resolveLanIp()), c.expected) << c.what;
    }
}

TEST(LocalIpResolver, VirtualInterfacePrefixes) {
    // bridge0 is virtual but br-1f2e below is not, so a prefix shortened to "br" would break the
    // second list. TAP1 covers upper case.
    for (const char* name : {"docker0", "wg0", "tailscale0", "vboxnet0", "tun0", "utun3", "bridge0",
                             "lowpan0", "lo", "TAP1", "awdl0", "llw0", "veth12ab", "vmnet8"}) {
        EXPECT_TRUE(LocalIpResolver::isVirtualInterface(name)) << name;
    }
    for (const char* name : {"eth0", "wlan0", "enp3s0", "br-1f2e", "wlp2s0"}) {
        EXPECT_FALSE(LocalIpResolver::isVirtualInterface(name)) << name;
    }
}

TEST(LocalIpResolver, PrivateRangeTest) {
    const std::pair<const char*, bool> cases[] = {
        {"10.0.0.1", true},       {"10.255.255.255", true}, {"172.16.0.1", true},
        {"172.31.255.254", true}, {"192.168.0.1", true},    {"172.15.0.1", false},
        {"172.32.0.1", false},    {"192.169.0.1", false},   {"10.0.0.256", false},
        {"10.0.0", false},        {"10.0.0.1.5", false},    {"127.0.0.1", false},
        {"169.254.1.1", false},   {"100.64.0.1", false},    {"8.8.8.8", false},
        {"10.0.0.x", false},      {"10..0.1", false},       {"", false},
        {"10.0.0.-1", false},     {"10.0.0.1 ", false},
    };
    for (const auto& [address, accepted] : cases) {
        EXPECT_EQ(LocalIpResolver::_isValidPrivateIpv4(address), accepted) << address;
    }
}

TEST(LocalIpResolver, AnUnreadableInterfaceListGivesNothingAndALogLine) {
    testing::LogCapture logs;
    LocalIpResolver resolver([]() -> Interfaces { throw SocketError("netlink fermé"); });
    // The listing's exception must not escape the task: callers see an empty optional, and the
    // failure shows in the log.
    EXPECT_EQ(runUntilComplete(resolver.resolveLanIp()), std::nullopt);
    EXPECT_TRUE(logs.contains("LocalIpResolver: "));
}

TEST(LocalIpResolver, ReadsTheSystemInterfacesWithoutLoopbackOrLinkLocal) {
    // An empty list passes too, so the test also holds on a machine without a network.
    for (const auto& iface : LocalIpResolver::listSystemInterfaces()) {
        for (const auto& address : iface.ipv4Addresses) {
            EXPECT_FALSE(address.starts_with("127.")) << iface.name;
            EXPECT_FALSE(address.starts_with("169.254.")) << iface.name;
        }
    }
}

}  // namespace
}  // namespace pelora
