#pragma once

#include "features/cast_protocols/domain/cast_session_state.h"
#include "features/playlist/domain/playlist_state.h"

namespace pelora {

// Which playback controls exist and which of them may be used, for one set of session,
// playlist and receiver states. Every front-end that offers these controls (the control
// bar, the desktop's media controls) follows the same rules.
struct PlaybackControlRules {
    // The playlist has an entry and a receiver is selected.
    bool canControl = false;
    // A cast is under way (connecting, buffering, playing or paused).
    bool active = false;
    // Without entries and without a cast there is nothing to control at all.
    bool controlsShown = false;
    bool previousShown = false;
    bool previousEnabled = false;
    bool playPauseEnabled = false;
    // Play/pause offers pausing (rather than playing).
    bool playPauseShowsPause = false;
    bool stopEnabled = false;
    bool nextShown = false;
    bool nextEnabled = false;
    bool positionShown = false;
    // The duration is known.
    bool positionEnabled = false;
    // Mute and volume.
    bool volumeShown = false;
    bool volumeEnabled = false;

    bool operator==(const PlaybackControlRules&) const = default;
};

PlaybackControlRules playbackControlRules(const CastSessionState& session,
                                          const PlaylistState& playlist, bool receiverSelected);

}  // namespace pelora
