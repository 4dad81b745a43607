#include "core/constants/mime_types.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/utils/ascii_case.h"

namespace pelora {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTable{{
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".mkv", "video/x-matroska"},
    {".avi", "video/x-msvideo"},
    {".mov", "video/quicktime"},
    {".webm", "video/webm"},
    {".ts", MimeTypes::kMpegTs},
    {".m2ts", MimeTypes::kMpegTs},
    {".wmv", "video/x-ms-wmv"},
    {".flv", "video/x-flv"},
    {".mpg", "video/mpeg"},
    {".mpeg", "video/mpeg"},
    {".3gp", "video/3gpp"},
    {".ogv", "video/ogg"},
    {".m3u8", MimeTypes::kHls},
    {".vtt", "text/vtt; charset=utf-8"},
    {".srt", "application/x-subrip; charset=utf-8"},
    {".ass", "text/plain; charset=utf-8"},
    {".ssa", "text/plain; charset=utf-8"},
}};

// From the last "." of the last path component; a leading dot alone is no extension.
std::string extensionOf(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return asciiLowerCase(name.substr(dot));
}

}  // namespace

std::string MimeTypes::fromPath(std::string_view path) {
    const std::string ext = extensionOf(path);
    for (const auto& [extension, mime] : kTable) {
        if (extension == ext) {
            return std::string(mime);
        }
    }
    return std::string(kDefault);
}

}  // namespace pelora
