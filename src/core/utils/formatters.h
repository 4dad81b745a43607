#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelora {

// The texts every screen shows for durations, sizes, resolutions and video titles.
class Formatters {
  public:
    Formatters() = delete;

    // "mm:ss" below one hour, "hh:mm:ss" from one hour on (hours keep all their digits);
    // fractions of a second are dropped. Absent or negative: "--:--".
    static std::string duration(std::optional<std::chrono::microseconds> d);

    // Binary units with French symbols: "512 o", "2 Ko", "1.5 Mo", "1.25 Go". Negative: "--".
    static std::string fileSize(std::int64_t bytes);

    // "4K", "1080p", "720p", or "width×height"; "—" when a side is absent or not positive.
    static std::string resolution(std::optional<int> width, std::optional<int> height);

    // A file name made readable: runs of dots and underscores and of white space become
    // one space, the ends are trimmed. A title that would come out empty is kept as is.
    static std::string cleanVideoTitle(std::string_view title);
};

}  // namespace pelora
