/*
 * Checks the live bridge from both ends: bytes written to its ingest socket must come out of the
 * client streams in order. A LoopbackConnection feeds the bridge and a Reader collects what one
 * client stream delivers. Both depend on one main loop, so socket data moves only while a test
 * runs it through runUntilComplete() or waitUntil(). The tests follow how the replayed head, the
 * pausing of ingest and the queue limit of each client act on one another.
 */
#include "core/network/live_ts_stream_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/async/main_loop.h"
#include "http_test_support.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackConnection;

constexpr size_t kMiB = 1024 * 1024;

// Distinct bytes at every offset, so a reader that lost, doubled or reordered a chunk fails.
std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The i / 251 term breaks the 256-byte period of i * 7: offset 0 gives 0, while offset 256
        // gives (1792 + 1) % 256 = 1, so a shift by one whole period shows too.
        data[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    return data;
}

// One HTTP client's side of the bridge.
struct Reader {
    std::shared_ptr<ChunkStream> stream;
    std::string received;
    bool done = false;

    // Both callbacks hold the address of this object, so a Reader must stay where it was built for
    // as long as the stream may call them.
    explicit Reader(std::shared_ptr<ChunkStream> s) : stream(std::move(s)) {
        stream->listen([this](const ByteChunk& c) { received.append(c.view()); },
                       [this] { done = true; });
    }
};

// Finishes a write that may be stuck behind a paused ingest.
void settle(LoopbackConnection& connection, Task<void> write) {
    // Cancelling comes first: with ingest paused the socket stays full, and waiting for the write
    // alone might not end. The error this raises is expected and dropped.
    connection.cancelWrites();
    try {
        runUntilComplete(std::move(write));
    } catch (const std::exception&) {
    }
}

class LiveTsStreamBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override { open(); }
    void TearDown() override {
        // Closes the bridge while the loop can still run, then lets callbacks already queued
        // finish before the next test.
        runUntilComplete(bridge->close());
        drainPendingEvents();
    }
    void open(size_t clientQueueLimit = ChunkStream::kDefaultQueueLimit) {
        // The 300 ms wait bounds waitForReady(), which keeps the tests that expect a time-out
        // short.
        bridge =
            runUntilComplete(LiveTsStreamBridge::create({.readyWait = 300ms}, clientQueueLimit));
    }
    LoopbackConnection connectIngest() {
        return runUntilComplete(LoopbackConnection::open(bridge->ingestPort()));
    }
    bool waitUntil(const std::function<bool()>& condition) { return runUntil(condition, 10s); }

    std::shared_ptr<LiveTsStreamBridge> bridge;
};

TEST_F(LiveTsStreamBridgeTest, EarlyClientGetsDataAsItArrivesAndReadinessNeeds16KiB) {
    EXPECT_EQ(bridge->ingestUrl(), "tcp://127.0.0.1:" + std::to_string(bridge->ingestPort()));
    Reader early(bridge->openClientStream());
    auto ingest = connectIngest();
    Task<bool> ready = bridge->waitForReady();

    runUntilComplete(ingest.write(std::string(16383, 'a')));
    ASSERT_TRUE(waitUntil([&] { return early.received.size() == 16383; }));
    EXPECT_FALSE(ready.isReady()) << "one byte short of the threshold";

    runUntilComplete(ingest.write("b"));
    EXPECT_TRUE(runUntilComplete(std::move(ready)));
    EXPECT_TRUE(waitUntil([&] { return early.received.size() == 16384; }));

    // A second ingest connection is dropped at once; the first keeps flowing.
    auto intruder = connectIngest();
    // An empty result means the second socket ended without a single byte sent to it.
    EXPECT_EQ(runUntilComplete(intruder.readToEnd()), "");
    runUntilComplete(ingest.write("c"));
    EXPECT_TRUE(waitUntil([&] { return early.received.size() == 16385; }));
}

TEST_F(LiveTsStreamBridgeTest, WithoutClientsIngestStopsAfterTheHeadThenReplaysItToEachNewClient) {
    const std::string data = pattern(7 * kMiB);
    auto ingest = connectIngest();
    // Kept as a task: 7 MiB is more than the bridge takes without a client, so awaiting it here
    // could hang.
    Task<void> write = ingest.write(data);

    ASSERT_TRUE(waitUntil([&] { return bridge->isIngestPaused(); }));
    const int64_t head = bridge->headBytes();
    EXPECT_GE(head, LiveTsStreamBridge::kHeadLimit);
    // Ingest is read in blocks, and the block that reaches the limit is kept whole, so the head
    // may pass kHeadLimit by less than one read size.
    EXPECT_LT(head, LiveTsStreamBridge::kHeadLimit + int64_t(LiveTsStreamBridge::kIngestReadSize));
    // A condition that stays false turns runUntil() into 100 ms of plain loop time, enough for an
    // unwanted read to show.
    runUntil([] { return false; }, 100ms);
    EXPECT_EQ(bridge->totalBytes(), head) << "paused ingest must not read on";

    Reader first(bridge->openClientStream());
    ASSERT_TRUE(waitUntil([&] { return first.received.size() == data.size(); }));
    EXPECT_TRUE(first.received == data) << "head then live data, in order, nothing lost";
    runUntilComplete(std::move(write));

    // Reconnecting gets the beginning again (the head), then what comes next.
    first.stream->cancel();
    Reader again(bridge->openClientStream());
    // Only the head is replayed; the rest of the 7 MiB went to the first client and is not kept
    // for later ones.
    ASSERT_TRUE(waitUntil([&] { return again.received.size() == size_t(head); }));
    EXPECT_TRUE(again.received == data.substr(0, head));
    runUntilComplete(ingest.write("tail"));
    ASSERT_TRUE(waitUntil([&] { return again.received.size() == size_t(head) + 4; }));
    EXPECT_EQ(again.received.substr(head), "tail");
}

