#pragma once

#include <glib.h>

#include <cstddef>
#include <string_view>
#include <utility>

namespace pelora {

// One immutable piece of a byte stream, shared by reference: handing a chunk to several
// readers never copies its bytes.
class ByteChunk {
  public:
    ByteChunk() = default;
    // Takes over a reference the caller owns.
    static ByteChunk adopt(GBytes* bytes) {
        ByteChunk chunk;
        chunk.bytes_ = bytes;
        return chunk;
    }
    static ByteChunk copyOf(std::string_view data) {
        return adopt(g_bytes_new(data.data(), data.size()));
    }

    ByteChunk(const ByteChunk& other)
        : bytes_(other.bytes_ ? g_bytes_ref(other.bytes_) : nullptr) {}
    ByteChunk(ByteChunk&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}
    ByteChunk& operator=(ByteChunk other) noexcept {
        std::swap(bytes_, other.bytes_);
        return *this;
    }
    ~ByteChunk() {
        if (bytes_) {
            g_bytes_unref(bytes_);
        }
    }

    size_t size() const { return bytes_ ? g_bytes_get_size(bytes_) : 0; }
    bool empty() const { return size() == 0; }
    std::string_view view() const {
        if (!bytes_) {
            return {};
        }
        gsize length = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_, &length));
        return {data, length};
    }
    // Borrowed; the chunk keeps its reference.
    GBytes* get() const { return bytes_; }

  private:
    GBytes* bytes_ = nullptr;
};

}  // namespace pelora
