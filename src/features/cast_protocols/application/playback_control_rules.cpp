/*
 * Derives the flags from three facts: whether the playlist has entries, whether a receiver is
 * selected and whether the session is active. The result depends on the arguments alone, so equal
 * inputs give equal rules.
 */
#include "features/cast_protocols/application/playback_control_rules.h"

namespace pelora {

PlaybackControlRules playbackControlRules(const CastSessionState& session,
                                          const PlaylistState& playlist, bool receiverSelected) {
    PlaybackControlRules rules;
    const bool hasEntries = !playlist.items.empty();
    const bool severalEntries = playlist.items.size() > 1;
    rules.canControl = hasEntries && receiverSelected;
    rules.active = isActive(session.status);
    rules.controlsShown = hasEntries || rules.active;
    rules.previousShown = severalEntries;
    // Enabled even with a single entry; previousShown is then false, so the two flags must be read
    // together.
    rules.previousEnabled = rules.canControl;
    rules.playPauseEnabled = rules.canControl;
    // A paused, connecting or buffering session therefore offers play.
    rules.playPauseShowsPause = session.status == CastPlaybackStatus::playing;
    rules.stopEnabled = rules.active;
    rules.nextShown = severalEntries;
    rules.nextEnabled = rules.canControl;
    rules.positionShown = rules.active;
    // Whole milliseconds, as the slider counts them.
    rules.positionEnabled = session.duration.count() / 1000 > 0;
    rules.volumeShown = rules.active;
    rules.volumeEnabled = receiverSelected;
    return rules;
}

}  // namespace pelora
