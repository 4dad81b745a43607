/*
 * Turns a path typed on the command line into either a playlist entry or an exit status.
 * checkVideoFile judges the path by file tests and the type its name suggests; probeVideoFile
 * makes it absolute, gathers side-file subtitles, asks the pipeline to probe it and merges the
 * findings into one item. Both print their own error message before handing back a status, so a
 * caller need not print another.
 */
#include "cli/cli_inputs.h"

#include <fmt/format.h>
#include <glib.h>

#include "cli/cli_exit_status.h"
#include "cli/cli_messages.h"
#include "core/constants/mime_types.h"
#include "core/storage/file_tree.h"
#include "core/utils/glib_string.h"
#include "features/playlist/application/subtitle_side_files.h"
#include "features/preferences/application/preferences_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "features/streaming_engine/domain/streaming_mode_decider.h"
#include "l10n/cast_error_messages.h"
#include "l10n/l10n_providers.h"

namespace pelora::cli {
namespace {

// Cuts at the last dot only: "/v/show.s01.mkv" gives "show.s01". A leading dot does not start an
// extension, so ".mkv" stays whole.
std::string titleOf(const std::string& path) {
    const std::string name = takeGlibString(g_path_get_basename(path.c_str()));
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The first track flagged as default wins, else the first in order; with no audio tracks the
// selection stays absent.
std::optional<std::string> defaultAudioTrackId(const std::vector<MediaTrack>& tracks) {
    for (const MediaTrack& track : tracks) {
        if (track.isDefault) {
            return track.id;
        }
    }
    if (!tracks.empty()) {
        return tracks.front().id;
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<const AppLocalizations> userCatalogue(Registry& registry) {
    return registry.read(catalogueHolderProvider)
        ->catalogueFor(registry.read(appLocaleProvider)->state());
}

// With no base directory given, GLib resolves a relative path against the current directory.
// Symbolic links are not followed.
std::string absolutePath(const std::string& path) {
    return takeGlibString(g_canonicalize_filename(path.c_str(), nullptr));
}

std::optional<int> checkVideoFile(Registry& registry, const std::string& path) {
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        printError(castErrorText(*userCatalogue(registry), CastErrorCode::fileNotFound, path));
        return exitStatusFor(CastErrorCode::fileNotFound);
    }
    // A directory passes the existence test above, so the file kind is tested separately.
    if (!isRegularFile(path) || !MimeTypes::fromPath(path).starts_with("video/")) {
        printError(fmt::format("\"{}\" is not a video file", path));
        return toInt(ExitStatus::notAVideo);
    }
    return std::nullopt;
}

Task<ProbedFile> probeVideoFile(Registry& registry, std::string path) {
    const std::string absolute = absolutePath(path);
    MediaItem item{.filePath = absolute,
                   .title = titleOf(absolute),
                   .fileSizeBytes = regularFileSize(absolute).value_or(0)};
    std::vector<MediaTrack> sideFiles = findSidecarSubtitles(absolute);
    // Done before the probe, so that the entry returned without FFmpeg also carries the side files
    // and a selected subtitle.
    if (!sideFiles.empty()) {
        item = item.copyWith(
            {.subtitleTracks = sideFiles, .selectedSubtitleTrackId = sideFiles.front().id});
    }

    auto pipeline = registry.read(hlsPipelineManagerProvider);
    const std::optional<ProbeResult> probe = co_await pipeline->probeFile(absolute);
    if (!probe) {
        // An absent probe result has two causes. With the backend available the file itself is at
        // fault; without it the entry is still returned, its duration, size in pixels and codecs
        // unset.
        if (co_await pipeline->backend()->isAvailable()) {
            printError(fmt::format("\"{}\" holds no video that FFmpeg can read", path));
            co_return ProbedFile{.failure = toInt(ExitStatus::notAVideo)};
        }
        item = item.copyWith({.streamingMode = StreamingModeDecider::decide(item).mode});
        co_return ProbedFile{.item = item};
    }
    if (!probe->videoCodec) {
        printError(fmt::format("\"{}\" holds no video stream", path));
        co_return ProbedFile{.failure = toInt(ExitStatus::notAVideo)};
    }
    // Embedded tracks come first: two of them and one side file are listed as 1, 2 and 3.
    std::vector<MediaTrack> subtitles = probe->subtitleTracks;
    subtitles.insert(subtitles.end(), sideFiles.begin(), sideFiles.end());
    item = item.copyWith({.duration = probe->duration,
                          .width = probe->width,
                          .height = probe->height,
                          .videoCodec = probe->videoCodec,
                          .audioCodec = probe->primaryAudioCodec(),
                          .audioTracks = probe->audioTracks,
                          .subtitleTracks = subtitles,
                          .selectedAudioTrackId = defaultAudioTrackId(probe->audioTracks)});
    // Decided again only after the merge, because the decision takes the item as input.
    item = item.copyWith({.streamingMode = StreamingModeDecider::decide(item).mode});
    co_return ProbedFile{.item = item};
}

}  // namespace pelora::cli
