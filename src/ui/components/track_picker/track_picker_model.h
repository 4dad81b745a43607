#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/registry/async_value.h"
#include "features/playlist/domain/playlist_state.h"
#include "l10n/app_localizations.h"

namespace pelora {

// One choice chip; the subtitle "None" chip has an absent track id.
struct TrackChip {
    std::optional<std::string> trackId;
    std::string label;
    bool selected = false;

    bool operator==(const TrackChip&) const = default;
};

// What the track picker shows for one playlist item. Without the item (it was removed)
// the sheet shows nothing: `present` is false and the rest stays empty.
struct TrackPickerModel {
    bool present = false;
    std::string heading;
    std::string itemTitle;  // as stored, not cleaned
    std::string closeText;
    std::string audioHeading;
    std::optional<std::string> noAudioText;  // instead of chips when there is no audio track
    std::vector<TrackChip> audio;
    std::string subtitlesHeading;
    std::string addFileLabel;
    std::vector<TrackChip> subtitles;  // "None" first
    std::string burnInTitle;
    std::string burnInSubtitle;
    bool burnInOn = false;
    bool burnInEnabled = false;

    bool operator==(const TrackPickerModel&) const = default;
};

// burnInSupported: still pending or failed counts as not supported.
TrackPickerModel trackPickerModel(const PlaylistState& playlist, const std::string& itemId,
                                  const AsyncValue<bool>& burnInSupported,
                                  const AppLocalizations& texts);

}  // namespace pelora
