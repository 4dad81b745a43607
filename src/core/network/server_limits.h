#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pelora {

// What one host on the network may make the media server hold: connections, time and
// memory. The defaults suit a home network, where a receiver uses a handful of
// connections at once.
struct ServerConnectionLimits {
    // Connections waiting to be accepted; a burst of this many is queued, not dropped
    // (the system's somaxconn may lower it).
    int listenBacklog = 1024;
    // Open connections served at once; beyond it a connection is answered 503 and closed.
    int maxConnections = 1024;
    // From accept until the request's headers are complete.
    std::chrono::milliseconds requestHeadersTimeout{10'000};
    // How long the server waits on a peer that makes no progress at all: sends nothing
    // while a request is read, takes nothing while a reply is written. Any progress starts
    // it again, so a slow reader is never cut; a paused receiver that is cut reconnects
    // with a range. Whole seconds (the socket layer counts in seconds).
    std::chrono::seconds idleTimeout{60};
    // A reply whose client has taken nothing for this long stops being watched on every
    // turn of the loop; it is looked at this often until it moves again.
    std::chrono::milliseconds parkStalledAfter{250};
    // After the descriptor limit stopped accepting: first retry, and the longest wait.
    std::chrono::milliseconds acceptRetryFirst{100};
    std::chrono::milliseconds acceptRetryMax{2'000};
    // When a load has gone (open connections fell to half their peak, a peak of at least
    // loadConnections), freed memory goes back to the system after this delay.
    int loadConnections = 32;
    std::chrono::milliseconds memoryReturnDelay{1'000};
};

// Response bodies waiting for their client. Every reply starts with small chunks, one at
// a time, through a small socket send buffer, and moves to large chunks (two in flight)
// and a large buffer once its client has taken largeChunksAfter bytes, while the large
// chunks of all replies together stay within sharedBytes. A client that takes nothing
// thus holds one small chunk (and little kernel memory), and a fast client keeps large
// chunks whatever the others do. Bound on queued body memory:
// sharedBytes + open connections x smallChunk.
struct ResponseBufferLimits {
    size_t smallChunk = 64 * 1024;
    size_t largeChunk = 1024 * 1024;
    uint64_t largeChunksAfter = 4 * 1024 * 1024;
    size_t sharedBytes = 64 * 1024 * 1024;
    // Socket send buffers (the system doubles them, and caps them at net.core.wmem_max).
    int initialSendBuffer = 128 * 1024;
    int provenSendBuffer = 4 * 1024 * 1024;
};

}  // namespace pelora
