/*
 * Splits a byte stream into length-prefixed frames, keeping an unfinished tail in buffer_ between
 * calls. append reads each prefix, copies out the frames that are complete and erases what it
 * consumed; lengthPrefix writes the same prefix for outgoing frames.
 */
#include "features/cast_protocols/data/google_cast/cast_frame_assembler.h"

namespace pelora {
namespace {

// The caller guarantees four bytes from offset. 00 00 01 02 gives 258; without the unsigned cast a
// byte of 0x80 or more would sign-extend over the higher bits.
std::uint32_t readBigEndian32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

}  // namespace

CastFrameAssembler::Batch CastFrameAssembler::append(std::string_view chunk) {
    buffer_.append(chunk);
    // A view of buffer_, which must therefore stay unchanged until the loop is done.
    const std::string_view bytes = buffer_;
    Batch batch;
    std::size_t offset = 0;
    while (bytes.size() - offset >= 4) {
        const std::uint32_t length = readBigEndian32(bytes, offset);
        if (length > kMaxFrameLength) {
            batch.oversized = true;
            buffer_.clear();
            return batch;
        }
        // With 10 bytes left and a prefix of 20, only 6 follow the prefix, so the frame waits,
        // prefix included. A length of zero yields an empty frame.
        if (bytes.size() - offset - 4 < length) {
            break;
        }
        batch.frames.emplace_back(bytes.substr(offset + 4, length));
        offset += 4 + length;
    }
    buffer_.erase(0, offset);
    return batch;
}

std::string CastFrameAssembler::lengthPrefix(std::size_t length) {
    const auto value = static_cast<std::uint32_t>(length);
    return std::string{static_cast<char>(value >> 24), static_cast<char>((value >> 16) & 0xFF),
                       static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

}  // namespace pelora
