/*
 * Gives the playlist item its partial update and its JSON form. copyWith leaves the original alone
 * and returns a changed copy. toJson and fromJson must agree on the key names, since a playlist
 * saved through the one is read back through the other; tracks are handed on to MediaTrack's own
 * JSON methods. An exception thrown while reading one item reaches the repository's load, which
 * then gives up the whole playlist and not just that item.
 */
#include "features/playlist/domain/media_item.h"

#include <limits>

#include "core/async/errors.h"
#include "features/playlist/domain/strict_json_fields.h"

namespace pelora {
namespace {

template <typename T>
void replaceIfGiven(T& field, const std::optional<T>& change) {
    if (change) {
        field = *change;
    }
}

// For fields that are optional themselves. The overload above cannot take them, as its T would be
// deduced as two different types. An empty change means "leave as it is", so this cannot make a
// field empty.
template <typename T>
void replaceIfGiven(std::optional<T>& field, const std::optional<T>& change) {
    if (change) {
        field = change;
    }
}

// An absent value is written as null, so its key stays in the saved object.
template <typename T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Starting from array() makes an empty list "[]"; a default-made JSON value would stay null.
nlohmann::ordered_json tracksToJson(const std::vector<MediaTrack>& tracks) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const MediaTrack& track : tracks) {
        array.push_back(track.toJson());
    }
    return array;
}

// When optionalArray gives no array, the result is an empty list.
std::vector<MediaTrack> tracksFromJson(const nlohmann::json& item, std::string_view key) {
    std::vector<MediaTrack> tracks;
    if (const nlohmann::json* array = strict_json::optionalArray(item, key)) {
        tracks.reserve(array->size());
        for (const nlohmann::json& element : *array) {
            tracks.push_back(MediaTrack::fromJson(element));
        }
    }
    return tracks;
}

std::optional<std::chrono::microseconds> durationFromMilliseconds(
    std::optional<std::int64_t> milliseconds) {
    if (!milliseconds) {
        return std::nullopt;
    }
    // The conversion below multiplies by 1000, so beyond 9223372036854775 milliseconds either way
    // it would overflow a signed 64-bit count.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
    if (*milliseconds > limit || *milliseconds < -limit) {
        throw FormatError("\"durationMs\" is out of range");
    }
    return std::chrono::milliseconds(*milliseconds);
}

}  // namespace

MediaItem MediaItem::copyWith(const MediaItemChanges& changes) const {
    MediaItem next = *this;
    replaceIfGiven(next.duration, changes.duration);
    replaceIfGiven(next.width, changes.width);
    replaceIfGiven(next.height, changes.height);
    replaceIfGiven(next.videoCodec, changes.videoCodec);
    replaceIfGiven(next.audioCodec, changes.audioCodec);
    replaceIfGiven(next.streamingMode, changes.streamingMode);
    replaceIfGiven(next.audioTracks, changes.audioTracks);
    replaceIfGiven(next.subtitleTracks, changes.subtitleTracks);
    replaceIfGiven(next.selectedAudioTrackId, changes.selectedAudioTrackId);
    replaceIfGiven(next.selectedSubtitleTrackId, changes.selectedSubtitleTrackId);
    replaceIfGiven(next.burnInSubtitles, changes.burnInSubtitles);
    // Comes last so that the flag wins over an id given in the same changes. It is needed because
    // an empty id means no change, not no subtitles.
    if (changes.clearSelectedSubtitleTrack) {
        next.selectedSubtitleTrackId.reset();
    }
    return next;
}

nlohmann::ordered_json MediaItem::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    json["filePath"] = filePath;
    json["title"] = title;
    json["fileSizeBytes"] = fileSizeBytes;
    // Whole milliseconds only: 1234567 microseconds are written as 1234 and read back as 1234000.
    json["durationMs"] =
        duration ? nlohmann::ordered_json(
                       std::chrono::duration_cast<std::chrono::milliseconds>(*duration).count())
                 : nlohmann::ordered_json(nullptr);
    json["width"] = orNull(width);
    json["height"] = orNull(height);
    json["videoCodec"] = orNull(videoCodec);
    json["audioCodec"] = orNull(audioCodec);
    json["streamingMode"] = toString(streamingMode);
    json["audioTracks"] = tracksToJson(audioTracks);
    json["subtitleTracks"] = tracksToJson(subtitleTracks);
    json["selectedAudioTrackId"] = orNull(selectedAudioTrackId);
    json["selectedSubtitleTrackId"] = orNull(selectedSubtitleTrackId);
    json["burnInSubtitles"] = burnInSubtitles;
    return json;
}

MediaItem MediaItem::fromJson(const nlohmann::json& json) {
    using namespace strict_json;
    requireObject(json, "a playlist item");
    MediaItem item;
    item.id = requiredString(json, "id");
    item.filePath = requiredString(json, "filePath");
    item.title = requiredString(json, "title");
    // Without a value the size falls back to 0, and burnInSubtitles below to false.
    item.fileSizeBytes = optionalInt64(json, "fileSizeBytes").value_or(0);
    item.duration = durationFromMilliseconds(optionalInt64(json, "durationMs"));
    item.width = optionalInt(json, "width");
    item.height = optionalInt(json, "height");
    item.videoCodec = optionalString(json, "videoCodec");
    item.audioCodec = optionalString(json, "audioCodec");
    item.streamingMode = streamingModeFromName(optionalString(json, "streamingMode"));
    item.audioTracks = tracksFromJson(json, "audioTracks");
    item.subtitleTracks = tracksFromJson(json, "subtitleTracks");
    item.selectedAudioTrackId = optionalString(json, "selectedAudioTrackId");
    item.selectedSubtitleTrackId = optionalString(json, "selectedSubtitleTrackId");
    item.burnInSubtitles = optionalBool(json, "burnInSubtitles").value_or(false);
    return item;
}

}  // namespace pelora
