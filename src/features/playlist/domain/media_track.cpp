/*
 * Converts a playlist track to its stored JSON object and back. Both directions spell the same
 * eight member names, so a name changed on one side only would make saved tracks lose that value
 * when read.
 */
#include "features/playlist/domain/media_track.h"

#include "features/playlist/domain/strict_json_fields.h"

namespace pelora {
namespace {

template <typename T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json MediaTrack::toJson() const {
    // An ordered object keeps the members in the order they are inserted here, where a plain
    // nlohmann::json object would sort them by key.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    json["type"] = toString(type);
    json["label"] = label;
    json["language"] = orNull(language);
    json["codec"] = orNull(codec);
    json["streamIndex"] = orNull(streamIndex);
    json["externalFilePath"] = orNull(externalFilePath);
    json["isDefault"] = isDefault;
    return json;
}

MediaTrack MediaTrack::fromJson(const nlohmann::json& json) {
    using namespace strict_json;
    requireObject(json, "a track");
    MediaTrack track;
    track.id = requiredString(json, "id");
    // Only the exact name "audio" gives an audio track; a missing or unknown type becomes a
    // subtitle.
    track.type = mediaTrackTypeFromName(optionalString(json, "type"));
    track.label = optionalString(json, "label").value_or("Piste");
    track.language = optionalString(json, "language");
    track.codec = optionalString(json, "codec");
    track.streamIndex = optionalInt(json, "streamIndex");
    track.externalFilePath = optionalString(json, "externalFilePath");
    track.isDefault = optionalBool(json, "isDefault").value_or(false);
    return track;
}

}  // namespace pelora
