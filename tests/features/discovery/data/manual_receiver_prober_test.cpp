/*
 * Checks how a typed address and name become a receiver, and how the prober decides whether that
 * receiver can be reached. The probes use real TCP sockets on loopback addresses and meet three
 * outcomes: a connection that is accepted, one that is refused and one that is never answered. A
 * probe's result holds both the receiver and the verdict, and the receiver is complete whatever
 * the verdict.
 */
#include "features/discovery/data/manual_receiver_prober.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "core/async/main_loop.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

TEST(ManualReceiverProberTest, BuildsTheReceiverFromWhatWasTyped) {
    struct Case {
        std::string ip;
        std::string name;
        CastProtocolType protocol;
        std::string id;
        std::string host;
        std::string expectedName;
        int port;
    };
    // Spaces and tabs around both fields are trimmed. A name that is empty after trimming, such as
    // "   ", is replaced by the protocol's label with the host in brackets. The port comes from
    // the protocol, never from the typed text.
    const std::vector<Case> cases = {
        {" 192.168.1.40 ", "", CastProtocolType::airPlay, "airPlay:192.168.1.40:7000",
         "192.168.1.40", "AirPlay (192.168.1.40)", 7000},
        {"192.168.1.41", "  Salon ", CastProtocolType::googleCast, "googleCast:192.168.1.41:8009",
         "192.168.1.41", "Salon", 8009},
        {"tv.local\t", "   ", CastProtocolType::dlna, "dlna:tv.local:49152", "tv.local",
         "DLNA (tv.local)", 49152},
    };
    for (const auto& c : cases) {
        const TvReceiver r = ManualReceiverProber::buildReceiver(c.ip, c.name, c.protocol);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.host, c.host);
        EXPECT_EQ(r.name, c.expectedName);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.protocol, c.protocol);
        EXPECT_TRUE(r.isManual);
        EXPECT_FALSE(r.avTransportControlUrl);
        EXPECT_FALSE(r.renderingControlUrl);
    }
}

// A TCP listener on a random 127.x.y.z address, so the family's fixed port is free.
class LoopbackListener {
  public:
    LoopbackListener(int port, int backlog) {
        std::random_device random;
        address_ = "127." + std::to_string(1 + random() % 250) + "." +
                   std::to_string(random() % 250) + "." + std::to_string(2 + random() % 250);
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = sockaddrFor(port);
        const int one = 1;
        // Has to be set before bind() to have an effect; it lets the port be bound again while old
        // connections on it linger in TIME_WAIT.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_, backlog), 0);
    }
    ~LoopbackListener() {
        for (int fd : fillers_) {
            close(fd);
        }
        close(fd_);
    }
    // Connections nobody accepts, until the queue is full and new ones go unanswered.
    void fillQueue(int port) {
        for (int i = 0; i < 4; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            // Non-blocking, so connect() returns at once; a blocking one would hang here as soon
            // as the queue is full.
            fcntl(fd, F_SETFL, O_NONBLOCK);
            sockaddr_in addr = sockaddrFor(port);
            connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(fd);
        }
        // Gives the kernel time to settle these connections before the probe arrives.
        usleep(50 * 1000);
    }
    const std::string& address() const { return address_; }

  private:
    sockaddr_in sockaddrFor(int port) const {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
        return addr;
    }
    std::string address_;
    int fd_ = -1;
    std::vector<int> fillers_;
};

TEST(ManualReceiverProberTest, ReachableOnlyWhenTheFamilysPortAcceptsInTime) {
    // The 200 ms limit is what ends the unanswered probe at the end of this test.
    ManualReceiverProber prober(ManualReceiverProberTimings{200ms});

    // Nobody calls accept(): the kernel completes the handshake for a queued connection, which is
    // enough for the probe to succeed.
    LoopbackListener open(7000, 16);
    auto result =
        runUntilComplete(prober.probe(" " + open.address() + " ", "TV", CastProtocolType::airPlay));
    EXPECT_TRUE(result.reachable);
    EXPECT_EQ(result.receiver.id, "airPlay:" + open.address() + ":7000");

    // Same address, other family: nothing listens on 8009, the connection is refused.
    result = runUntilComplete(prober.probe(open.address(), "", CastProtocolType::googleCast));
    EXPECT_FALSE(result.reachable);
    EXPECT_EQ(result.receiver.name, "Google Cast (" + open.address() + ")");

    // A listener whose queue is full leaves the connection unanswered: the time limit
    // decides, and the receiver is still built.
    LoopbackListener full(49152, 0);
    full.fillQueue(49152);
    result = runUntilComplete(prober.probe(full.address(), "", CastProtocolType::dlna));
    EXPECT_FALSE(result.reachable);
    EXPECT_EQ(result.receiver.id, "dlna:" + full.address() + ":49152");
    drainPendingEvents();
}

}  // namespace
}  // namespace pelora
