#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelora {

// Builds the DIDL-Lite description that a renderer receives with a media URL.
class DidlLiteBuilder {
  public:
    // One line of DIDL-Lite for a video item. isLive marks a converted stream that can
    // be seeked neither by byte nor by time; the protocolInfo tells the renderer so. A
    // SubRip captionUrl adds a second res and the caption element Samsung renderers read.
    static std::string buildVideoMetadata(
        std::string_view title, std::string_view url, std::string_view mimeType, bool isLive,
        const std::optional<std::string>& captionUrl = std::nullopt);

  private:
    // Replaces &, <, >, " and ' by their entities, in that order.
    static std::string _escapeXml(std::string_view text);
};

}  // namespace pelora
