/*
 * Runs a table of paths through MimeTypes::fromPath and compares the type found from the
 * extension, ignoring case, with application/octet-stream as the answer when there is no known
 * extension.
 */
#include "core/constants/mime_types.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

TEST(MimeTypes, MapsTheExtensionOfTheLastComponentCaseInsensitively) {
    // The last rows hold the edges: a name whose only dot comes first, as in .ts, has no
    // extension, a dot in a directory name, as in /dir.mp4/file, does not count, and a bare
    // trailing dot or an empty path gets the fallback type.
    const std::pair<const char*, const char*> cases[] = {
        {"/films/Movie.MKV", "video/x-matroska"},
        {"clip.tar.mp4", "video/mp4"},
        {"a.m4v", "video/mp4"},
        {"a.avi", "video/x-msvideo"},
        {"a.mov", "video/quicktime"},
        {"a.webm", "video/webm"},
        {"a.ts", "video/mp2t"},
        {"a.M2TS", "video/mp2t"},
        {"a.wmv", "video/x-ms-wmv"},
        {"a.flv", "video/x-flv"},
        {"a.mpg", "video/mpeg"},
        {"a.mpeg", "video/mpeg"},
        {"a.3gp", "video/3gpp"},
        {"a.ogv", "video/ogg"},
        {"/tmp/s/index.m3u8", "application/vnd.apple.mpegurl"},
        {"x.vtt", "text/vtt; charset=utf-8"},
        {"x.srt", "application/x-subrip; charset=utf-8"},
        {"x.ass", "text/plain; charset=utf-8"},
        {"x.SSA", "text/plain; charset=utf-8"},
        {"README", "application/octet-stream"},
        {".ts", "application/octet-stream"},
        {"/dir/.ts", "application/octet-stream"},
        {"/dir.mp4/file", "application/octet-stream"},
        {"archive.zip", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) {
        EXPECT_EQ(MimeTypes::fromPath(path), mime) << path;
    }
}

}  // namespace
}  // namespace pelora
