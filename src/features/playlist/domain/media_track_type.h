#pragma once

#include <optional>
#include <string_view>

namespace pelora {

enum class MediaTrackType { audio, subtitle };

// The member name: "audio" or "subtitle".
std::string_view toString(MediaTrackType type);
// The member of that exact name; subtitle when the name is absent or names none.
MediaTrackType mediaTrackTypeFromName(std::optional<std::string_view> name);

}  // namespace pelora
