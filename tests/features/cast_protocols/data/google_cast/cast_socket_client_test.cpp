/*
 * Runs CastSocketClient against an in-process TLS device on the loopback address and checks both
 * ends: the bytes the device receives and the messages the client publishes. The fixture
 * subscribes to the message stream before a connection opens, and its connect() also waits for the
 * CONNECT message to arrive. CONNECT is therefore index 0 of device.received(), and tests look up
 * later messages from index 1. Client and device share one main loop, so traffic moves when a test
 * runs that loop through runUntil, runFor or runUntilComplete.
 */
#include "features/cast_protocols/data/google_cast/cast_socket_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "fake_cast_device.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::FakeCastDevice;
using testing::runFor;

const std::string kHeartbeat = "urn:x-cast:com.google.cast.tp.heartbeat";
const std::string kConnection = "urn:x-cast:com.google.cast.tp.connection";
const std::string kMedia = "urn:x-cast:com.google.cast.media";

class CastSocketClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A ten-minute heartbeat keeps pings out of the tests, so message counts and indexes stay
        // fixed.
        client = std::make_shared<CastSocketClient>("127.0.0.1", device.port(),
                                                    CastSocketTimings{.heartbeat = 10min});
        subscription = client->messages().listen(
            [this](const CastMessage& message) { published.push_back(message); });
    }
    void TearDown() override {
        runUntilComplete(client->dispose());
        drainPendingEvents();
    }
    void connect() {
        runUntilComplete(client->connect());
        // A failed ASSERT returns from this helper only; the test is marked as failed but its body
        // goes on.
        ASSERT_TRUE(device.waitForMessages(1));
    }
    std::vector<std::string> publishedPayloads() const {
        std::vector<std::string> payloads;
        for (const auto& message : published) {
            payloads.push_back(message.payloadUtf8);
        }
        return payloads;
    }
    std::string frame(const std::string& payload, const std::string& ns = kMedia) {
        return FakeCastDevice::frame(
            FakeCastDevice::message(ns, nlohmann::ordered_json::parse(payload)));
    }

    // Members are destroyed in reverse order: the subscription goes before the vector its callback
    // fills, and the device goes last.
    FakeCastDevice device;
    std::shared_ptr<CastSocketClient> client;
    std::vector<CastMessage> published;
    Subscription subscription;
};

TEST_F(CastSocketClientTest, OpensTheVirtualConnectionWithTheExactConnectFrame) {
    connect();
    const std::string raw = device.rawReceived();
    ASSERT_GE(raw.size(), 92u);
    // The four-byte big-endian prefix counts the body only: 0x58 is 88, so the whole frame takes
    // 92 bytes. The s suffix matters, because a plain literal would end at the first zero byte.
    EXPECT_EQ(raw.substr(0, 4), "\x00\x00\x00\x58"s);
    // The 88 bytes are protobuf fields: 2 for the version, 10 for the source, 12 for the
    // destination, 42 for the namespace (0x28 is its 40 characters), 2 for the payload type and 20
    // for the 18-character payload.
    EXPECT_EQ(raw.substr(4, 88), "\x08\x00\x12\x08sender-0\x1A\x0Areceiver-0\x22\x28"s +
                                     kConnection + "\x28\x00\x32\x12{\"type\":\"CONNECT\"}"s);
    // A second connect() while connected opens nothing new.
    runUntilComplete(client->connect());
    runFor(50ms);
    EXPECT_EQ(device.connectionCount(), 1);
    EXPECT_EQ(device.received().size(), 1u);
}

TEST_F(CastSocketClientTest, ReassemblesFramesWhateverTheChunks) {
    connect();
    const std::string one = frame(R"({"n":1})");
    const std::string two = frame(R"({"n":2})");
    const std::string three = frame(R"({"n":3})");
    // Two complete frames in one write must come out as two messages.
    device.sendRaw(one + two);
    ASSERT_TRUE(runUntil([&] { return published.size() == 2; }));
    // The length prefix itself split over two chunks, the body in a third.
    device.sendRaw(three.substr(0, 2));
    // Running the loop between writes lets the client read the first two bytes on their own,
    // before more are sent.
    runFor(30ms);
    // These five bytes complete the length prefix and bring the first three bytes of the body, so
    // still nothing may be published.
    device.sendRaw(three.substr(2, 5));
    runFor(30ms);
    EXPECT_EQ(published.size(), 2u);
    device.sendRaw(three.substr(7));
    ASSERT_TRUE(runUntil([&] { return published.size() == 3; }));
    // Leaves time for a frame published twice to show up before the exact comparison.
    runFor(30ms);
    EXPECT_EQ(publishedPayloads(),
              (std::vector<std::string>{R"({"n":1})", R"({"n":2})", R"({"n":3})"}));
}