TEST_F(LiveTsStreamBridgeTest, IngestRunsWhileAnyClientReadsAndPausesWhenAllArePaused) {
    auto ingest = connectIngest();
    Reader reading(bridge->openClientStream());
    Reader paused(bridge->openClientStream());
    paused.stream->pause();

    runUntilComplete(ingest.write(std::string(64 * 1024, 'x')));
    ASSERT_TRUE(waitUntil([&] { return reading.received.size() == 64 * 1024; }));
    EXPECT_FALSE(bridge->isIngestPaused());
    EXPECT_EQ(paused.received.size(), 0u);
    EXPECT_EQ(paused.stream->queuedBytes(), 64u * 1024) << "the paused client's chunks queue";

    reading.stream->pause();
    // Checked without running the loop in between: pausing the last reading client must stop
    // ingest within the call itself, and resume() must restart it likewise.
    EXPECT_TRUE(bridge->isIngestPaused());
    paused.stream->resume();
    EXPECT_FALSE(bridge->isIngestPaused());
    EXPECT_TRUE(waitUntil([&] { return paused.received.size() == 64 * 1024; }));

    // A client that leaves no longer counts: with the other one paused, ingest stops.
    reading.stream->resume();
    // The other client was resumed first, so ingest is still running when cancel() takes the last
    // active one away.
    paused.stream->pause();
    reading.stream->cancel();
    EXPECT_EQ(bridge->clientCount(), 1u);
    EXPECT_TRUE(bridge->isIngestPaused());
}

TEST_F(LiveTsStreamBridgeTest, EndOfIngestEndsClientsAndLateClientsGetTheHeadOnly) {
    auto ingest = connectIngest();
    Reader before(bridge->openClientStream());
    runUntilComplete(ingest.write("0123456789"));
    ASSERT_TRUE(waitUntil([&] { return before.received.size() == 10; }));
    ingest.close();

    EXPECT_TRUE(waitUntil([&] { return before.done; }));
    // Ten bytes are below the 16 KiB threshold, yet the answer is true because ingest ended with a
    // head that is not empty.
    EXPECT_TRUE(runUntilComplete(bridge->waitForReady())) << "some data arrived before the end";
    EXPECT_FALSE(bridge->isClosed()) << "the bridge still serves its head";

    Reader late(bridge->openClientStream());
    EXPECT_TRUE(waitUntil([&] { return late.done; }));
    EXPECT_EQ(late.received, "0123456789");
    EXPECT_EQ(bridge->clientCount(), 0u);
}

TEST_F(LiveTsStreamBridgeTest, ReadinessWithoutEnoughDataAndAfterClose) {
    // No byte arrives within the wait, so the answer is false; four bytes make the same wait
    // answer true further down.
    EXPECT_FALSE(runUntilComplete(bridge->waitForReady())) << "FFmpeg never connected";

    auto ingest = connectIngest();
    runUntilComplete(ingest.write("some"));
    ASSERT_TRUE(waitUntil([&] { return bridge->totalBytes() == 4; }));
    EXPECT_TRUE(runUntilComplete(bridge->waitForReady())) << "a little data counts on time-out";

    Reader reader(bridge->openClientStream());
    runUntilComplete(bridge->close());
    // A second close() must change nothing, and TearDown() then makes a third.
    runUntilComplete(bridge->close());
    EXPECT_TRUE(bridge->isClosed());
    EXPECT_FALSE(runUntilComplete(bridge->waitForReady()));
    EXPECT_TRUE(waitUntil([&] { return reader.done; }));
    EXPECT_EQ(bridge->headBytes(), 0);
    EXPECT_EQ(runUntilComplete(ingest.readToEnd()), "") << "the ingest connection is released";
}

TEST_F(LiveTsStreamBridgeTest, AStalledClientPastItsQueueLimitIsEndedWhileOthersGoOn) {
    // SetUp() already opened a bridge with the default limit; it is closed before open() replaces
    // the pointer.
    runUntilComplete(bridge->close());
    open(256 * 1024);
    auto ingest = connectIngest();
    Reader reading(bridge->openClientStream());
    Reader stalled(bridge->openClientStream());
    stalled.stream->pause();

    // 2 MiB is eight times the 256 KiB limit, so the paused client must overflow before the
    // reading one has everything.
    const std::string data = pattern(2 * kMiB);
    Task<void> write = ingest.write(data);
    ASSERT_TRUE(waitUntil([&] { return reading.received.size() == data.size(); }));
    EXPECT_TRUE(reading.received == data);
    EXPECT_TRUE(stalled.stream->overflowed());
    EXPECT_TRUE(waitUntil([&] { return stalled.done; }));
    EXPECT_EQ(stalled.received.size(), 0u);
    EXPECT_EQ(stalled.stream->queuedBytes(), 0u) << "its queue is released";
    settle(ingest, std::move(write));
}

}  // namespace
}  // namespace pelora
