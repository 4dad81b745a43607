#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/task.h"

namespace pelora {

// Turns the content of a subtitle side file (SubRip, ASS/SSA or WebVTT) into WebVTT.
// The conversion is shallow: cue timings are fixed up, the header is added, and for
// ASS/SSA the dialogue lines are extracted with their override blocks stripped.
// Styling, positioning and cue settings are not produced. Conversion never fails on
// content and runs in time linear in the size of the text.
class SubtitleConverter {
  public:
    SubtitleConverter() = delete;

    // A side file can be any file with the right extension; larger files are refused.
    static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

    // Reads the file (UTF-8, or ISO-8859-1 when it is not valid UTF-8; a leading
    // byte-order mark is dropped) and converts it by its extension: ".srt" as SubRip,
    // ".ass" and ".ssa" as ASS, anything else as WebVTT. A file that cannot be read or
    // is larger than kMaxFileBytes raises FileError.
    static Task<std::string> fileToWebVtt(std::string path);

    static std::string srtToWebVtt(std::string_view text);
    static std::string assToWebVtt(std::string_view text);

  private:
    // "h:mm:ss.cc" (any number of hour digits, one or two fraction digits) to
    // "hh:mm:ss.mmm"; absent when the text is not such a time.
    static std::optional<std::string> _convertAssTime(std::string_view text);
    // The text without leading white space, behind a "WEBVTT" header unless it has one.
    static std::string _ensureWebVttHeader(std::string_view text);
};

}  // namespace pelora
