#pragma once

#include <optional>
#include <string>

#include "core/async/task.h"
#include "core/registry/registry.h"
#include "features/playlist/domain/media_item.h"
#include "l10n/app_localizations.h"

namespace pelora::cli {

// The catalogue in the user's language: the one chosen in the window's settings (loaded
// before the command runs), else the system's.
std::shared_ptr<const AppLocalizations> userCatalogue(Registry& registry);

// The absolute form of a path typed on the command line.
std::string absolutePath(const std::string& path);

// Checks that the path names an existing regular file of a video type the playlist
// accepts. On failure prints the one-line message and yields the exit status.
std::optional<int> checkVideoFile(Registry& registry, const std::string& path);

// Probes the file and builds the entry the playlist would hold for it once probed
// (side-file subtitles included, default audio track chosen). When the file holds no
// video stream, prints the message and yields the exit status instead. Without FFmpeg
// the entry stays unprobed.
struct ProbedFile {
    std::optional<MediaItem> item{};
    std::optional<int> failure{};
};
Task<ProbedFile> probeVideoFile(Registry& registry, std::string path);

}  // namespace pelora::cli
