/*
 * Turns a playlist entry and a receiver protocol into a streaming plan, without keeping state
 * between calls. The main decision tests its cases in order and returns at the first match:
 * burn-in, unknown video codec, direct play, transcoding, then remuxing. The two other entry
 * points skip the codec tests: one copies both streams, the other converts both. All of them look
 * up the chosen tracks by id, and an id that matches no track counts as no choice.
 */
#include "features/streaming_engine/domain/streaming_mode_decider.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "core/utils/ascii_case.h"
#include "core/utils/file_extension.h"

namespace pelora {
namespace {

// The codec lists below are in lower case and compared exactly, so "H264" has to become "h264"
// before the tests.
std::optional<std::string> lowered(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return asciiLowerCase(*text);
}

bool isOneOf(const std::string& codec, std::initializer_list<std::string_view> accepted) {
    return std::find(accepted.begin(), accepted.end(), codec) != accepted.end();
}

// Absent when no track was found and also when the found track has no stream index.
std::optional<int> streamIndexOf(const std::optional<MediaTrack>& track) {
    return track ? track->streamIndex : std::nullopt;
}

}  // namespace

StreamingPlan StreamingModeDecider::decide(const MediaItem& item, CastProtocolType protocol,
                                           HwAccelerator hwAccelerator) {
    const std::string ext = lowerCaseExtension(item.filePath);
    const auto selectedAudio = findSelectedTrack(item.audioTracks, item.selectedAudioTrackId);
    const auto selectedSubtitle =
        findSelectedTrack(item.subtitleTracks, item.selectedSubtitleTrackId);
    const auto video = lowered(item.videoCodec);
    // The chosen track's codec takes precedence over the entry's: an ac3 choice is judged as ac3
    // even if the entry says aac. The entry's codec serves when there is no choice or the track's
    // codec is unknown.
    const auto audio =
        lowered(selectedAudio && selectedAudio->codec ? selectedAudio->codec : item.audioCodec);

    // Burned-in subtitles become part of the picture, so the video is re-encoded even when its
    // codec is compatible; this test must therefore precede direct play. Audio is still copied
    // when the protocol accepts it. With the switch on but no subtitle track found, the normal
    // tests apply.
    if (item.burnInSubtitles && selectedSubtitle) {
        return StreamingPlan{
            .mode = StreamingMode::transcode,
            .reason = "Incrustation des sous-titres (burn-in) activée",
            .copyVideo = false,
            .copyAudio = isAudioCompatible(audio, protocol),
            .audioStreamIndex = streamIndexOf(selectedAudio),
            .burnInSubtitlePath = selectedSubtitle->externalFilePath,
            .burnInSubtitleStreamIndex = selectedSubtitle->streamIndex,
            .hwAccelerator = hwAccelerator,
        };
    }

    const bool isMp4 = ext == ".mp4" || ext == ".m4v";
    // This case must come before the compatibility tests, which treat an absent video codec as
    // incompatible and would force a transcode. It also makes the later uses of *video valid.
    if (!video) {
        if (isMp4) {
            return kMp4DirectPlayPlan;
        }
        return StreamingPlan{
            .mode = StreamingMode::remux,
            .reason = "Conteneur " + ext + " nécessitant un remuxage HLS",
            .hwAccelerator = hwAccelerator,
        };
    }

    const bool videoOk = isVideoCompatible(video, protocol);
    const bool audioOk = isAudioCompatible(audio, protocol);
    // A file served as is selects no stream, so choosing a track other than the first rules out
    // direct play. With a single track, or the first one chosen, nothing has to be selected.
    const bool nonDefaultAudio = selectedAudio && item.audioTracks.size() >= 2 &&
                                 selectedAudio->id != item.audioTracks.front().id;

    if (isMp4 && videoOk && audioOk && !nonDefaultAudio) {
        return kNativeDirectPlayPlan;
    }
    // Only the failing stream is converted: h264 with ac3 for Google Cast copies the video and
    // converts the audio. If both fail, the reason names the video alone. *audio is read only when
    // audioOk is false, which implies a codec is present.
    if (!videoOk || !audioOk) {
        return StreamingPlan{
            .mode = StreamingMode::transcode,
            .reason = !videoOk ? "Codec vidéo incompatible (" + *video + " -> H.264)"
                               : "Codec audio incompatible (" + *audio + " -> AAC)",
            .copyVideo = videoOk,
            .copyAudio = audioOk,
            .audioStreamIndex = streamIndexOf(selectedAudio),
            .hwAccelerator = hwAccelerator,
        };
    }
    // Both codecs are accepted here, so the copy flags keep their default of true. What remains is
    // a container other than MP4, or an MP4 whose chosen audio track is not the first.
    return StreamingPlan{
        .mode = StreamingMode::remux,
        .reason = nonDefaultAudio
                      ? std::string("Remuxage HLS pour sélectionner la piste audio choisie")
                      : "Remuxage instantané sans réencodage (" + ext + " -> HLS)",
        .audioStreamIndex = streamIndexOf(selectedAudio),
        .hwAccelerator = hwAccelerator,
    };
}

// The codecs are not tested: both copy flags keep their default of true, and the chosen audio
// track is carried over.
StreamingPlan StreamingModeDecider::unlistedContainer(const MediaItem& item,
                                                      const std::string& mimeType,
                                                      HwAccelerator hwAccelerator) {
    const auto selectedAudio = findSelectedTrack(item.audioTracks, item.selectedAudioTrackId);
    return StreamingPlan{
        .mode = StreamingMode::remux,
        .reason = "Type " + mimeType + " absent de la liste du récepteur",
        .audioStreamIndex = streamIndexOf(selectedAudio),
        .hwAccelerator = hwAccelerator,
    };
}

StreamingPlan StreamingModeDecider::compatibilityFallback(HwAccelerator hwAccelerator,
                                                          const MediaItem& item) {
    const auto selectedAudio = findSelectedTrack(item.audioTracks, item.selectedAudioTrackId);
    // A chosen subtitle track enters the plan only when burn-in is on; otherwise both subtitle
    // fields stay absent.
    const auto selectedSubtitle =
        item.burnInSubtitles ? findSelectedTrack(item.subtitleTracks, item.selectedSubtitleTrackId)
                             : std::nullopt;
    // Both streams are converted even if their codecs passed the normal tests, since the receiver
    // refused a plan based on those tests. The flag lets callers recognise this plan.
    return StreamingPlan{
        .mode = StreamingMode::transcode,
        .reason = "Repli automatique compatibilité universelle (H.264 + AAC)",
        .copyVideo = false,
        .copyAudio = false,
        .audioStreamIndex = streamIndexOf(selectedAudio),
        .burnInSubtitlePath = selectedSubtitle ? selectedSubtitle->externalFilePath : std::nullopt,
        .burnInSubtitleStreamIndex = streamIndexOf(selectedSubtitle),
        .hwAccelerator = hwAccelerator,
        .isCompatibilityFallback = true,
    };
}

// The protocol changes the outcome for HEVC: it is copied for AirPlay and DLNA but transcoded for
// Google Cast.
bool StreamingModeDecider::isVideoCompatible(const std::optional<std::string>& codec,
                                             CastProtocolType protocol) {
    if (!codec) {
        return false;
    }
    switch (protocol) {
        case CastProtocolType::googleCast:
            return isOneOf(*codec, {"h264"});
        case CastProtocolType::airPlay:
        case CastProtocolType::dlna:
            return isOneOf(*codec, {"h264", "hevc", "h265"});
    }
    return false;
}

// An ac3 or eac3 track is copied for DLNA and converted for Google Cast and AirPlay.
bool StreamingModeDecider::isAudioCompatible(const std::optional<std::string>& codec,
                                             CastProtocolType protocol) {
    if (!codec) {
        return true;
    }
    switch (protocol) {
        case CastProtocolType::googleCast:
        case CastProtocolType::airPlay:
            return isOneOf(*codec, {"aac", "mp3", "mp2"});
        case CastProtocolType::dlna:
            return isOneOf(*codec, {"aac", "mp3", "mp2", "ac3", "eac3"});
    }
    return false;
}

// Returns a copy, so the result does not depend on the lifetime of the list.
std::optional<MediaTrack> StreamingModeDecider::findSelectedTrack(
    const std::vector<MediaTrack>& tracks, const std::optional<std::string>& id) {
    if (!id) {
        return std::nullopt;
    }
    const auto found = std::find_if(tracks.begin(), tracks.end(),
                                    [&id](const MediaTrack& track) { return track.id == *id; });
    if (found == tracks.end()) {
        return std::nullopt;
    }
    return *found;
}

}  // namespace pelora
