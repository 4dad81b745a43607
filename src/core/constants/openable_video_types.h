#pragma once

#include <array>
#include <string_view>

namespace pelora {

// The video types the program tells the desktop it opens, in the order it lists them.
inline constexpr std::array<std::string_view, 12> kOpenableVideoMimeTypes{
    "video/mp4",       "video/x-m4v", "video/x-matroska", "video/x-msvideo",
    "video/quicktime", "video/webm",  "video/mp2t",       "video/x-ms-wmv",
    "video/x-flv",     "video/mpeg",  "video/3gpp",       "video/ogg",
};

}  // namespace pelora
