#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pelora {

// One conversion run that writes a stretch of a complete HLS rendition: the segments
// from firstSegment on, numbered and timed as if the conversion had begun at the file's
// start.
struct HlsSegmentRun {
    int firstSegment = 0;
    // Where the later segments of the run begin, in the file's time.
    std::vector<std::chrono::microseconds> cutTimes{};
    // Where the run stops, in the file's time; absent: at the file's end.
    std::optional<std::chrono::microseconds> endTime{};
    // The segment files: a printf pattern with one %05d for the segment's index.
    std::string filePattern{};

    bool operator==(const HlsSegmentRun&) const = default;
};

}  // namespace pelora
