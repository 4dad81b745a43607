#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace pelora {

// What a controller is asked to load.
struct CastMediaRequest {
    std::string mediaId{};  // copied into CastSessionState::activeMediaId
    std::string url{};      // absolute URL on the local media server
    std::string title{};    // shown by the receiver; copied into activeMediaTitle
    std::string contentType{};
    std::optional<std::string> subtitleUrl{};  // a WebVTT side subtitle
    std::optional<std::string> subtitleLabel{};
    std::chrono::microseconds startPosition{0};
    std::optional<std::string> captionUrl{};  // the side subtitle as SubRip, for DLNA

    bool operator==(const CastMediaRequest&) const = default;
};

}  // namespace pelora
