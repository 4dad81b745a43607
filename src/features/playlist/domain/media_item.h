#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "features/playlist/domain/media_track.h"
#include "features/playlist/domain/streaming_mode.h"

namespace pelora {

// The fields a MediaItem::copyWith call replaces; an absent field keeps its value.
struct MediaItemChanges {
    std::optional<std::chrono::microseconds> duration{};
    std::optional<int> width{};
    std::optional<int> height{};
    std::optional<std::string> videoCodec{};
    std::optional<std::string> audioCodec{};
    std::optional<StreamingMode> streamingMode{};
    std::optional<std::vector<MediaTrack>> audioTracks{};
    std::optional<std::vector<MediaTrack>> subtitleTracks{};
    std::optional<std::string> selectedAudioTrackId{};
    std::optional<std::string> selectedSubtitleTrackId{};
    std::optional<bool> burnInSubtitles{};
    // Make selectedSubtitleTrackId absent, whatever is given for it.
    bool clearSelectedSubtitleTrack = false;
};

// One video file of the playlist, with what the probe found and the user's track choices.
struct MediaItem {
    std::string id{};        // random UUID; also the file's key on the media server
    std::string filePath{};  // absolute
    std::string title{};     // file name without extension, as first added
    std::int64_t fileSizeBytes = 0;
    std::optional<std::chrono::microseconds> duration{};
    std::optional<int> width{};
    std::optional<int> height{};
    std::optional<std::string> videoCodec{};
    std::optional<std::string> audioCodec{};  // of the primary audio stream
    StreamingMode streamingMode = StreamingMode::unknown;
    std::vector<MediaTrack> audioTracks{};
    std::vector<MediaTrack> subtitleTracks{};  // embedded tracks, then side files
    std::optional<std::string> selectedAudioTrackId{};
    std::optional<std::string> selectedSubtitleTrackId{};  // absent: no subtitles
    bool burnInSubtitles = false;

    // id, filePath, title and fileSizeBytes never change; a probe field or the selected
    // audio track, once set, cannot be made absent again.
    MediaItem copyWith(const MediaItemChanges& changes = {}) const;

    // The 15 members of the stored item object, in order, absent values as null; the
    // duration in whole milliseconds, truncated.
    nlohmann::ordered_json toJson() const;
    // Raises FormatError on a missing "id", "filePath" or "title", a member of the wrong
    // JSON type or a track that is not an object.
    static MediaItem fromJson(const nlohmann::json& json);

    bool operator==(const MediaItem&) const = default;
};

}  // namespace pelora
