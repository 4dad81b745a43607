#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/cast_protocols/domain/cast_session_state.h"
#include "features/playlist/domain/playlist_state.h"

namespace pelora {

// The track the desktop's media controls show.
struct MprisTrack {
    std::string trackId;                 // an object path
    std::optional<std::int64_t> length;  // microseconds, when known
    std::string title;
    std::optional<std::string> url;  // the file's URI, while the entry is listed

    bool operator==(const MprisTrack&) const = default;
};

// The player's properties as the session, the playlist and the selected receiver make
// them, the position aside (clients read it; it is never announced).
struct MprisPlayerProperties {
    std::string playbackStatus;  // "Playing", "Paused" or "Stopped"
    std::optional<MprisTrack> track;
    double volume = 0.0;
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canPlay = false;
    bool canPause = false;
    bool canSeek = false;
    bool canControl = false;

    bool operator==(const MprisPlayerProperties&) const = default;
};

inline constexpr const char* kMprisNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

MprisPlayerProperties mprisPlayerProperties(const CastSessionState& session,
                                            const PlaylistState& playlist, bool receiverSelected);

// The object path that names a playlist entry: a fixed prefix and the id, every byte
// other than a letter or a digit written as "_" and two hex digits, so that distinct ids
// give distinct paths.
std::string mprisTrackId(std::string_view itemId);

// The names of the properties whose values differ, in the interface's order.
std::vector<const char*> changedMprisProperties(const MprisPlayerProperties& before,
                                                const MprisPlayerProperties& after);

// A position change that playing does not explain: the same entry, playing or paused
// before and after, and the position moved by more than `tolerance` either way (a tick
// adds one second; a receiver's report corrects by less).
bool isPositionJump(const CastSessionState& before, const CastSessionState& after,
                    std::chrono::microseconds tolerance);

// The value of one property (not "Position"), floating; null for an unknown name.
GVariant* mprisPropertyValue(const MprisPlayerProperties& properties, std::string_view name);

}  // namespace pelora
