#pragma once

#include <string_view>

namespace pelora {

// The status of a casting session. The order is the index the screens switch on.
enum class CastPlaybackStatus { idle, connecting, buffering, playing, paused, finished, error };

// The member name, for log lines.
std::string_view toString(CastPlaybackStatus status);

// connecting, buffering, playing and paused: a cast is under way.
constexpr bool isActive(CastPlaybackStatus status) {
    return status == CastPlaybackStatus::connecting || status == CastPlaybackStatus::buffering ||
           status == CastPlaybackStatus::playing || status == CastPlaybackStatus::paused;
}

}  // namespace pelora
