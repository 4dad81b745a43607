/*
 * Maps track types to their stored names and back, falling back to subtitle rather than raising an
 * error on an unknown name.
 */
#include "features/playlist/domain/media_track_type.h"

namespace pelora {

std::string_view toString(MediaTrackType type) {
    return type == MediaTrackType::audio ? "audio" : "subtitle";
}

MediaTrackType mediaTrackTypeFromName(std::optional<std::string_view> name) {
    return name && *name == "audio" ? MediaTrackType::audio : MediaTrackType::subtitle;
}

}  // namespace pelora
