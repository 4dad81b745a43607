#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelora {

// One message of the Cast V2 channel, with a hand-written protobuf encoding of only
// the fields the channel uses. Field numbers and wire types are the devices' own.
struct CastMessage {
    std::int64_t protocolVersion = 0;  // field 1, varint
    std::string sourceId;              // field 2
    std::string destinationId;         // field 3
    std::string namespace_;            // field 4 ("namespace" is a keyword)
    std::int64_t payloadType = 0;      // field 5, varint; 0 is a string payload
    std::string payloadUtf8;           // field 6, written only when payloadType is 0

    // The protobuf bytes of the message (no length prefix).
    std::string encode() const;

    // Reads the protobuf bytes of one message. Missing fields keep their defaults, a
    // later occurrence of a field wins, unknown varint and length-delimited fields are
    // skipped and malformed UTF-8 becomes U+FFFD. Raises FormatError on a truncated
    // message, an over-long varint or an unsupported wire type.
    static CastMessage decode(std::string_view bytes);

    bool operator==(const CastMessage&) const = default;
};

}  // namespace pelora
