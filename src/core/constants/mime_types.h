#pragma once

#include <string>
#include <string_view>

namespace pelora {

// The Content-Type of a served file, from its extension.
class MimeTypes {
  public:
    static constexpr std::string_view kDefault = "application/octet-stream";
    // An HLS playlist (".m3u8").
    static constexpr std::string_view kHls = "application/vnd.apple.mpegurl";
    // An MPEG transport stream: HLS segments, ".ts" files and the live stream.
    static constexpr std::string_view kMpegTs = "video/mp2t";
    static std::string fromPath(std::string_view path);
};

}  // namespace pelora