TEST_F(CastSocketClientTest, DropsMalformedFramesAndKeepsTheFollowingOnes) {
    connect();
    // Tag 0x2D is field 5 with wire type 5, a 32-bit value, where the connect frame carries that
    // field as a varint (tag 0x28).
    const std::string wireType5 = "\x22\x02ns\x2D\x00\x00\x00\x00"s;
    // The string announces 16 bytes but only 2 follow. As with the other bad body, the outer
    // length prefix is correct, so the stream stays aligned and the next frame can still be found.
    const std::string cutString = "\x32\x10{}"s;
    device.sendRaw(CastFrameAssembler::lengthPrefix(wireType5.size()) + wireType5 +
                   frame(R"({"n":1})") + CastFrameAssembler::lengthPrefix(cutString.size()) +
                   cutString + frame(R"({"n":2})"));
    ASSERT_TRUE(runUntil([&] { return published.size() == 2; }));
    EXPECT_EQ(publishedPayloads(), (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
    EXPECT_TRUE(client->isConnected());
}

TEST_F(CastSocketClientTest, AnswersPingsAndPublishesPongs) {
    connect();
    // The unusual source id shows that the answer goes back to whoever sent the PING, and not to a
    // fixed receiver id.
    device.send(kHeartbeat, {{"type", "PING"}}, "Tr@n.sport-7");
    device.send(kHeartbeat, {{"type", "PONG"}});
    ASSERT_TRUE(device.waitForMessages(2));
    const CastMessage pong = device.received()[1];
    EXPECT_EQ(pong.destinationId, "Tr@n.sport-7");
    EXPECT_EQ(pong.sourceId, "sender-0");
    EXPECT_EQ(pong.namespace_, kHeartbeat);
    EXPECT_EQ(pong.payloadUtf8, R"({"type":"PONG"})");
    ASSERT_TRUE(runUntil([&] { return published.size() == 1; }));
    // A wrongly published PING would turn up during this wait and make the count 2.
    runFor(30ms);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payloadUtf8, R"({"type":"PONG"})");
}

TEST_F(CastSocketClientTest, SendsHeartbeatPingsToThePlatformReceiver) {
    // The fixture's subscription still belongs to the client replaced here, so this test looks
    // only at what the device received.
    client = std::make_shared<CastSocketClient>("127.0.0.1", device.port(),
                                                CastSocketTimings{.heartbeat = 20ms});
    connect();
    // CONNECT plus two pings, which are indexes 1 and 2 below.
    ASSERT_TRUE(device.waitForMessages(3));
    for (std::size_t i = 1; i < 3; ++i) {
        const CastMessage& ping = device.received()[i];
        EXPECT_EQ(ping.namespace_, kHeartbeat);
        EXPECT_EQ(ping.destinationId, "receiver-0");
        EXPECT_EQ(ping.payloadUtf8, R"({"type":"PING"})");
    }
}

TEST_F(CastSocketClientTest, SendsCompactJsonInInsertionOrder) {
    connect();
    nlohmann::ordered_json payload;
    payload["type"] = "SEEK";
    payload["requestId"] = 4;
    payload["currentTime"] = 0.0;
    payload["title"] = "Été à Paris";
    client->sendJson("transport-1", kMedia, payload);
    ASSERT_TRUE(device.waitForMessages(2));
    EXPECT_EQ(device.received()[1].destinationId, "transport-1");
    EXPECT_EQ(device.received()[1].payloadUtf8,
              R"({"type":"SEEK","requestId":4,"currentTime":0.0,"title":"Été à Paris"})");
}

TEST_F(CastSocketClientTest, RefusesToSendWithoutAConnection) {
    auto expectNotConnected = [&] {
        try {
            client->sendJson("receiver-0", kConnection, {{"type", "CONNECT"}});
            ADD_FAILURE() << "sent without a connection";
        } catch (const StateError& failure) {
            EXPECT_EQ(std::string(failure.what()), "Socket CASTV2 non connecté");
        }
    };
    expectNotConnected();

    // The device closes the connection: the client notices silently.
    connect();
    device.dropConnection();
    ASSERT_TRUE(runUntil([&] { return !client->isConnected(); }));
    expectNotConnected();
    EXPECT_TRUE(published.empty());
}

TEST_F(CastSocketClientTest, ReconnectsCleanlyAfterTheDeviceDroppedMidFrame) {
    connect();
    // Half a frame, then the device goes away: those bytes must not prefix the next stream.
    device.sendRaw(frame(R"({"n":"lost"})").substr(0, 9));
    runFor(30ms);
    device.dropConnection();
    ASSERT_TRUE(runUntil([&] { return !client->isConnected(); }));

    runUntilComplete(client->connect());
    // received() spans both connections, so the second CONNECT is index 1.
    ASSERT_TRUE(
        runUntil([&] { return device.connectionCount() == 2 && device.received().size() == 2; }));
    EXPECT_EQ(device.received()[1].payloadUtf8, R"({"type":"CONNECT"})");
    // If the nine old bytes were still buffered, this frame would be swallowed as the rest of the
    // lost one and never published.
    device.send(kMedia, {{"n", 2}});
    ASSERT_TRUE(runUntil([&] { return published.size() == 1; }));
    EXPECT_EQ(published[0].payloadUtf8, R"({"n":2})");
}

TEST_F(CastSocketClientTest, ClosesTheConnectionOnAnImpossibleFrameLength) {
    connect();
    // The prefix announces 2147483647 bytes. The literal is split because the "a" of "and" is a
    // hex digit and would otherwise extend the last \xFF escape. The valid frame ahead of it, in
    // the same write, must still be published.
    device.sendRaw(frame(R"({"n":1})") +
                   "\x7F\xFF\xFF\xFF"
                   "and nothing more"s);
    ASSERT_TRUE(runUntil([&] { return !client->isConnected(); }));
    ASSERT_TRUE(runUntil([&] { return device.peerClosed(); }));
    ASSERT_TRUE(runUntil([&] { return published.size() == 1; }));
    EXPECT_EQ(published[0].payloadUtf8, R"({"n":1})");
}

TEST_F(CastSocketClientTest, DisconnectSendsCloseAndShutsTheConnection) {
    connect();
    runUntilComplete(client->disconnect());
    EXPECT_FALSE(client->isConnected());
    ASSERT_TRUE(runUntil([&] { return device.peerClosed(); }));
    ASSERT_EQ(device.received().size(), 2u);
    EXPECT_EQ(device.received()[1].destinationId, "receiver-0");
    EXPECT_EQ(device.received()[1].namespace_, kConnection);
    EXPECT_EQ(device.received()[1].payloadUtf8, R"({"type":"CLOSE"})");
    // Disconnecting again, or without a connection, is harmless.
    runUntilComplete(client->disconnect());
}

TEST_F(CastSocketClientTest, DisposeEndsTheMessageStream) {
    bool done = false;
    // The empty first argument skips the messages; the second callback reports the end of the
    // stream. TearDown then disposes the same client again, so a second dispose() has to work.
    Subscription watch = client->messages().listen({}, [&] { done = true; });
    connect();
    runUntilComplete(client->dispose());
    EXPECT_TRUE(runUntil([&] { return done; }));
}

TEST(CastSocketClientConnectTest, ReportsAnUnreachableDeviceAsASocketFailure) {
    // A port that was just free: nothing listens there.
    int port = 0;
    {
        FakeCastDevice gone;
        // Leaving the block destroys the device, which closes its listener and frees the port.
        port = gone.port();
    }
    auto client = std::make_shared<CastSocketClient>("127.0.0.1", port);
    EXPECT_THROW(runUntilComplete(client->connect()), SocketError);
    EXPECT_FALSE(client->isConnected());
    runUntilComplete(client->dispose());
}

}  // namespace
}  // namespace pelora
