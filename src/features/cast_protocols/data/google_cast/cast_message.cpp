/*
 * Converts a CastMessage to and from protobuf wire bytes. encode appends the fields in number
 * order through the small write helpers. decode walks the input with a Reader, which holds the
 * position and throws FormatError instead of reading past the end. Text is repaired to valid UTF-8
 * when decoded but written unchanged when encoded.
 */
#include "features/cast_protocols/data/google_cast/cast_message.h"

#include <glib.h>

#include <cstddef>

#include "core/async/errors.h"
#include "core/utils/glib_string.h"

namespace pelora {
namespace {

constexpr int kWireVarint = 0;
constexpr int kWireLengthDelimited = 2;

// Seven bits per byte, lowest first, with the high bit set on all but the last: 300 becomes AC 02.
// Zero still takes one byte.
void _writeVarint(std::string& out, std::uint64_t value) {
    while (value > 127) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void _writeVarintField(std::string& out, int field, std::int64_t value) {
    // The key holds the field number above three bits of wire type: field 5 as a varint is 5 * 8 +
    // 0 = 40.
    _writeVarint(out, static_cast<std::uint64_t>(field) * 8 + kWireVarint);
    // A negative value is written as its 64-bit two's complement and takes ten bytes; the cast in
    // decode turns it back.
    _writeVarint(out, static_cast<std::uint64_t>(value));
}

void _writeStringField(std::string& out, int field, std::string_view text) {
    _writeVarint(out, static_cast<std::uint64_t>(field) * 8 + kWireLengthDelimited);
    // The length counts bytes, not characters.
    _writeVarint(out, text.size());
    out.append(text);
}

class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool atEnd() const { return position_ >= bytes_.size(); }

    std::uint64_t readVarint() {
        std::uint64_t value = 0;
        int shift = 0;
        while (true) {
            if (atEnd()) {
                throw FormatError("Fin inattendue lors de la lecture varint");
            }
            const auto byte = static_cast<unsigned char>(bytes_[position_++]);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                return value;
            }
            shift += 7;
            // Shifts 0 to 63 allow ten bytes, enough for 64 bits. An eleventh byte would need a
            // shift of 70, which is undefined on a 64-bit value.
            if (shift > 63) {
                throw FormatError("Varint Protobuf invalide");
            }
        }
    }

    std::string_view readLengthDelimited() {
        const std::uint64_t length = readVarint();
        // Compared with what remains, since position_ + length could wrap around for a huge length
        // and pass the test.
        if (length > bytes_.size() - position_) {
            throw FormatError("Trame Protobuf CastMessage tronquée");
        }
        // A view into the reader's input, valid only as long as those bytes are.
        std::string_view field = bytes_.substr(position_, static_cast<std::size_t>(length));
        position_ += static_cast<std::size_t>(length);
        return field;
    }

  private:
    std::string_view bytes_;
    std::size_t position_ = 0;
};

// Replaces each byte that is not part of a valid UTF-8 sequence with U+FFFD. GLib's
// validator stops at NUL bytes, so they are copied through between validated runs.
std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t start = 0;
    // start may equal the size when the last byte is a NUL; that round finds nothing more and ends
    // the loop. "a", NUL, "b" is handled as two runs with the NUL put back between them.
    while (start <= bytes.size()) {
        std::size_t nul = bytes.find('\0', start);
        const std::size_t end = nul == std::string_view::npos ? bytes.size() : nul;
        if (end > start) {
            text.append(takeGlibString(
                g_utf8_make_valid(bytes.data() + start, static_cast<gssize>(end - start))));
        }
        if (nul == std::string_view::npos) {
            break;
        }
        text.push_back('\0');
        start = nul + 1;
    }
    return text;
}

}  // namespace

std::string CastMessage::encode() const {
    std::string out;
    _writeVarintField(out, 1, protocolVersion);
    _writeStringField(out, 2, sourceId);
    _writeStringField(out, 3, destinationId);
    _writeStringField(out, 4, namespace_);
    _writeVarintField(out, 5, payloadType);
    if (payloadType == 0) {
        _writeStringField(out, 6, payloadUtf8);
    }
    return out;
}

CastMessage CastMessage::decode(std::string_view bytes) {
    CastMessage message;
    Reader reader(bytes);
    while (!reader.atEnd()) {
        const std::uint64_t key = reader.readVarint();
        // Kept at 64 bits so that a huge field number is not cut down to one of the known ones. A
        // key of 34 splits into field 4 and wire type 2.
        const std::uint64_t field = key >> 3;
        const int wireType = static_cast<int>(key & 7);
        if (wireType == kWireVarint) {
            const auto value = static_cast<std::int64_t>(reader.readVarint());
            if (field == 1) {
                message.protocolVersion = value;
            } else if (field == 5) {
                message.payloadType = value;
            }
        } else if (wireType == kWireLengthDelimited) {
            // Read before the field is looked at, so an unknown field is consumed too and the next
            // round starts on a key.
            const std::string_view raw = reader.readLengthDelimited();
            switch (field) {
                case 2:
                    message.sourceId = decodeUtf8Lossy(raw);
                    break;
                case 3:
                    message.destinationId = decodeUtf8Lossy(raw);
                    break;
                case 4:
                    message.namespace_ = decodeUtf8Lossy(raw);
                    break;
                case 6:
                    message.payloadUtf8 = decodeUtf8Lossy(raw);
                    break;
                default:
                    break;
            }
        } else {
            // Without knowing how long such a value is, the loop could not find the next key, so
            // the whole message is given up.
            throw FormatError("Wire type Protobuf non supporté: " + std::to_string(wireType));
        }
    }
    return message;
}

}  // namespace pelora
