/*
 * Checks how the mDNS source turns a resolved service into a receiver, which addresses it counts
 * as this machine's own, and how it starts and closes when the system bus cannot be reached.
 * start() collects the local addresses, and _toReceiver() then uses them to drop services
 * announced by this machine, so the conversion test must call start() first. The fixture redirects
 * the bus address before each test and restores it afterwards.
 */
#include "features/discovery/data/mdns_discovery_source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

// Points the system bus at a socket nobody listens on, for the test's duration, so
// that no test here reaches a daemon that would query the real network.
class NoDaemon {
  public:
    // The old value is copied because setenv() may invalidate the pointer that getenv() returned.
    NoDaemon() {
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
            previous_ = old;
        }
        // The path lies in a scratch directory where no socket is created, so connecting to the
        // bus fails.
        const std::string address = "unix:path=" + scratch_.join("no-bus");
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~NoDaemon() {
        if (previous_) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_->c_str(), 1);
        } else {
            // A variable that was absent before must be removed again; setting it to an empty
            // string would not restore the earlier state.
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        }
    }

  private:
    testing::ScratchDir scratch_;
    std::optional<std::string> previous_;
};

class MdnsDiscoverySourceTest : public ::testing::Test {
  protected:
    // Runs what is still queued while noDaemon is in place, since the fixture's members are
    // destroyed after TearDown().
    void TearDown() override { drainPendingEvents(); }
    NoDaemon noDaemon;
};

std::shared_ptr<MdnsDiscoverySource> sourceWithAddresses(std::vector<std::string> addresses) {
    // The lambda keeps its own copy of the list because the source calls it later, from start().
    return std::make_shared<MdnsDiscoverySource>([addresses] { return addresses; });
}

TEST_F(MdnsDiscoverySourceTest, TurnsResolvedServicesIntoReceivers) {
    struct Case {
        const char* label;
        MdnsResolvedService service;
        CastProtocolType protocol;
        // Empty when the service must be dropped instead of becoming a receiver.
        std::optional<std::string> id;
        std::string name;
    };
    // Names are cleaned before use: an invalid UTF-8 byte or an escape character becomes U+FFFD, a
    // tab becomes a space, and outer spaces go. So ESC]0;x BEL Salon ESC[2J keeps its printable
    // characters but has three replacement marks. Google Cast prefers a non-blank "fn" entry to
    // the instance name, while AirPlay ignores it. Port 0 gives way to the protocol's default,
    // whereas another port, such as 8010, is kept. Services on a loopback, local or any address,
    // or without a host, give no receiver.
    const std::vector<Case> cases = {
        {"trimmed friendly name",
         {"Chromecast-1234", "192.168.1.20", 8009, {{"fn", "  Salon  "}, {"md", "Chromecast"}}},
         CastProtocolType::googleCast,
         "googleCast:192.168.1.20:8009",
         "Salon"},
        {"blank friendly name",
         {"Chromecast-1234", "192.168.1.20", 8010, {{"fn", "   "}}},
         CastProtocolType::googleCast,
         "googleCast:192.168.1.20:8010",
         "Chromecast-1234"},
        {"no friendly name",
         {"Chromecast-1234", "192.168.1.20", 8009, {}},
         CastProtocolType::googleCast,
         "googleCast:192.168.1.20:8009",
         "Chromecast-1234"},
        {"friendly name that is not valid UTF-8",
         {"Chromecast-1234", "192.168.1.20", 8009, {{"fn", "Salon\xFF"}}},
         CastProtocolType::googleCast,
         "googleCast:192.168.1.20:8009",
         "Salon\xEF\xBF\xBD"},
        {"friendly name with terminal escape sequences",
         {"Chromecast-1234", "192.168.1.20", 8009, {{"fn", " \x1B]0;x\x07Salon\x1B[2J "}}},
         CastProtocolType::googleCast,
         "googleCast:192.168.1.20:8009",
         "\uFFFD]0;x\uFFFDSalon\uFFFD[2J"},
        {"instance name with control characters",
         {"Apple\tTV\x1B[H\x9B", "192.168.1.21", 7000, {}},
         CastProtocolType::airPlay,
         "airPlay:192.168.1.21:7000",
         "Apple TV\uFFFD[H\uFFFD"},
        {"AirPlay ignores fn",
         {"Apple TV", "192.168.1.21", 7000, {{"fn", "Other"}}},
         CastProtocolType::airPlay,
         "airPlay:192.168.1.21:7000",
         "Apple TV"},
        {"port 0, Google Cast",
         {"C", "192.168.1.22", 0, {}},
         CastProtocolType::googleCast,
         "googleCast:192.168.1.22:8009",
         "C"},
        {"port 0, AirPlay",
         {"A", "192.168.1.22", 0, {}},
         CastProtocolType::airPlay,
         "airPlay:192.168.1.22:7000",
         "A"},
        {"final dot dropped",
         {"A", "192.168.1.23.", 7000, {}},
         CastProtocolType::airPlay,
         "airPlay:192.168.1.23:7000",
         "A"},
        {"loopback other than 127.0.0.1",
         {"A", "127.0.1.1", 7000, {}},
         CastProtocolType::airPlay,
         std::nullopt,
         ""},
        {"this machine's own address",
         {"A", "192.168.1.5", 7000, {}},
         CastProtocolType::airPlay,
         std::nullopt,
         ""},
        {"the any address",
         {"A", "0.0.0.0", 7000, {}},
         CastProtocolType::airPlay,
         std::nullopt,
         ""},
        {"no host", {"A", std::nullopt, 7000, {}}, CastProtocolType::airPlay, std::nullopt, ""},
        {"empty host", {"A", "", 7000, {}}, CastProtocolType::airPlay, std::nullopt, ""},
    };
    auto source = sourceWithAddresses({"192.168.1.5", "fd00::5"});
    runUntilComplete(source->start());  // collects the addresses
    for (const auto& c : cases) {
        const auto receiver = runUntilComplete(source->_toReceiver(c.service, c.protocol));
        // An ASSERT because the lines below dereference c.id, which is empty for the rejected
        // cases.
        ASSERT_EQ(receiver.has_value(), c.id.has_value()) << c.label;
        if (!receiver) {
            continue;
        }
        EXPECT_EQ(receiver->id, *c.id) << c.label;
        EXPECT_EQ(receiver->name, c.name) << c.label;
        EXPECT_EQ(receiver->host + ":" + std::to_string(receiver->port),
                  c.id->substr(c.id->find(':') + 1))
            << c.label;
        EXPECT_EQ(receiver->protocol, c.protocol) << c.label;
        EXPECT_FALSE(receiver->isManual) << c.label;
        EXPECT_FALSE(receiver->avTransportControlUrl) << c.label;
    }
    runUntilComplete(source->dispose());
}

