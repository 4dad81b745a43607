/*
 * The result is absent without audio tracks, and also when the first track's codec is unknown.
 */
#include "features/streaming_engine/domain/probe_result.h"

namespace pelora {

std::optional<std::string> ProbeResult::primaryAudioCodec() const {
    if (audioTracks.empty()) {
        return std::nullopt;
    }
    return audioTracks.front().codec;
}

}  // namespace pelora
