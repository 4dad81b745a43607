#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "features/playlist/domain/streaming_mode.h"
#include "features/streaming_engine/domain/hw_accelerator.h"

namespace pelora {

// How a file reaches the receiver: served as is, repackaged, or re-encoded, and in the
// last two cases which streams are copied and which are converted.
struct StreamingPlan {
    StreamingMode mode = StreamingMode::directPlay;
    std::string reason{};  // French, for the log
    bool copyVideo = true;
    bool copyAudio = true;
    std::optional<int> audioStreamIndex{};  // absent: the first audio stream, if any
    std::optional<std::string> burnInSubtitlePath{};
    std::optional<int> burnInSubtitleStreamIndex{};
    HwAccelerator hwAccelerator = HwAccelerator::openH264;  // when video is not copied
    bool isCompatibilityFallback = false;
    // Where in the file the conversion begins (an input seek); absent: at its start.
    std::optional<std::chrono::microseconds> startPosition{};

    bool operator==(const StreamingPlan&) const = default;
};

// An MP4 file whose codecs were not probed yet, served as is.
inline const StreamingPlan kMp4DirectPlayPlan{.mode = StreamingMode::directPlay,
                                              .reason = "Conteneur MP4 (Direct Play)"};

// An MP4 file whose codecs the receiver plays, served as is.
inline const StreamingPlan kNativeDirectPlayPlan{
    .mode = StreamingMode::directPlay, .reason = "Conteneur et codecs nativement supportés"};

}  // namespace pelora
