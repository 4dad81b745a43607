#include "features/cast_protocols/application/playback_control_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora {
namespace {

using std::chrono::microseconds;
using Status = CastPlaybackStatus;

PlaylistState playlistOf(int entries) {
    PlaylistState playlist;
    for (int i = 0; i < entries; ++i) {
        MediaItem item;
        item.id = "id-" + std::to_string(i);
        playlist.items.push_back(item);
    }
    return playlist;
}

CastSessionState sessionWith(Status status, microseconds duration = microseconds(0)) {
    CastSessionState session;
    session.status = status;
    session.duration = duration;
    return session;
}

TEST(PlaybackControlRulesTest, ShownAndEnabledFollowThePlaylistTheReceiverAndTheStatus) {
    struct Case {
        std::string name;
        CastSessionState session;
        int entries;
        bool receiver;
        PlaybackControlRules expected;
    };
    const std::vector<Case> cases{
        {"empty playlist, idle: nothing shown",
         sessionWith(Status::idle),
         0,
         true,
         {.volumeEnabled = true}},
        {"empty playlist while a cast plays: stop and volume only",
         sessionWith(Status::playing, microseconds(60'000'000)),
         0,
         true,
         {.active = true,
          .controlsShown = true,
          .playPauseShowsPause = true,
          .stopEnabled = true,
          .positionShown = true,
          .positionEnabled = true,
          .volumeShown = true,
          .volumeEnabled = true}},
        {"one entry: no previous or next",
         sessionWith(Status::idle),
         1,
         true,
         {.canControl = true,
          .controlsShown = true,
          .previousEnabled = true,
          .playPauseEnabled = true,
          .nextEnabled = true,
          .volumeEnabled = true}},
        {"two entries without a receiver: shown, disabled",
         sessionWith(Status::idle),
         2,
         false,
         {.controlsShown = true, .previousShown = true, .nextShown = true}},
        {"paused with an unknown duration: the position cannot move",
         sessionWith(Status::paused),
         2,
         true,
         {.canControl = true,
          .active = true,
          .controlsShown = true,
          .previousShown = true,
          .previousEnabled = true,
          .playPauseEnabled = true,
          .stopEnabled = true,
          .nextShown = true,
          .nextEnabled = true,
          .positionShown = true,
          .volumeShown = true,
          .volumeEnabled = true}},
        {"finished is no cast: no stop, no position",
         sessionWith(Status::finished, microseconds(60'000'000)),
         1,
         true,
         {.canControl = true,
          .controlsShown = true,
          .previousEnabled = true,
          .playPauseEnabled = true,
          .nextEnabled = true,
          .positionEnabled = true,
          .volumeEnabled = true}},
        {"a duration under one millisecond counts as unknown",
         sessionWith(Status::buffering, microseconds(999)),
         1,
         true,
         {.canControl = true,
          .active = true,
          .controlsShown = true,
          .previousEnabled = true,
          .playPauseEnabled = true,
          .stopEnabled = true,
          .nextEnabled = true,
          .positionShown = true,
          .volumeShown = true,
          .volumeEnabled = true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(playbackControlRules(c.session, playlistOf(c.entries), c.receiver), c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace pelora
