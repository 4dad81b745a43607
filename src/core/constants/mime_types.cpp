#include "core/constants/mime_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace pelora {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTable{{
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".mkv", "video/x-matroska"},
    {".avi", "video/x-msvideo"},
    {".mov", "video/quicktime"},
    {".webm", "video/webm"},
    {".ts", "video/mp2t"},
    {".m2ts", "video/mp2t"},
    {".wmv", "video/x-ms-wmv"},
    {".flv", "video/x-flv"},
    {".mpg", "video/mpeg"},
    {".mpeg", "video/mpeg"},
    {".3gp", "video/3gpp"},
    {".ogv", "video/ogg"},
    {".m3u8", "application/vnd.apple.mpegurl"},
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
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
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
