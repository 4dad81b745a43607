/*
 * Checks that two receivers are the same when protocol, host and port match, whatever their other
 * fields hold, and that the endpoint text joins host and port. A table also fixes the name,
 * display name and default port of the protocols it lists. The receiver() helper builds values
 * whose id follows from the three identifying fields.
 */
#include "features/discovery/domain/tv_receiver.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace pelora {
namespace {

TvReceiver receiver(CastProtocolType protocol, std::string host, int port) {
    TvReceiver r;
    r.protocol = protocol;
    r.host = std::move(host);
    r.port = port;
    r.id = std::string(toString(protocol)) + ":" + r.host + ":" + std::to_string(port);
    r.name = "Salon";
    return r;
}

TEST(CastProtocolTypeTest, NamesDisplayNamesAndDefaultPorts) {
    struct Row {
        CastProtocolType protocol;
        std::string name;
        std::string displayName;
        int port;
    };
    const std::vector<Row> rows = {
        {CastProtocolType::googleCast, "googleCast", "Google Cast", 8009},
        {CastProtocolType::airPlay, "airPlay", "AirPlay", 7000},
        {CastProtocolType::dlna, "dlna", "DLNA", 49152},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(toString(row.protocol), row.name);
        EXPECT_EQ(displayName(row.protocol), row.displayName);
        EXPECT_EQ(defaultPort(row.protocol), row.port);
    }
}

TEST(TvReceiverTest, EqualityAndHashUseOnlyProtocolHostAndPort) {
    const TvReceiver base = receiver(CastProtocolType::dlna, "192.168.1.31", 49152);
    TvReceiver renamed = base;
    renamed.id = "other-id";
    renamed.name = "Chambre";
    renamed.avTransportControlUrl = "http://192.168.1.31:49152/AVTransport/control";
    renamed.renderingControlUrl = "http://192.168.1.31:49152/RenderingControl/control";
    renamed.isManual = true;
    EXPECT_EQ(base, renamed);
    EXPECT_EQ(std::hash<TvReceiver>{}(base), std::hash<TvReceiver>{}(renamed));

    // Each entry differs from base in just one of the three fields, so a comparison that ignored
    // one of them would fail here.
    const std::vector<TvReceiver> different = {
        receiver(CastProtocolType::airPlay, "192.168.1.31", 49152),
        receiver(CastProtocolType::dlna, "192.168.1.32", 49152),
        receiver(CastProtocolType::dlna, "192.168.1.31", 49153),
    };
    // base and renamed collapse into one element; the three others bring the size to 4.
    std::unordered_set<TvReceiver> set{base, renamed};
    for (const TvReceiver& other : different) {
        EXPECT_NE(base, other) << other.id;
        set.insert(other);
    }
    EXPECT_EQ(set.size(), 1 + different.size());
}

TEST(TvReceiverTest, EndpointIsHostColonPort) {
    EXPECT_EQ(receiver(CastProtocolType::googleCast, "192.168.1.20", 8009).endpoint(),
              "192.168.1.20:8009");
}

}  // namespace
}  // namespace pelora
