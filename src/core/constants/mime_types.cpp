/*
 * Maps a path to a Content-Type by comparing its extension with a fixed table, falling back to
 * kDefault.
 */
#include "core/constants/mime_types.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/utils/file_extension.h"

namespace pelora {
namespace {

// Keys need the leading dot and lower case, as they are compared exactly. The size must match the
// rows: a larger one would add empty rows, and an empty extension would then get an empty type
// instead of kDefault.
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

}  // namespace

std::string MimeTypes::fromPath(std::string_view path) {
    const std::string ext = lowerCaseExtension(path);
    for (const auto& [extension, mime] : kTable) {
        if (extension == ext) {
            return std::string(mime);
        }
    }
    return std::string(kDefault);
}

}  // namespace pelora
