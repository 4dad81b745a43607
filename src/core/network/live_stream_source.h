#pragma once

#include <memory>

#include "core/network/chunk_stream.h"

namespace pelora {

// Something the HTTP server relays as a live stream: each HTTP client gets its own
// stream of chunks, starting with what the source retains of the stream's beginning.
class LiveStreamSource {
  public:
    virtual ~LiveStreamSource() = default;
    // True once the stream has ended for good; new clients are then turned away.
    virtual bool isClosed() const = 0;
    virtual std::shared_ptr<ChunkStream> openClientStream() = 0;
};

}  // namespace pelora
