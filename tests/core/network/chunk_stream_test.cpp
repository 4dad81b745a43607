/*
 * Tests a byte stream that queues chunks and hands them to a listener on later turns of the main
 * loop. A Recorder puts what the listener receives and what the producer's hooks are told into one
 * list, so the order between the two can be compared. The tests add, pause, close or cancel first
 * and then drain the loop to see what gets through.
 */
#include "core/network/chunk_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/main_loop.h"

namespace pelora {
namespace {

// Records what a consumer saw and what the producer was told.
struct Recorder {
    std::vector<std::string> events;

    ChunkStream::Hooks hooks() {
        // The hooks capture this, so the Recorder is declared before the stream and has to stay in
        // place as long as the stream can call it.
        return {[this] { events.push_back("paused"); }, [this] { events.push_back("resumed"); },
                [this] { events.push_back("cancelled"); }};
    }
    void listenTo(ChunkStream& stream) {
        stream.listen([this](const ByteChunk& c) { events.push_back(std::string(c.view())); },
                      [this] { events.push_back("done"); });
    }
};

TEST(ChunkStream, DeliversLaterInOrderAndEndsAfterTheLastChunk) {
    Recorder r;
    auto stream = ChunkStream::create(r.hooks());
    // Added before anyone listens, and still delivered first.
    stream->add(ByteChunk::copyOf("a"));
    r.listenTo(*stream);
    stream->add(ByteChunk::copyOf("b"));
    stream->close();
    stream->add(ByteChunk::copyOf("ignored after close"));
    EXPECT_TRUE(r.events.empty()) << "delivery happens on a later turn";
    EXPECT_TRUE(stream->isClosed());
    drainPendingEvents();
    EXPECT_EQ(r.events, (std::vector<std::string>{"a", "b", "done"}));
}

TEST(ChunkStream, PauseHoldsChunksAndTellsTheProducer) {
    Recorder r;
    auto stream = ChunkStream::create(r.hooks());
    r.listenTo(*stream);
    stream->pause();
    stream->add(ByteChunk::copyOf("x"));
    stream->close();
    drainPendingEvents();
    EXPECT_EQ(r.events, std::vector<std::string>{"paused"}) << "neither chunk nor end while paused";
    EXPECT_EQ(stream->queuedBytes(), 1u);
    stream->resume();
    drainPendingEvents();
    EXPECT_EQ(r.events, (std::vector<std::string>{"paused", "resumed", "x", "done"}));
}

TEST(ChunkStream, PassingTheQueueLimitDropsTheQueueAndEndsAtOnce) {
    Recorder r;
    // With a limit of 10, 6 + 4 bytes just fit; one more would make 11, so the whole queue is
    // dropped and the stream closes.
    auto stream = ChunkStream::create(r.hooks(), 10);
    r.listenTo(*stream);
    stream->pause();
    stream->add(ByteChunk::copyOf("123456"));
    stream->add(ByteChunk::copyOf("7890"));  // exactly at the limit: still queued
    EXPECT_FALSE(stream->overflowed());
    stream->add(ByteChunk::copyOf("!"));
    EXPECT_TRUE(stream->overflowed());
    EXPECT_TRUE(stream->isClosed());
    EXPECT_EQ(stream->queuedBytes(), 0u);
    drainPendingEvents();
    EXPECT_EQ(r.events, (std::vector<std::string>{"paused", "done"}))
        << "an overflow ends the stream even while paused";
}

TEST(ChunkStream, CancelStopsDeliveryAndTellsTheProducerOnce) {
    Recorder r;
    auto stream = ChunkStream::create(r.hooks());
    r.listenTo(*stream);
    stream->add(ByteChunk::copyOf("never seen"));
    stream->cancel();
    stream->cancel();
    stream->add(ByteChunk::copyOf("after cancel"));
    drainPendingEvents();
    // What was queued is not delivered, and no "done" follows a cancel.
    EXPECT_EQ(r.events, std::vector<std::string>{"cancelled"});
    EXPECT_TRUE(stream->isClosed());
}

TEST(ChunkStream, ListenerMayPauseInTheMiddleOfABatch) {
    auto stream = ChunkStream::create();
    std::vector<std::string> seen;
    stream->listen(
        [&](const ByteChunk& c) {
            seen.emplace_back(c.view());
            // Pausing here must stop the batch after this chunk. The first drain gives 1; resume
            // lets 2 through, which pauses again, so 3 is not delivered.
            stream->pause();
        },
        {});
    for (const char* piece : {"1", "2", "3"}) {
        stream->add(ByteChunk::copyOf(piece));
    }
    drainPendingEvents();
    EXPECT_EQ(seen, std::vector<std::string>{"1"});
    stream->resume();
    drainPendingEvents();
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace pelora