TEST_F(MdnsDiscoverySourceTest, ResolvesHostNamesToIpv4) {
    EXPECT_EQ(runUntilComplete(MdnsDiscoverySource::_resolveIpv4("10.1.2.3")), "10.1.2.3");
    // The final dot marks a fully qualified DNS name, and it must not prevent the lookup.
    EXPECT_EQ(runUntilComplete(MdnsDiscoverySource::_resolveIpv4("localhost.")), "127.0.0.1");
    // An IPv6 literal has no IPv4 address.
    EXPECT_EQ(runUntilComplete(MdnsDiscoverySource::_resolveIpv4("::1")), std::nullopt);
}

TEST_F(MdnsDiscoverySourceTest, LocalAddressesAlwaysHoldLoopbackAndAny) {
    // An error while listing the interfaces does not escape; the two fixed addresses remain, so
    // loopback is still recognised.
    const auto failing = MdnsDiscoverySource::_collectLocalIpv4Addresses(
        []() -> std::vector<std::string> { throw SocketError("no interfaces"); });
    EXPECT_EQ(failing, (std::set<std::string>{"0.0.0.0", "127.0.0.1"}));
    const auto listed = MdnsDiscoverySource::_collectLocalIpv4Addresses([] {
        return std::vector<std::string>{"192.168.1.5", "fd00::5"};
    });
    // The listed addresses are added to the fixed ones without filtering, so the IPv6 one is kept
    // too.
    EXPECT_EQ(listed, (std::set<std::string>{"0.0.0.0", "127.0.0.1", "192.168.1.5", "fd00::5"}));
    // Reads the machine's real interfaces, so its loopback interface must be up.
    const auto system = MdnsDiscoverySource::listSystemAddresses();
    EXPECT_NE(std::find(system.begin(), system.end(), "127.0.0.1"), system.end());
}

TEST_F(MdnsDiscoverySourceTest, WithoutTheDaemonStartLogsAndDisposeCloses) {
    // Created before the source, so that it captures what start() logs.
    testing::LogCapture logs;
    auto source = sourceWithAddresses({"192.168.1.5"});
    bool done = false;
    Subscription watch =
        source->updates().listen([](const MdnsDiscoveryUpdate&) {}, [&done] { done = true; });
    // start() completes normally without a bus. Each service type logs its own failure, so the
    // first one does not keep the second from being tried.
    runUntilComplete(source->start());
    EXPECT_TRUE(logs.contains("Impossible de démarrer le scan mDNS _googlecast._tcp"));
    EXPECT_TRUE(logs.contains("Impossible de démarrer le scan mDNS _airplay._tcp"));
    // The local addresses are collected even though browsing could not start.
    EXPECT_TRUE(source->localAddresses().count("192.168.1.5"));
    // Calling start() again after a failed attempt must also complete.
    runUntilComplete(source->start());

    runUntilComplete(source->dispose());
    // Lets the stream's closing reach the listener before done is checked.
    drainPendingEvents();
    EXPECT_TRUE(done);
    EXPECT_TRUE(source->updates().isClosed());
}

}  // namespace
}  // namespace pelora
