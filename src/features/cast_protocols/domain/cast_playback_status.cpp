/*
 * Maps each playback status to the text of its member name.
 */
#include "features/cast_protocols/domain/cast_playback_status.h"

namespace pelora {

std::string_view toString(CastPlaybackStatus status) {
    switch (status) {
        case CastPlaybackStatus::idle:
            return "idle";
        case CastPlaybackStatus::connecting:
            return "connecting";
        case CastPlaybackStatus::buffering:
            return "buffering";
        case CastPlaybackStatus::playing:
            return "playing";
        case CastPlaybackStatus::paused:
            return "paused";
        case CastPlaybackStatus::finished:
            return "finished";
        case CastPlaybackStatus::error:
            return "error";
    }
    // Reached only by a value outside the enum, such as one cast from an integer; with no default
    // case, the compiler can warn about a member left out above.
    return "idle";
}

}  // namespace pelora
