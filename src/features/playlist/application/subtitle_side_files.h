#pragma once

#include <string>
#include <vector>

#include "features/playlist/domain/media_track.h"

namespace pelora {

// The extensions of subtitle files the playlist takes, in the order side files are looked
// for: "srt", "vtt", "ass", "ssa".
bool isSubtitleFileExtension(const std::string& lowerCaseExtension);

// A subtitle track for the file at path, under a new random id, labelled by the file name.
MediaTrack subtitleFileTrack(const std::string& path, const std::string& extension, bool isDefault);

// The subtitle side files next to a video: base name + ".srt", ".vtt", ".ass", ".ssa", in
// that order; the first is the default.
std::vector<MediaTrack> findSidecarSubtitles(const std::string& videoPath);

}  // namespace pelora
