/*
 * Checks how a film is cut into HLS segments, either every four seconds or at keyframes, and how
 * the cuts become a playlist and file names. A layout is built by one of two factories, and the
 * tests then read it by index, time or file name.
 */
#include "features/streaming_engine/domain/hls_segment_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace pelora {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

std::vector<double> startsInSeconds(const HlsSegmentLayout& layout) {
    std::vector<double> starts;
    for (int i = 0; i < layout.count(); ++i) {
        starts.push_back(std::chrono::duration<double>(layout.start(i)).count());
    }
    return starts;
}

TEST(HlsSegmentLayout, CutsAReencodedFileEveryFourSecondsAndAddsUpToItsDuration) {
    const auto layout = HlsSegmentLayout::everyFourSeconds(milliseconds(10500));
    EXPECT_EQ(startsInSeconds(layout), (std::vector<double>{0, 4, 8}));
    EXPECT_EQ(layout.end(2), milliseconds(10500));
    // A boundary belongs to the segment that starts there, so 8000 ms is in segment 2 and 7999 ms
    // in segment 1. A time past the end gives the last segment.
    EXPECT_EQ(layout.indexAt(milliseconds(8000)), 2);
    EXPECT_EQ(layout.indexAt(milliseconds(7999)), 1);
    EXPECT_EQ(layout.indexAt(milliseconds(99000)), 2);
    // Exactly eight seconds: two segments, not a third of length zero.
    EXPECT_EQ(HlsSegmentLayout::everyFourSeconds(milliseconds(8000)).count(), 2);
}

TEST(HlsSegmentLayout, CutsCopiedVideoAtTheFirstKeyframeOnOrAfterEachFourSecondMark) {
    struct Case {
        const char* name;
        std::vector<double> keyframes;
        double total;
        std::vector<double> starts;
    };
    // With keyframes every 2.5 s, the marks at 4, 8 and 12 s move to 5, 10 and 12.5. With sparse
    // ones, the keyframe at 10 s serves the marks at both 4 and 8 s and yields one cut. A first
    // keyframe slightly after zero still gives a segment starting at 0.
    const std::vector<Case> cases{
        {"keyframes every 2.5 s", {0.02, 2.5, 5, 7.5, 10, 12.5, 15}, 16, {0, 5, 10, 12.5}},
        {"sparse keyframes cut at each one", {0, 10, 20}, 25, {0, 10, 20}},
        {"a keyframe past the end is ignored", {0, 4, 8, 12}, 10, {0, 4, 8}},
        {"a single keyframe gives one segment", {0.05}, 3, {0}},
    };
    for (const auto& c : cases) {
        std::vector<microseconds> keyframes;
        for (double k : c.keyframes) {
            keyframes.emplace_back(static_cast<long long>(k * 1e6));
        }
        const auto layout = HlsSegmentLayout::fromKeyframes(
            keyframes, microseconds(static_cast<long long>(c.total * 1e6)));
        EXPECT_EQ(startsInSeconds(layout), c.starts) << c.name;
    }
}

TEST(HlsSegmentLayout, WritesAFinishedPlaylistOfEverySegment) {
    // The last segment is the remainder, 12.25 - 10 = 2.25 s, and the longest one, 5 s, gives the
    // target duration.
    const auto layout = HlsSegmentLayout::fromKeyframes(
        {microseconds(0), milliseconds(5000), milliseconds(10000)}, milliseconds(12250));
    EXPECT_EQ(layout.playlist(),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:5\n#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-INDEPENDENT-SEGMENTS\n"
              "#EXTINF:5.000000,\nseg_00000.ts\n"
              "#EXTINF:5.000000,\nseg_00001.ts\n"
              "#EXTINF:2.250000,\nseg_00002.ts\n"
              "#EXT-X-ENDLIST\n");
}

TEST(HlsSegmentLayout, KnowsOnlyItsOwnSegmentNames) {
    const auto layout = HlsSegmentLayout::everyFourSeconds(milliseconds(12000));
    EXPECT_EQ(layout.indexOfFileName("seg_00002.ts"), 2);
    // Three segments exist, numbered 0 to 2, so seg_00003.ts is well formed but out of range; the
    // other names break the form of seg_, five digits and .ts.
    for (const char* name : {"seg_00003.ts", "seg_2.ts", "seg_-0001.ts", "seg_00002.ts.tmp",
                             "index.m3u8", "r1_00000.ts", "seg_0000a.ts"}) {
        EXPECT_FALSE(layout.indexOfFileName(name).has_value()) << name;
    }
}

}  // namespace
}  // namespace pelora
