/*
 * Describes subtitle files as playlist tracks and finds those lying beside a video. One list of
 * extensions serves both the extension test and the search, so a new entry extends both. The
 * search builds one candidate path per extension and passes each regular file it finds through
 * subtitleFileTrack.
 */
#include "features/playlist/application/subtitle_side_files.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/storage/file_tree.h"
#include "core/utils/glib_string.h"
#include "features/playlist/application/media_file_names.h"

namespace pelora {
namespace {

constexpr std::array<std::string_view, 4> kSubtitleExtensions = {"srt", "vtt", "ass", "ssa"};

}  // namespace

bool isSubtitleFileExtension(const std::string& lowerCaseExtension) {
    return std::find(kSubtitleExtensions.begin(), kSubtitleExtensions.end(), lowerCaseExtension) !=
           kSubtitleExtensions.end();
}

MediaTrack subtitleFileTrack(const std::string& path, const std::string& extension,
                             bool isDefault) {
    return MediaTrack{.id = takeGlibString(g_uuid_string_random()),
                      .type = MediaTrackType::subtitle,
                      .label = fileNameOf(path),
                      .codec = extension,
                      .externalFilePath = path,
                      .isDefault = isDefault};
}

std::vector<MediaTrack> findSidecarSubtitles(const std::string& videoPath) {
    // For "/a/film.mkv" the candidates start with "/a/film."; a path with no slash leaves the
    // directory empty, so the lookup is relative to the working directory.
    const auto slash = videoPath.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string() : videoPath.substr(0, slash + 1);
    const std::string base = withoutExtension(fileNameOf(videoPath));
    std::vector<MediaTrack> tracks;
    for (const auto extension : kSubtitleExtensions) {
        const std::string candidate = directory + base + "." + std::string(extension);
        if (isRegularFile(candidate)) {
            // tracks is still empty for the first file found only, so with film.vtt and film.ass
            // present film.vtt is the default.
            tracks.push_back(subtitleFileTrack(candidate, std::string(extension), tracks.empty()));
        }
    }
    return tracks;
}

}  // namespace pelora
