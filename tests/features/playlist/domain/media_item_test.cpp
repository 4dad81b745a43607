/*
 * Checks the value behaviour of MediaItem: copyWith applied to a fully filled item, and the
 * functions that read streaming modes and track types back from their names. The copy test
 * compares whole items, so a field that is lost or changed by accident fails just as a wrong
 * replacement does. The name test covers exact matches as well as unknown and absent names.
 */
#include "features/playlist/domain/media_item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora {
namespace {

using std::chrono::microseconds;

MediaTrack track(std::string id, MediaTrackType type) {
    MediaTrack t;
    t.id = std::move(id);
    t.type = type;
    t.label = "Piste";
    return t;
}

// Both selections point at tracks in the lists and nearly all fields are filled, so a copy that
// drops one differs from the base. Only burnInSubtitles keeps its default here, and the cases
// below turn it on.
MediaItem probedItem() {
    MediaItem item;
    item.id = "item-1";
    item.filePath = "/videos/film.mkv";
    item.title = "film";
    item.fileSizeBytes = 1000;
    item.duration = microseconds(90'000'000);
    item.width = 1280;
    item.height = 720;
    item.videoCodec = "h264";
    item.audioCodec = "aac";
    item.streamingMode = StreamingMode::remux;
    item.audioTracks = {track("audio_1", MediaTrackType::audio)};
    item.subtitleTracks = {track("sub_2", MediaTrackType::subtitle)};
    item.selectedAudioTrackId = "audio_1";
    item.selectedSubtitleTrackId = "sub_2";
    return item;
}

TEST(MediaItemTest, CopyWithReplacesGivenFieldsAndClearsTheSubtitleOnlyThroughTheFlag) {
    const MediaItem base = probedItem();
    struct Case {
        std::string name;
        MediaItemChanges changes;
        MediaItem expected;
    };
    // Starts as a copy of the base, so id, filePath, title and fileSizeBytes, which no case
    // changes, are expected to carry over.
    MediaItem allGiven = base;
    allGiven.duration = microseconds(1);
    allGiven.width = 1920;
    allGiven.height = 1080;
    allGiven.videoCodec = "hevc";
    allGiven.audioCodec = "ac3";
    allGiven.streamingMode = StreamingMode::transcode;
    allGiven.audioTracks = {};
    allGiven.subtitleTracks = {track("ext", MediaTrackType::subtitle)};
    allGiven.selectedAudioTrackId = "audio_3";
    allGiven.selectedSubtitleTrackId = "ext";
    allGiven.burnInSubtitles = true;
    // The base has sub_2 selected and the case offers ext, yet neither may remain. The burn-in
    // change given in the same call must still take effect, so the clear flag touches the subtitle
    // selection alone.
    MediaItem noSubtitle = base;
    noSubtitle.selectedSubtitleTrackId.reset();
    noSubtitle.burnInSubtitles = true;

    // Members left out of the braces stay absent and mean that the old value is kept. An empty
    // vector is not absent: it replaces the audio tracks with none. C++ requires these named
    // initializers to follow the declaration order of MediaItemChanges.
    const std::vector<Case> cases = {
        {"nothing given", {}, base},
        {"every field given",
         {.duration = microseconds(1),
          .width = 1920,
          .height = 1080,
          .videoCodec = "hevc",
          .audioCodec = "ac3",
          .streamingMode = StreamingMode::transcode,
          .audioTracks = std::vector<MediaTrack>{},
          .subtitleTracks = std::vector<MediaTrack>{track("ext", MediaTrackType::subtitle)},
          .selectedAudioTrackId = "audio_3",
          .selectedSubtitleTrackId = "ext",
          .burnInSubtitles = true},
         allGiven},
        {"clear flag wins over a given subtitle",
         {.selectedSubtitleTrackId = "ext",
          .burnInSubtitles = true,
          .clearSelectedSubtitleTrack = true},
         noSubtitle},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base.copyWith(c.changes), c.expected) << c.name;
    }
}

TEST(MediaItemTest, NamesReadBackExactlyWithTheirFallbacks) {
    // Matching is case-sensitive, so DirectPlay falls back to unknown just like a name that does
    // not exist or is absent.
    const std::vector<std::pair<std::optional<std::string_view>, StreamingMode>> modes = {
        {"directPlay", StreamingMode::directPlay}, {"remux", StreamingMode::remux},
        {"transcode", StreamingMode::transcode},   {"unknown", StreamingMode::unknown},
        {"analysing", StreamingMode::unknown},     {"DirectPlay", StreamingMode::unknown},
        {std::nullopt, StreamingMode::unknown},
    };
    for (const auto& [name, mode] : modes) {
        EXPECT_EQ(streamingModeFromName(name), mode) << name.value_or("(absent)");
    }
    // Here the fallback is a real type: whatever is not exactly audio reads as subtitle, even
    // Audio with a capital.
    const std::vector<std::pair<std::optional<std::string_view>, MediaTrackType>> types = {
        {"audio", MediaTrackType::audio},
        {"subtitle", MediaTrackType::subtitle},
        {"Audio", MediaTrackType::subtitle},
        {std::nullopt, MediaTrackType::subtitle},
    };
    for (const auto& [name, type] : types) {
        EXPECT_EQ(mediaTrackTypeFromName(name), type) << name.value_or("(absent)");
    }
}

}  // namespace
}  // namespace pelora
