#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "features/playlist/domain/media_track_type.h"

namespace pelora {

// An audio or subtitle track of a playlist entry: embedded in the file (it has a
// streamIndex) or a subtitle side file (it has an externalFilePath).
struct MediaTrack {
    std::string id{};  // unique within its item
    MediaTrackType type = MediaTrackType::audio;
    std::string label{};
    std::optional<std::string> language{};
    // Embedded tracks: the codec name. Side files: the lower-case extension ("srt").
    std::optional<std::string> codec{};
    std::optional<int> streamIndex{};
    std::optional<std::string> externalFilePath{};
    bool isDefault = false;

    // The 8 members of the stored track object, in order, absent values as null.
    nlohmann::ordered_json toJson() const;
    // Raises FormatError on a missing "id" or a member of the wrong JSON type.
    static MediaTrack fromJson(const nlohmann::json& json);

    bool operator==(const MediaTrack&) const = default;
};

}  // namespace pelora
