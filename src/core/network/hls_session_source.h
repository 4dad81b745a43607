#pragma once

#include <string>

#include "core/async/task.h"

namespace pelora {

// What the HTTP server answers for one segment of an HLS session whose segments are
// produced on demand.
struct HlsSegmentAnswer {
    enum class Kind {
        ready,        // `path` is the complete segment file
        notFound,     // no segment of this session has that name
        unavailable,  // not produced in time; the client may ask again
    };
    Kind kind = Kind::notFound;
    std::string path{};
};

// An HLS session that knows its whole playlist in advance and produces the segments a
// client asks for, wherever they are in the video.
class HlsSessionSource {
  public:
    virtual ~HlsSessionSource() = default;
    virtual std::string playlist() const = 0;
    // Waits, for a bounded time, until the named segment is complete.
    virtual Task<HlsSegmentAnswer> segmentFile(std::string name) = 0;
};

}  // namespace pelora
