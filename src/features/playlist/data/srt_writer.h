#pragma once

#include <string>
#include <string_view>

namespace pelora {

// Writes WebVTT cues as SubRip, the subtitle format DLNA televisions fetch: cues
// numbered from 1, "HH:MM:SS,mmm" times, cue settings, identifiers and NOTE, STYLE and
// REGION blocks dropped, the text lines kept as they are.
class SrtWriter {
  public:
    SrtWriter() = delete;

    static std::string fromWebVtt(std::string_view webVtt);
};

}  // namespace pelora
