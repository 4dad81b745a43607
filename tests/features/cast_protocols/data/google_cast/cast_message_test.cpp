/*
 * Pins the Protobuf encoding of CastMessage against bytes written by hand, so that an error shared
 * by encode and decode cannot hide in a round trip. The encoding tests fix the field order, the
 * varints and which fields are written. The decoding tests cover reordered, unknown and missing
 * fields, malformed text, and the exact error for broken input.
 */
#include "features/cast_protocols/data/google_cast/cast_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/errors.h"

namespace pelora {
namespace {

using namespace std::string_literals;

// Its 40 bytes are written as the length \x28 in expectedConnectBytes and count towards the total
// of 88, so a change here needs both adjusted.
const std::string kConnectionNamespace = "urn:x-cast:com.google.cast.tp.connection";

// The bytes a device expects for CONNECT, written out field by field.
std::string expectedConnectBytes() {
    // Each tag is the field number times 8 plus the wire type: \x12 is field 2 with a length, \x28
    // is field 5 as a varint. The s suffix keeps the NUL bytes, where a plain literal would end
    // early.
    return "\x08\x00"s + "\x12\x08sender-0"s + "\x1A\x0Areceiver-0"s + "\x22\x28"s +
           kConnectionNamespace + "\x28\x00"s + "\x32\x12"s + R"({"type":"CONNECT"})";
}

TEST(CastMessageTest, EncodesConnectExactlyAsDevicesExpect) {
    CastMessage connect;
    connect.sourceId = "sender-0";
    connect.destinationId = "receiver-0";
    connect.namespace_ = kConnectionNamespace;
    connect.payloadUtf8 = R"({"type":"CONNECT"})";

    const std::string bytes = connect.encode();
    // 2 for the version, 10 and 12 for the ids, 42 for the namespace, 2 for the payload type and
    // 20 for the payload.
    EXPECT_EQ(bytes.size(), 88u);
    EXPECT_EQ(bytes, expectedConnectBytes());
    EXPECT_EQ(CastMessage::decode(bytes), connect);
}

TEST(CastMessageTest, WritesMultiByteVarintsAndEmptyStrings) {
    struct Case {
        std::int64_t version;
        std::string varint;
    };
    // A varint holds seven bits per byte, lowest first, with the top bit set while more follow.
    // 300 is 2 * 128 + 44, so 44 becomes \xAC and 2 follows.
    const std::vector<Case> cases = {
        {127, "\x7F"}, {128, "\x80\x01"}, {300, "\xAC\x02"}, {0, "\x00"s}};
    for (const Case& c : cases) {
        CastMessage message;
        message.protocolVersion = c.version;
        // Every string field is written even when empty.
        EXPECT_EQ(message.encode(),
                  "\x08"s + c.varint + "\x12\x00\x1A\x00\x22\x00\x28\x00\x32\x00"s)
            << c.version;
        EXPECT_EQ(CastMessage::decode(message.encode()).protocolVersion, c.version);
    }
}

TEST(CastMessageTest, BinaryPayloadTypeLeavesTheStringPayloadOut) {
    CastMessage message;
    message.payloadType = 1;
    message.payloadUtf8 = "ignored";
    // The output ends with payload type 1; field 6 is missing altogether rather than written
    // empty.
    EXPECT_EQ(message.encode(), "\x08\x00\x12\x00\x1A\x00\x22\x00\x28\x01"s);
}

TEST(CastMessageTest, DecodesFieldsInAnyOrderSkippingUnknownOnes) {
    // payload first, field 7 (binary payload) and an unknown varint field in between,
    // sourceId twice (the later one wins), no protocolVersion and no destination.
    const std::string bytes = "\x32\x02{}"s + "\x3A\x03\x01\x02\x03"s + "\x12\x03old"s +
                              "\x48\x96\x01"s + "\x22\x02ns"s + "\x12\x03new"s + "\x28\x00"s;
    const CastMessage message = CastMessage::decode(bytes);
    EXPECT_EQ(message.payloadUtf8, "{}");
    EXPECT_EQ(message.sourceId, "new");
    EXPECT_EQ(message.namespace_, "ns");
    EXPECT_EQ(message.destinationId, "");
    EXPECT_EQ(message.protocolVersion, 0);
    EXPECT_EQ(message.payloadType, 0);
    EXPECT_EQ(CastMessage::decode(""), CastMessage{});
}

TEST(CastMessageTest, ReplacesMalformedUtf8InsteadOfFailing) {
    // The literal is split because a and b are hex digits and would otherwise join the escape
    // before them. C3 opens a two-byte sequence that 28 cannot continue, so only C3 is replaced
    // and the bracket stays.
    const std::string bytes =
        "\x32\x05"
        "a\xFF"
        "b\xC3\x28"
        ""s;  // a lone FF, a cut sequence
    const CastMessage message = CastMessage::decode(bytes);
    EXPECT_EQ(message.payloadUtf8,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD("s);
    // Valid multi-byte text and NUL bytes come through unchanged.
    EXPECT_EQ(CastMessage::decode("\x12\x05\xC3\xA9t\x00\x01"s).sourceId, "\xC3\xA9t\x00\x01"s);
}

TEST(CastMessageTest, RejectsMalformedMessagesWithTheirReason) {
    struct Case {
        std::string bytes;
        std::string message;
    };
    // The long varint has eleven bytes, one over the limit. The length ending in \x7F is 2^63 - 1,
    // which would overflow if simply added to a position. \x2D and \x0B carry wire types 5 and 3.
    const std::vector<Case> cases = {
        {"\x08"s, "Fin inattendue lors de la lecture varint"},
        {"\x80"s, "Fin inattendue lors de la lecture varint"},
        {"\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s, "Varint Protobuf invalide"},
        {"\x32\x05"
         "abc"s,
         "Trame Protobuf CastMessage tronquée"},
        {"\x32\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"
         "abc"s,
         "Trame Protobuf CastMessage tronquée"},
        {"\x12\x01x\x2D\x00\x00\x00\x00"s, "Wire type Protobuf non supporté: 5"},
        {"\x0B"s, "Wire type Protobuf non supporté: 3"},
    };
    for (const Case& c : cases) {
        try {
            CastMessage::decode(c.bytes);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const FormatError& failure) {
            // The text is compared in full, so rewording a message in the decoder means changing
            // it here too.
            EXPECT_EQ(std::string(failure.what()), c.message);
        }
    }
}

TEST(CastMessageTest, AcceptsTheLongestValidVarint) {
    // Ten bytes: the last one carries bit 63.
    const CastMessage message =
        CastMessage::decode("\x08\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01"s);
    // Nine bytes of seven bits give 63, and the last adds one more. All 64 bits set reads as -1 in
    // the signed field, hence the cast.
    EXPECT_EQ(static_cast<std::uint64_t>(message.protocolVersion), UINT64_MAX);
}

}  // namespace
}  // namespace pelora
