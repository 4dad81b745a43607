/*
 * Reduces a duration, and for copied video its keyframe times, to an ascending list of segment
 * starts from which everything else is derived. A segment ends where the next one starts, or at
 * the total for the last, so there are no gaps. Both factories put zero first, so there is at
 * least one segment. File names and playlist entries share one index, which lets a requested name
 * be mapped back to its times.
 */
#include "features/streaming_engine/domain/hls_segment_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pelora {

HlsSegmentLayout HlsSegmentLayout::everyFourSeconds(Duration total) {
    std::vector<Duration> starts{Duration(0)};
    // The strict comparison avoids an empty last segment: 8 s gives starts 0 and 4, while 10 s
    // gives 0, 4 and 8.
    for (Duration next = kSegmentLength; next < total; next += kSegmentLength) {
        starts.push_back(next);
    }
    return HlsSegmentLayout(std::move(starts), std::max(total, Duration(0)));
}

HlsSegmentLayout HlsSegmentLayout::fromKeyframes(const std::vector<Duration>& keyframes,
                                                 Duration total) {
    std::vector<Duration> starts{Duration(0)};
    Duration target = kSegmentLength;
    for (const Duration keyframe : keyframes) {
        // Stopping here relies on keyframes in ascending order; a cut at the total would leave an
        // empty segment.
        if (keyframe >= total) {
            break;
        }
        if (keyframe >= target && keyframe > starts.back()) {
            starts.push_back(keyframe);
            // The target stays on the four-second grid instead of restarting from the cut:
            // keyframes at 5, 8 and 13 s all become cuts, with the target moving to 8, 12 and 16.
            while (target <= keyframe) {
                target += kSegmentLength;
            }
        }
    }
    return HlsSegmentLayout(std::move(starts), std::max(total, Duration(0)));
}

HlsSegmentLayout::Duration HlsSegmentLayout::end(int index) const {
    const auto next = static_cast<size_t>(index) + 1;
    return next < starts_.size() ? starts_[next] : total_;
}

int HlsSegmentLayout::indexAt(Duration time) const {
    // A time equal to a start belongs to the segment that begins there: with starts 0, 4 and 8, 4
    // s gives index 1. Negative times are clamped to 0.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), time);
    return std::max(0, static_cast<int>(after - starts_.begin()) - 1);
}

std::string HlsSegmentLayout::fileName(int index) {
    return fmt::format("seg_{:05}.ts", index);
}

std::optional<int> HlsSegmentLayout::indexOfFileName(std::string_view name) const {
    constexpr std::string_view kPrefix = "seg_";
    constexpr std::string_view kSuffix = ".ts";
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) ||
        name.size() < kPrefix.size() + kSuffix.size() + 5) {
        return std::nullopt;
    }
    const std::string_view digits =
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    int index = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // Formatting the index again refuses other spellings of a valid number: "seg_000042.ts" parses
    // as 42 but is not "seg_00042.ts".
    if (error != std::errc() || end != digits.data() + digits.size() || index < 0 ||
        index >= count() || fileName(index) != name) {
        return std::nullopt;
    }
    return index;
}

std::string HlsSegmentLayout::playlist() const {
    // The target duration is a whole number no smaller than any segment and at least 1: a longest
    // segment of 5.2 s is announced as 6.
    double longest = 1;
    for (int i = 0; i < count(); ++i) {
        longest = std::max(longest, std::chrono::duration<double>(end(i) - start(i)).count());
    }
    std::string text = fmt::format(
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:{}\n#EXT-X-MEDIA-SEQUENCE:0\n"
        "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-INDEPENDENT-SEGMENTS\n",
        static_cast<long long>(std::ceil(longest)));
    for (int i = 0; i < count(); ++i) {
        text += fmt::format("#EXTINF:{:.6f},\n{}\n",
                            std::chrono::duration<double>(end(i) - start(i)).count(), fileName(i));
    }
    text += "#EXT-X-ENDLIST\n";
    return text;
}

}  // namespace pelora
