/*
 * Tests the collector that decides which SSDP LOCATIONs a scan will fetch. Each add takes the
 * sender's address and a LOCATION and returns an outcome; fetchOrder then lists what was kept. One
 * test covers which URLs are acceptable, the other the limits and the order, where the sequence of
 * add calls matters because the collector remembers senders and LOCATIONs.
 */
#include "features/discovery/data/ssdp_location_collector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora {
namespace {

using Outcome = SsdpLocationCollector::Outcome;

TEST(SsdpLocationCollectorTest, KeepsOnlyHttpLocationsOnTheSendersOwnAddress) {
    struct Case {
        const char* location;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"http://192.168.1.31:49152/dd.xml", true},
        {"HTTP://192.168.1.31/dd.xml", true},
        {"http://192.168.1.31", true},
        {"http://127.0.0.1:8089/health", false},
        {"http://192.168.1.32:49152/dd.xml", false},
        {"http://192.168.1.310/dd.xml", false},
        {"http://tv.local:49152/dd.xml", false},
        {"https://192.168.1.31/dd.xml", false},
        {"file:///etc/passwd", false},
        {"http:///x", false},
        {"http://", false},
        {"//192.168.1.31/dd.xml", false},
        {"192.168.1.31:49152/dd.xml", false},
        {"::not a url::", false},
    };
    for (const auto& c : cases) {
        // A new collector for each row, so earlier rows cannot cause a duplicate or use up a
        // limit.
        SsdpLocationCollector collector;
        EXPECT_EQ(collector.add("192.168.1.31", c.location),
                  c.kept ? Outcome::added : Outcome::notFromSender)
            << c.location;
        EXPECT_EQ(collector.fetchOrder().size(), c.kept ? 1u : 0u) << c.location;
    }
}

// Builds a LOCATION that passes the sender check; different values of n give different URLs.
std::string locationOf(const std::string& sender, int n) {
    return "http://" + sender + ":49152/dd" + std::to_string(n) + ".xml";
}

TEST(SsdpLocationCollectorTest, BoundsEachSenderAndTheScanFairly) {
    SsdpLocationCollector collector(
        SsdpLimits{.maxLocationsPerSender = 3, .maxSenders = 3, .maxLocationLength = 64});
    // A flooding host comes first and sends far more than its share.
    for (int n = 0; n < 2500; ++n) {
        const Outcome outcome = collector.add("10.0.0.66", locationOf("10.0.0.66", n));
        // Only n = 0, 1 and 2 fit the share of three.
        EXPECT_EQ(outcome, n < 3 ? Outcome::added : Outcome::overLimit) << n;
    }
    // A known LOCATION is reported as a duplicate even though its sender's share is already full.
    EXPECT_EQ(collector.add("10.0.0.66", locationOf("10.0.0.66", 1)), Outcome::duplicate);
    EXPECT_EQ(collector.add("10.0.0.2", locationOf("10.0.0.2", 1)), Outcome::added);
    EXPECT_EQ(collector.add("10.0.0.2", locationOf("10.0.0.2", 1)), Outcome::duplicate);
    EXPECT_EQ(collector.add("10.0.0.3", locationOf("10.0.0.3", 1)), Outcome::added);
    EXPECT_EQ(collector.add("10.0.0.3", locationOf("10.0.0.3", 2)), Outcome::added);
    // A fourth sender is over the scan's bound; a refused LOCATION takes no place.
    EXPECT_EQ(collector.add("10.0.0.4", locationOf("10.0.0.4", 1)), Outcome::overLimit);
    // The URL also names another host, but the full sender table decides first.
    EXPECT_EQ(collector.add("10.0.0.5", "http://10.0.0.66/x"), Outcome::overLimit);
    // 16 + 64 = 80 characters exceed the 64 allowed. This sender has used two of its three places,
    // so length alone causes the refusal.
    EXPECT_EQ(collector.add("10.0.0.3", "http://10.0.0.3/" + std::string(64, 'x')),
              Outcome::overLimit);

    // Every sender's first LOCATION comes before any sender's second.
    EXPECT_EQ(collector.fetchOrder(), (std::vector<std::string>{
                                          locationOf("10.0.0.66", 0),
                                          locationOf("10.0.0.2", 1),
                                          locationOf("10.0.0.3", 1),
                                          locationOf("10.0.0.66", 1),
                                          locationOf("10.0.0.3", 2),
                                          locationOf("10.0.0.66", 2),
                                      }));
}

}  // namespace
}  // namespace pelora
