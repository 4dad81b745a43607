#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/playlist/domain/media_track.h"
#include "features/streaming_engine/domain/probe_result.h"

namespace pelora {

// Reads the JSON report of "ffprobe -show_format -show_streams" and labels the audio and
// subtitle tracks in French, keeping labels unique within each list.
class FfprobeParser {
  public:
    // Raises FormatError when the text is not JSON, its top level or a stream entry is
    // not an object, "format" is not an object or "streams" not an array. Missing or
    // unusable members give absent fields.
    static ProbeResult parse(std::string_view json);

  private:
    // The title when not empty, else the language's name, else defaultLabel; " (5.1)"
    // appended for six channels.
    static std::string buildTrackLabel(const std::string& defaultLabel,
                                       const std::optional<std::string>& language,
                                       const std::optional<std::string>& title,
                                       std::optional<int> channels);
    // Numbers repeated labels " #1", " #2", ... in order; unique labels stay as they are.
    static std::vector<MediaTrack> disambiguateLabels(std::vector<MediaTrack> tracks);
};

}  // namespace pelora
