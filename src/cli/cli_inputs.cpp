#include "cli/cli_inputs.h"

#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>

#include "cli/cli_exit_status.h"
#include "cli/cli_messages.h"
#include "core/constants/mime_types.h"
#include "features/playlist/application/playlist_notifier.h"
#include "features/preferences/application/preferences_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "features/streaming_engine/domain/streaming_mode_decider.h"
#include "l10n/cast_error_messages.h"
#include "l10n/l10n_providers.h"

namespace pelora::cli {
namespace {

std::string titleOf(const std::string& path) {
    gchar* base = g_path_get_basename(path.c_str());
    std::string name(base);
    g_free(base);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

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

std::string absolutePath(const std::string& path) {
    gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
    std::string result(absolute);
    g_free(absolute);
    return result;
}

std::optional<int> checkVideoFile(Registry& registry, const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        printError(castErrorText(*userCatalogue(registry), CastErrorCode::fileNotFound, path));
        return exitStatusFor(CastErrorCode::fileNotFound);
    }
    if (!S_ISREG(st.st_mode) || !MimeTypes::fromPath(path).starts_with("video/")) {
        printError(fmt::format("\"{}\" is not a video file", path));
        return toInt(ExitStatus::notAVideo);
    }
    return std::nullopt;
}

Task<ProbedFile> probeVideoFile(Registry& registry, std::string path) {
    const std::string absolute = absolutePath(path);
    struct stat st {};
    stat(absolute.c_str(), &st);
    MediaItem item{.filePath = absolute,
                   .title = titleOf(absolute),
                   .fileSizeBytes = static_cast<std::int64_t>(st.st_size)};
    std::vector<MediaTrack> sideFiles = PlaylistNotifier::_findSidecarSubtitles(absolute);
    if (!sideFiles.empty()) {
        item = item.copyWith(
            {.subtitleTracks = sideFiles, .selectedSubtitleTrackId = sideFiles.front().id});
    }

    auto pipeline = registry.read(hlsPipelineManagerProvider);
    const std::optional<ProbeResult> probe = co_await pipeline->probeFile(absolute);
    if (!probe) {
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
    item = item.copyWith({.streamingMode = StreamingModeDecider::decide(item).mode});
    co_return ProbedFile{.item = item};
}

}  // namespace pelora::cli
