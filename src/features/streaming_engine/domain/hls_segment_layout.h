#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelora {

// Where the segments of a complete (video-on-demand) HLS rendition begin and end, in the
// file's time from zero to its duration, known before any segment is written.
class HlsSegmentLayout {
  public:
    using Duration = std::chrono::microseconds;

    static constexpr Duration kSegmentLength = std::chrono::seconds(4);

    // A re-encoded file: a keyframe is forced every four seconds, so every segment but
    // the last is exactly four seconds long.
    static HlsSegmentLayout everyFourSeconds(Duration total);
    // A copied video stream can only be cut at its own keyframes (times from the file's
    // start): a segment ends at the first keyframe at least four seconds further on the
    // running total, as FFmpeg's HLS muxer would cut it.
    static HlsSegmentLayout fromKeyframes(const std::vector<Duration>& keyframes, Duration total);

    int count() const { return static_cast<int>(starts_.size()); }
    Duration total() const { return total_; }
    Duration start(int index) const { return starts_.at(static_cast<size_t>(index)); }
    Duration end(int index) const;
    // The segment playing at this time; the last one past the end.
    int indexAt(Duration time) const;

    // "seg_00042.ts"
    static std::string fileName(int index);
    // The index named by fileName, when it is one of this layout's segments.
    std::optional<int> indexOfFileName(std::string_view name) const;

    // The finished playlist that lists every segment, with an end list.
    std::string playlist() const;

    bool operator==(const HlsSegmentLayout&) const = default;

  private:
    HlsSegmentLayout(std::vector<Duration> starts, Duration total)
        : starts_(std::move(starts)), total_(total) {}

    std::vector<Duration> starts_;  // the first is zero
    Duration total_;
};

}  // namespace pelora
