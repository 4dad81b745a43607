/*
 * Builds all the track picker shows for one playlist item, found by its id. The item's tracks
 * become chips in their stored order, marked by comparing ids with the item's selection, and the
 * burn-in switch also depends on whether burn-in is supported.
 */
#include "ui/components/track_picker/track_picker_model.h"

#include <algorithm>

namespace pelora {

TrackPickerModel trackPickerModel(const PlaylistState& playlist, const std::string& itemId,
                                  const AsyncValue<bool>& burnInSupported,
                                  const AppLocalizations& texts) {
    const auto found = std::find_if(playlist.items.begin(), playlist.items.end(),
                                    [&](const MediaItem& item) { return item.id == itemId; });
    if (found == playlist.items.end()) {
        return {};
    }
    const MediaItem& item = *found;
    // hasValue is asked first, so value() is read only when there is one.
    const bool supported = burnInSupported.hasValue() && burnInSupported.value();

    TrackPickerModel model;
    model.present = true;
    model.heading = texts.languageAndSubtitles();
    model.itemTitle = item.title;
    model.closeText = texts.close();
    model.audioHeading = texts.audioLanguage();
    if (item.audioTracks.empty()) {
        model.noAudioText = texts.originalVideoLanguage();
    }
    for (const auto& track : item.audioTracks) {
        model.audio.push_back({.trackId = track.id,
                               .label = track.label,
                               .selected = item.selectedAudioTrackId == track.id});
    }
    model.subtitlesHeading = texts.subtitles();
    model.addFileLabel = texts.addSubtitleFile();
    // This chip is added for every item found, so the subtitle row is never empty; it is the
    // selected one exactly when no subtitle track is.
    model.subtitles.push_back({.trackId = std::nullopt,
                               .label = texts.none(),
                               .selected = !item.selectedSubtitleTrackId});
    for (const auto& track : item.subtitleTracks) {
        model.subtitles.push_back({.trackId = track.id,
                                   .label = track.label,
                                   .selected = item.selectedSubtitleTrackId == track.id});
    }
    model.burnInTitle = texts.burnInSubtitlesTitle();
    model.burnInSubtitle =
        supported ? texts.burnInSubtitlesSubtitle() : texts.burnInSubtitlesUnavailable();
    // On and enabled are judged apart: an item with burn-in stored as on but no subtitle selected
    // shows the switch on and greyed out. Without support it is both off and greyed out.
    model.burnInOn = supported && item.burnInSubtitles;
    model.burnInEnabled = supported && item.selectedSubtitleTrackId.has_value();
    return model;
}

}  // namespace pelora
