/*
 * Checks the step that cuts a byte stream into length-prefixed frames. Each append takes a chunk
 * of any size and returns the frames it completed, with a flag for a length above the limit; an
 * incomplete rest stays buffered for the next call. Fixed cases pin the boundaries and the limit,
 * and a randomized test passes the resulting frames on to CastMessage::decode.
 */
#include "features/cast_protocols/data/google_cast/cast_frame_assembler.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/async/errors.h"
#include "features/cast_protocols/data/google_cast/cast_message.h"

namespace pelora {
namespace {

using namespace std::string_literals;

// Puts the four-byte length in front of the body, as append expects to read it.
std::string framed(const std::string& body) {
    return CastFrameAssembler::lengthPrefix(body.size()) + body;
}

TEST(CastFrameAssemblerTest, CutsTheStreamAtFrameBoundariesWhateverTheChunks) {
    const std::string one = framed("first");
    const std::string two = framed("second frame");
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        // Holds one entry per chunk, as the loop reads both lists with the same index. An empty
        // entry means the chunk completed no frame.
        std::vector<std::vector<std::string>> framesPerChunk;
    };
    // The framed "first" has 4 + 5 = 9 bytes. Cutting at 2 splits the prefix, and cutting at 6
    // leaves two body bytes in the second chunk, so only the third completes the frame.
    const std::vector<Case> cases = {
        {"two frames in one chunk", {one + two}, {{"first", "second frame"}}},
        {"prefix split, then body split",
         {one.substr(0, 2), one.substr(2, 4), one.substr(6)},
         {{}, {}, {"first"}}},
        {"a frame and the start of the next",
         {one + two.substr(0, 3), two.substr(3)},
         {{"first"}, {"second frame"}}},
        {"empty frame", {framed("") + one}, {{"", "first"}}},
    };
    for (const Case& c : cases) {
        CastFrameAssembler assembler;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const auto batch = assembler.append(c.chunks[i]);
            EXPECT_EQ(batch.frames, c.framesPerChunk[i]) << c.name << ", chunk " << i;
            EXPECT_FALSE(batch.oversized) << c.name;
        }
        // Whole frames must leave nothing behind, or the next prefix would be read from the wrong
        // place.
        EXPECT_EQ(assembler.bufferedBytes(), 0u) << c.name;
    }
}

TEST(CastFrameAssemblerTest, GivesUpOnALengthNoMessageCanHave) {
    CastFrameAssembler assembler;
    // A real frame, then a prefix announcing 4 GiB: no waiting for the rest.
    const auto batch = assembler.append(framed("ok") +
                                        "\xFF\xFF\xFF\xFF"
                                        "garbage"s);
    // Frames completed ahead of the bad prefix are still handed out in the same batch.
    EXPECT_EQ(batch.frames, std::vector<std::string>{"ok"});
    EXPECT_TRUE(batch.oversized);
    // The bytes after the bad prefix are dropped with it, so the same assembler can start below on
    // a fresh prefix.
    EXPECT_EQ(assembler.bufferedBytes(), 0u);

    // The largest allowed frame still goes through.
    const std::string largest(CastFrameAssembler::kMaxFrameLength, 'x');
    const auto accepted = assembler.append(framed(largest));
    EXPECT_FALSE(accepted.oversized);
    ASSERT_EQ(accepted.frames.size(), 1u);
    EXPECT_EQ(accepted.frames[0].size(), largest.size());
    // The prefix alone is enough to refuse one byte over the limit; no body has to arrive first.
    EXPECT_TRUE(assembler.append(CastFrameAssembler::lengthPrefix(largest.size() + 1)).oversized);
}

// Random and truncated bytes, cut into random chunks: framing and decoding never crash,
// never keep more than one frame's worth of bytes, and every frame either decodes or
// raises a FormatError.
TEST(CastFrameAssemblerTest, SurvivesRandomAndTruncatedStreams) {
    // The fixed seed makes each run produce the same streams, so a failure can be repeated.
    std::mt19937 random(20261222);
    auto byte = [&] { return static_cast<char>(random() & 0xFF); };
    CastMessage valid;
    valid.sourceId = "receiver-0";
    valid.destinationId = "sender-0";
    valid.namespace_ = "urn:x-cast:com.google.cast.media";
    valid.payloadUtf8 = R"({"type":"MEDIA_STATUS","status":[]})";
    const std::string validBody = valid.encode();

    std::size_t decoded = 0;
    std::size_t rejected = 0;
    for (int round = 0; round < 300; ++round) {
        std::string stream;
        for (int piece = 0; piece < 20; ++piece) {
            switch (random() % 4) {
                // Noise carries no prefix of its own, so its bytes are read as lengths and can
                // shift the boundaries of the pieces behind it.
                case 0:  // pure noise, often with huge prefixes
                    for (int i = random() % 64; i > 0; --i) {
                        stream.push_back(byte());
                    }
                    break;
                case 1: {  // a valid message with a few bytes flipped
                    std::string body = validBody;
                    // Zero to three changes, so some messages stay intact and must still decode.
                    for (int i = random() % 4; i > 0; --i) {
                        body[random() % body.size()] = byte();
                    }
                    stream += framed(body);
                    break;
                }
                // The prefix matches the shortened body, so the assembler passes the frame on and
                // it is left to decode to notice the cut.
                case 2: {  // a frame whose body is cut short inside
                    std::string body = validBody.substr(0, random() % validBody.size());
                    stream += framed(body);
                    break;
                }
                default: {  // small random body with a correct prefix
                    std::string body;
                    for (int i = random() % 40; i > 0; --i) {
                        body.push_back(byte());
                    }
                    stream += framed(body);
                }
            }
        }
        CastFrameAssembler assembler;
        std::size_t offset = 0;
        while (offset < stream.size()) {
            // Chunks of 1 to 97 bytes, capped at what is left so that offset ends exactly at the
            // stream's size.
            const std::size_t size =
                std::min<std::size_t>(1 + random() % 97, stream.size() - offset);
            const auto batch = assembler.append(std::string_view(stream).substr(offset, size));
            offset += size;
            for (const std::string& frame : batch.frames) {
                ASSERT_LE(frame.size(), CastFrameAssembler::kMaxFrameLength);
                // Only FormatError counts as a rejection. Another exception type would escape and
                // fail the test.
                try {
                    const CastMessage message = CastMessage::decode(frame);
                    // Each malformed byte can turn into U+FFFD, which takes three bytes in UTF-8,
                    // so the text can grow to at most three times the frame.
                    EXPECT_LE(message.payloadUtf8.size(), 3 * frame.size());
                    ++decoded;
                } catch (const FormatError&) {
                    ++rejected;
                }
            }
            // The 4 allows for the length prefix, which is buffered along with an unfinished
            // frame.
            ASSERT_LE(assembler.bufferedBytes(), CastFrameAssembler::kMaxFrameLength + 4);
        }
    }
    // The mix must exercise both outcomes, or the test proves nothing.
    EXPECT_GT(decoded, 0u);
    EXPECT_GT(rejected, 0u);
}

}  // namespace
}  // namespace pelora
