#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "features/playlist/domain/media_track.h"

namespace pelora {

// What ffprobe found in a media file.
struct ProbeResult {
    std::optional<std::chrono::microseconds> duration{};  // whole milliseconds
    std::optional<int> width{};                           // of the main video stream
    std::optional<int> height{};
    std::optional<std::string> videoCodec{};   // lower case
    std::vector<MediaTrack> audioTracks{};     // in file order
    std::vector<MediaTrack> subtitleTracks{};  // in file order

    // The codec of the first audio track; absent without audio tracks.
    std::optional<std::string> primaryAudioCodec() const;

    bool operator==(const ProbeResult&) const = default;
};

}  // namespace pelora
