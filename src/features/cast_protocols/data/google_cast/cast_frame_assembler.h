#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelora {

// Cuts the Cast V2 byte stream into frames: a 4-byte big-endian length, then that many
// bytes of one encoded CastMessage. Bytes of an incomplete frame wait for the next chunk.
class CastFrameAssembler {
  public:
    // No real message comes near this; a larger prefix means the stream is garbage.
    static constexpr std::uint32_t kMaxFrameLength = 64 * 1024;

    struct Batch {
        std::vector<std::string> frames;  // complete frames, in stream order
        // A length prefix above kMaxFrameLength followed the frames: the stream cannot be
        // resynchronised and the buffer was emptied.
        bool oversized = false;
    };

    Batch append(std::string_view chunk);
    // Forgets a partial frame, for a new connection.
    void reset() { buffer_.clear(); }
    std::size_t bufferedBytes() const { return buffer_.size(); }

    // The 4-byte big-endian length prefix of a frame of that many bytes.
    static std::string lengthPrefix(std::size_t length);

  private:
    std::string buffer_;
};

}  // namespace pelora
