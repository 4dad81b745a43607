#pragma once

#include <optional>
#include <string_view>

namespace pelora {

// How a playlist entry reaches the receiver.
enum class StreamingMode { directPlay, remux, transcode, unknown };

// The member name: "directPlay", "remux", "transcode", "unknown".
std::string_view toString(StreamingMode mode);
// The label used in log lines: "Direct Play", "Remux", "Transcode", "Analyse…".
std::string_view streamingModeLabel(StreamingMode mode);
// The member of that exact name; unknown when the name is absent or names none.
StreamingMode streamingModeFromName(std::optional<std::string_view> name);

}  // namespace pelora
