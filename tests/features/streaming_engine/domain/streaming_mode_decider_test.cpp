/*
 * Checks which StreamingPlan is chosen for a film from its container, codecs, selected tracks and
 * receiver family. A table pairs an item with three expected plans, one for each protocol, and a
 * loop compares them field by field. Small builders make the items and the expected plans, so a
 * row states only what sets it apart. In the table burn-in outranks the codecs, a refused video
 * codec outranks a refused audio codec, and both outrank the choice of an audio track; the reason
 * text tells which one decided. The compatibility fallback and the encoder labels have tests of
 * their own.
 */
#include "features/streaming_engine/domain/streaming_mode_decider.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace pelora {
namespace {

MediaTrack audioTrack(std::string id, std::string codec, int index) {
    return MediaTrack{.id = std::move(id),
                      .type = MediaTrackType::audio,
                      .label = "Audio",
                      .codec = std::move(codec),
                      .streamIndex = index};
}

// An empty video codec marks a file not probed yet; an empty audio codec beside a known video
// codec marks one without sound.
MediaItem item(std::string path, std::optional<std::string> video,
               std::optional<std::string> audio) {
    MediaItem i{.id = "item", .filePath = std::move(path), .title = "film"};
    i.videoCodec = std::move(video);
    i.audioCodec = std::move(audio);
    return i;
}

// The item is taken by value, so a shared base such as mp4 is copied and stays unchanged between
// rows.
MediaItem withAudioTracks(MediaItem i, std::vector<MediaTrack> tracks,
                          std::optional<std::string> selected) {
    i.audioTracks = std::move(tracks);
    i.selectedAudioTrackId = std::move(selected);
    return i;
}

// A side file is found by its path, so burning it in fills burnInSubtitlePath and leaves the
// stream index empty.
const MediaTrack kSideFileSubtitle{.id = "ext-1",
                                   .type = MediaTrackType::subtitle,
                                   .label = "film.srt",
                                   .codec = "srt",
                                   .externalFilePath = "/videos/film.srt"};
// The reverse of the side file: there is no path, and burning it in uses stream index 3.
const MediaTrack kEmbeddedSubtitle{.id = "sub_3",
                                   .type = MediaTrackType::subtitle,
                                   .label = "Français",
                                   .codec = "subrip",
                                   .streamIndex = 3};

MediaItem withSubtitle(MediaItem i, MediaTrack track, std::optional<std::string> selected,
                       bool burnIn) {
    // The item ends up with this one subtitle track, so selecting another id stands for a choice
    // that no longer exists.
    i.subtitleTracks = {std::move(track)};
    i.selectedSubtitleTrackId = std::move(selected);
    // Burn-in takes effect only if this flag is set and the selected id is found; otherwise the
    // plan is the one for a film without subtitles.
    i.burnInSubtitles = burnIn;
    return i;
}

// The defaults describe a plan that copies both streams and picks no track, so direct play needs
// only a mode and a reason. The builders below fill members by position, so changing the order
// here changes what they mean.
struct Expected {
    StreamingMode mode;
    std::string reason;
    bool copyVideo = true;
    bool copyAudio = true;
    std::optional<int> audioStreamIndex{};
    std::optional<std::string> burnInSubtitlePath{};
    std::optional<int> burnInSubtitleStreamIndex{};
};

const std::string kMp4Direct = "Conteneur MP4 (Direct Play)";
const std::string kNative = "Conteneur et codecs nativement supportés";
const std::string kAudioRemux = "Remuxage HLS pour sélectionner la piste audio choisie";
const std::string kBurnIn = "Incrustation des sous-titres (burn-in) activée";

Expected direct(const std::string& reason) {
    return {StreamingMode::directPlay, reason};
}
// Both streams are copied; the audio index is set when a chosen track is what forced the remux.
Expected remux(const std::string& reason, std::optional<int> audioIndex = std::nullopt) {
    return {StreamingMode::remux, reason, true, true, audioIndex};
}
Expected transcode(const std::string& reason, bool copyVideo, bool copyAudio,
                   std::optional<int> audioIndex = std::nullopt) {
    return {StreamingMode::transcode, reason, copyVideo, copyAudio, audioIndex};
}
Expected videoTranscode(const std::string& codec, bool copyAudio) {
    return transcode("Codec vidéo incompatible (" + codec + " -> H.264)", false, copyAudio);
}
// The codec is given in lower case, as the decider writes it: a track with AC3 is reported as ac3.
Expected audioTranscode(const std::string& codec, std::optional<int> audioIndex = std::nullopt) {
    return transcode("Codec audio incompatible (" + codec + " -> AAC)", true, false, audioIndex);
}
// Drawing subtitles into the picture rules out copying the video, so copyVideo is false even for
// h264. The path is for a side file and the index for an embedded track.
Expected burnIn(bool copyAudio, std::optional<std::string> path, std::optional<int> index) {
    return {StreamingMode::transcode, kBurnIn, false, copyAudio, std::nullopt, path, index};
}
Expected instantRemux(const std::string& ext) {
    return remux("Remuxage instantané sans réencodage (" + ext + " -> HLS)");
}
std::array<Expected, 3> all(const Expected& e) {
    return {e, e, e};
}

struct Row {
    std::string name;
    MediaItem item;
    std::array<Expected, 3> expected;  // googleCast, airPlay, dlna
};

std::vector<Row> rows() {
    const std::vector<MediaTrack> threeTracks = {audioTrack("audio_1", "aac", 1),
                                                 audioTrack("audio_2", "aac", 2),
                                                 audioTrack("audio_3", "aac", 3)};
    // Plays directly in all three families, so a different plan in a row built from it comes from
    // the added choice.
    const MediaItem mp4 = item("/videos/film.mp4", "h264", "aac");
    // A file without a video codec is judged by its extension, whatever its case. A bare name and
    // a hidden file named .mp4 both count as having no extension, which leaves two spaces in the
    // reason. Choosing the first audio track, or one that is gone, keeps direct play, while the
    // second needs a remux. hevc is refused only for Google Cast, and ac3 is accepted only for
    // DLNA. When both codecs are refused, the video gives the reason and copyAudio turns false as
    // well.
    return {
        {"unprobed mkv", item("/videos/film.mkv", std::nullopt, std::nullopt),
         all(remux("Conteneur .mkv nécessitant un remuxage HLS"))},
        {"unprobed upper-case MP4", item("/videos/FILM.MP4", std::nullopt, std::nullopt),
         all(direct(kMp4Direct))},
        {"unprobed without extension", item("/videos/film", std::nullopt, "aac"),
         all(remux("Conteneur  nécessitant un remuxage HLS"))},
        {"unprobed hidden file", item("/videos/.mp4", std::nullopt, std::nullopt),
         all(remux("Conteneur  nécessitant un remuxage HLS"))},
        {"mp4 h264 aac", mp4, all(direct(kNative))},
        {"m4v in upper case codecs", item("/videos/film.m4v", "H264", "AAC"), all(direct(kNative))},
        {"mp4 second of three tracks", withAudioTracks(mp4, threeTracks, "audio_2"),
         all(remux(kAudioRemux, 2))},
        {"mp4 first track chosen", withAudioTracks(mp4, threeTracks, "audio_1"),
         all(direct(kNative))},
        {"mp4 chosen track gone", withAudioTracks(mp4, threeTracks, "audio_9"),
         all(direct(kNative))},
        {"mp4 hevc aac",
         item("/videos/film.mp4", "hevc", "aac"),
         {videoTranscode("hevc", true), direct(kNative), direct(kNative)}},
        {"mkv h264 ac3",
         item("/videos/film.mkv", "h264", "ac3"),
         {audioTranscode("ac3"), audioTranscode("ac3"), instantRemux(".mkv")}},
        {"mkv h265 mp2",
         item("/videos/film.mkv", "h265", "mp2"),
         {videoTranscode("h265", true), instantRemux(".mkv"), instantRemux(".mkv")}},
        {"mkv vp9 opus", item("/videos/film.mkv", "vp9", "opus"),
         all(videoTranscode("vp9", false))},
        {"mkv hevc opus",
         item("/videos/film.mkv", "hevc", "opus"),
         {videoTranscode("hevc", false), audioTranscode("opus"), audioTranscode("opus")}},
        {"ts h264 eac3",
         item("/videos/film.ts", "h264", "eac3"),
         {audioTranscode("eac3"), audioTranscode("eac3"), instantRemux(".ts")}},
        {"webm vp9 without audio", item("/videos/film.webm", "vp9", std::nullopt),
         all(videoTranscode("vp9", true))},
        {"mkv h264 without audio", item("/videos/film.mkv", "h264", std::nullopt),
         all(instantRemux(".mkv"))},
        {"chosen track's codec wins over the item's",
         withAudioTracks(mp4, {audioTrack("audio_1", "aac", 1), audioTrack("audio_2", "AC3", 2)},
                         "audio_2"),
         {audioTranscode("ac3", 2), audioTranscode("ac3", 2), remux(kAudioRemux, 2)}},
        {"burn-in of a side file",
         withSubtitle(item("/videos/film.mp4", "h264", "ac3"), kSideFileSubtitle, "ext-1", true),
         {burnIn(false, "/videos/film.srt", std::nullopt),
          burnIn(false, "/videos/film.srt", std::nullopt),
          burnIn(true, "/videos/film.srt", std::nullopt)}},
        {"burn-in of an embedded track",
         withSubtitle(withAudioTracks(mp4, threeTracks, "audio_3"), kEmbeddedSubtitle, "sub_3",
                      true),
         all({StreamingMode::transcode, kBurnIn, false, true, 3, std::nullopt, 3})},
        {"burn-in without a chosen subtitle",
         withSubtitle(mp4, kEmbeddedSubtitle, std::nullopt, true), all(direct(kNative))},
        {"burn-in with a vanished subtitle", withSubtitle(mp4, kEmbeddedSubtitle, "sub_9", true),
         all(direct(kNative))},
        {"chosen subtitle without burn-in", withSubtitle(mp4, kEmbeddedSubtitle, "sub_3", false),
         all(direct(kNative))},
    };
}

TEST(StreamingModeDeciderTest, DecidesEveryRowForEveryReceiverFamily) {
    for (const Row& row : rows()) {
        for (std::size_t family = 0; family < kAllCastProtocolTypes.size(); ++family) {
            const CastProtocolType protocol = kAllCastProtocolTypes[family];
            // The three expectations are stored in the order of kAllCastProtocolTypes; reordering
            // that list or adding a protocol means changing the rows as well.
            const Expected& e = row.expected[family];
            // vaapi is not the default encoder, so finding it in the plan proves that the argument
            // was passed on.
            const StreamingPlan plan =
                StreamingModeDecider::decide(row.item, protocol, HwAccelerator::vaapi);
            const std::string where = row.name + " on " + std::string(toString(protocol));
            EXPECT_EQ(plan.mode, e.mode) << where;
            EXPECT_EQ(plan.reason, e.reason) << where;
            EXPECT_EQ(plan.copyVideo, e.copyVideo) << where;
            EXPECT_EQ(plan.copyAudio, e.copyAudio) << where;
            EXPECT_EQ(plan.audioStreamIndex, e.audioStreamIndex) << where;
            EXPECT_EQ(plan.burnInSubtitlePath, e.burnInSubtitlePath) << where;
            EXPECT_EQ(plan.burnInSubtitleStreamIndex, e.burnInSubtitleStreamIndex) << where;
            // The direct-play plans are constants that carry their own encoder.
            EXPECT_EQ(plan.hwAccelerator, e.mode == StreamingMode::directPlay
                                              ? HwAccelerator::openH264
                                              : HwAccelerator::vaapi)
                << where;
            EXPECT_FALSE(plan.isCompatibilityFallback) << where;
        }
    }
}

TEST(StreamingModeDeciderTest, DefaultsToGoogleCastAndOpenH264) {
    // hevc is the telling codec here: the table has it converted for Google Cast and copied for
    // the other two, so the transcode below shows which protocol is the default.
    const MediaItem hevc = item("/videos/film.mkv", "hevc", "aac");
    EXPECT_EQ(
        StreamingModeDecider::decide(hevc),
        StreamingModeDecider::decide(hevc, CastProtocolType::googleCast, HwAccelerator::openH264));
    EXPECT_EQ(StreamingModeDecider::decide(hevc).hwAccelerator, HwAccelerator::openH264);
    EXPECT_EQ(StreamingModeDecider::decide(hevc).mode, StreamingMode::transcode);
}

TEST(StreamingModeDeciderTest, FallbackConvertsEverythingAndBurnsOnlyWhenAsked) {
    // h264 and aac could be copied as they are, which makes the forced conversion of both visible.
    // Choosing the second track makes 2 the expected audio index in the cases built from this
    // item.
    const MediaItem base = withAudioTracks(
        item("/videos/film.mkv", "h264", "aac"),
        {audioTrack("audio_1", "aac", 1), audioTrack("audio_2", "aac", 2)}, "audio_2");
    struct Case {
        std::string name;
        MediaItem item;
        std::optional<int> audioIndex;
        std::optional<std::string> path;
        std::optional<int> subtitleIndex;
    };
    // The first item has no track list, so no audio index is expected. The last one has burn-in on
    // but names sub_9, which is not in its list, so the plan carries no subtitle and the
    // conversion still goes ahead.
    const std::vector<Case> cases = {
        {"no choices", item("/videos/film.mp4", "h264", "aac"), std::nullopt, std::nullopt,
         std::nullopt},
        {"subtitle chosen, burn-in off", withSubtitle(base, kSideFileSubtitle, "ext-1", false), 2,
         std::nullopt, std::nullopt},
        {"side file burnt in", withSubtitle(base, kSideFileSubtitle, "ext-1", true), 2,
         "/videos/film.srt", std::nullopt},
        {"embedded track burnt in", withSubtitle(base, kEmbeddedSubtitle, "sub_3", true), 2,
         std::nullopt, 3},
        {"burn-in on, subtitle gone", withSubtitle(base, kEmbeddedSubtitle, "sub_9", true), 2,
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const StreamingPlan plan =
            StreamingModeDecider::compatibilityFallback(HwAccelerator::nvenc, c.item);
        EXPECT_EQ(plan.mode, StreamingMode::transcode) << c.name;
        EXPECT_EQ(plan.reason, "Repli automatique compatibilité universelle (H.264 + AAC)")
            << c.name;
        EXPECT_FALSE(plan.copyVideo || plan.copyAudio) << c.name;
        EXPECT_EQ(plan.audioStreamIndex, c.audioIndex) << c.name;
        EXPECT_EQ(plan.burnInSubtitlePath, c.path) << c.name;
        EXPECT_EQ(plan.burnInSubtitleStreamIndex, c.subtitleIndex) << c.name;
        EXPECT_EQ(plan.hwAccelerator, HwAccelerator::nvenc) << c.name;
        EXPECT_TRUE(plan.isCompatibilityFallback) << c.name;
    }
}

TEST(HwAcceleratorTest, LabelsKeepTheirIndexOrder) {
    // The position in this list is the enumerator's numeric value, so inserting or reordering an
    // accelerator means changing the list in the same way.
    const std::vector<std::string> labels = {
        "VideoToolbox (Apple)",
        "MediaCodec (Android)",
        "NVENC (NVIDIA)",
        "QuickSync (Intel)",
        "AMF (AMD)",
        "Media Foundation (Windows)",
        "VAAPI (Linux)",
        "OpenH264 (BSD)",
        "CPU dev (libx264 — GPL)",
    };
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(hwAcceleratorLabel(static_cast<HwAccelerator>(i)), labels[i]) << i;
    }
}

}  // namespace
}  // namespace pelora
