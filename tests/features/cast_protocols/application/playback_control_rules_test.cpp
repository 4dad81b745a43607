/*
 * Checks a table of session, playlist size and receiver combinations against the control flags
 * that playbackControlRules returns for them. Each case builds its session and playlist with small
 * helpers, and setFlags turns the resulting struct into one string of flag names. Comparing that
 * string covers all the listed flags at once, so a flag set unexpectedly fails a case just as a
 * missing one does.
 */
#include "features/cast_protocols/application/playback_control_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pelora {
namespace {

using std::chrono::microseconds;
using Status = CastPlaybackStatus;

// Entries differ only in their id, so the number of entries is what varies between cases; 0 gives
// an empty playlist.
PlaylistState playlistOf(int entries) {
    PlaylistState playlist;
    for (int i = 0; i < entries; ++i) {
        MediaItem item;
        item.id = "id-" + std::to_string(i);
        playlist.items.push_back(item);
    }
    return playlist;
}

// The default duration of zero is how a case expresses an unknown length.
CastSessionState sessionWith(Status status, microseconds duration = microseconds(0)) {
    CastSessionState session;
    session.status = status;
    session.duration = duration;
    return session;
}

// The names of the flags that are set, in declaration order.
std::string setFlags(const PlaybackControlRules& rules) {
    // The labels are the words of the expected strings below, and their order here fixes the order
    // there. A new flag in the rules goes unchecked until it has a row.
    const std::pair<const char*, bool> flags[] = {
        {"canControl", rules.canControl},         {"active", rules.active},
        {"shown", rules.controlsShown},           {"previousShown", rules.previousShown},
        {"previous", rules.previousEnabled},      {"playPause", rules.playPauseEnabled},
        {"pauseIcon", rules.playPauseShowsPause}, {"stop", rules.stopEnabled},
        {"nextShown", rules.nextShown},           {"next", rules.nextEnabled},
        {"positionShown", rules.positionShown},   {"position", rules.positionEnabled},
        {"volumeShown", rules.volumeShown},       {"volume", rules.volumeEnabled},
    };
    std::string names;
    for (const auto& [name, set] : flags) {
        if (set) {
            // The space goes before each name but the first, so no stray blank upsets the exact
            // comparison.
            names += names.empty() ? name : std::string(" ") + name;
        }
    }
    return names;
}

TEST(PlaybackControlRulesTest, ShownAndEnabledFollowThePlaylistTheReceiverAndTheStatus) {
    const microseconds minute(60'000'000);
    struct Case {
        const char* name;
        CastSessionState session;
        int entries;
        bool receiver;
        const char* expected;
    };
    // Shown and enabled are independent: finished with one minute gives position without
    // positionShown, while buffering with 999 microseconds gives positionShown without position.
    const std::vector<Case> cases{
        {"empty playlist, idle: nothing shown", sessionWith(Status::idle), 0, true, "volume"},
        {"empty playlist while a cast plays: stop and volume, no play/pause",
         sessionWith(Status::playing, minute), 0, true,
         "active shown pauseIcon stop positionShown position volumeShown volume"},
        {"one entry: no previous or next", sessionWith(Status::idle), 1, true,
         "canControl shown previous playPause next volume"},
        {"two entries without a receiver: shown, disabled", sessionWith(Status::idle), 2, false,
         "shown previousShown nextShown"},
        {"paused with an unknown duration: the position cannot move", sessionWith(Status::paused),
         2, true,
         "canControl active shown previousShown previous playPause stop nextShown next "
         "positionShown volumeShown volume"},
        {"finished is no cast: no stop, no position shown", sessionWith(Status::finished, minute),
         1, true, "canControl shown previous playPause next position volume"},
        {"a duration under one millisecond counts as unknown",
         sessionWith(Status::buffering, microseconds(999)), 1, true,
         "canControl active shown previous playPause stop next positionShown volumeShown volume"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setFlags(playbackControlRules(c.session, playlistOf(c.entries), c.receiver)),
                  c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace pelora
