/*
 * Checks how the cast session and the playlist become the properties that desktop media clients
 * see: the status name, the current track and the object paths made from entry ids. The states are
 * built by hand and passed straight in, so no bus or main loop takes part.
 */
#include "app/mpris/mpris_player_properties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pelora {
namespace {

using std::chrono::microseconds;
using Status = CastPlaybackStatus;

MediaItem entry(const std::string& id, const std::string& title, const std::string& path) {
    MediaItem item;
    item.id = id;
    item.title = title;
    item.filePath = path;
    // Differs from the 90 seconds the session reports below, so a length shows which source it
    // came from.
    item.duration = microseconds(42'000'000);
    return item;
}

PlaylistState twoEntries() {
    PlaylistState playlist;
    playlist.items = {entry("a-1", "Summer_holiday.2024", "/videos/été 2024.mp4"),
                      entry("b-2", "Second", "/videos/second.mkv")};
    // The second entry is active, so a session that names "a-1" shows which of the two wins.
    playlist.activeItemId = "b-2";
    return playlist;
}

TEST(MprisPlayerPropertiesTest, StatusMapsPlayingAndPausedAndStopsEverythingElse) {
    // MPRIS has just three status names, so five of the seven session states share "Stopped".
    const std::vector<std::pair<Status, std::string>> cases{
        {Status::idle, "Stopped"},      {Status::connecting, "Stopped"},
        {Status::buffering, "Stopped"}, {Status::playing, "Playing"},
        {Status::paused, "Paused"},     {Status::finished, "Stopped"},
        {Status::error, "Stopped"},
    };
    for (const auto& [status, name] : cases) {
        CastSessionState session;
        session.status = status;
        EXPECT_EQ(mprisPlayerProperties(session, twoEntries(), true).playbackStatus, name)
            << toString(status);
    }
}

TEST(MprisPlayerPropertiesTest, TheTrackIsTheCastEntryElseThePlaylistsActiveOne) {
    CastSessionState session;
    session.status = Status::playing;
    session.activeMediaId = "a-1";
    session.activeMediaTitle = "Summer_holiday.2024";
    session.duration = microseconds(90'000'000);
    auto cast = mprisPlayerProperties(session, twoEntries(), true).track;
    ASSERT_TRUE(cast);
    EXPECT_EQ(cast->trackId, mprisTrackId("a-1"));
    // The underscore and the dot of the stored title are shown as spaces.
    EXPECT_EQ(cast->title, "Summer holiday 2024");
    EXPECT_EQ(cast->length, 90'000'000);  // the receiver's duration beats the probe's
    // Each "é" is two bytes in UTF-8 and becomes %C3%A9; the space becomes %20.
    EXPECT_EQ(cast->url, "file:///videos/%C3%A9t%C3%A9%202024.mp4");

    // Not casting: the active entry with the probed duration.
    auto active = mprisPlayerProperties(CastSessionState{}, twoEntries(), true).track;
    ASSERT_TRUE(active);
    EXPECT_EQ(active->trackId, mprisTrackId("b-2"));
    EXPECT_EQ(active->length, 42'000'000);

    // The cast entry was removed from the playlist: the session still names it.
    session.activeMediaId = "gone";
    auto removed = mprisPlayerProperties(session, twoEntries(), true).track;
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->trackId, mprisTrackId("gone"));
    // The session knows the id but no file path, which only the playlist entry could give.
    EXPECT_FALSE(removed->url);

    EXPECT_FALSE(mprisPlayerProperties(CastSessionState{}, PlaylistState{}, true).track);
}

TEST(MprisPlayerPropertiesTest, TrackIdsAreObjectPathsAndDistinctIdsStayDistinct) {
    // Ids that a simpler mapping would merge: turning the hyphen into an underscore makes the
    // first two equal, and writing it as "_2d" without escaping the underscore too makes the first
    // equal the third.
    const std::vector<std::string> ids{"3f2a-9c", "3f2a_9c", "3f2a_2d9c", "", "é/.."};
    std::vector<std::string> paths;
    for (const auto& id : ids) {
        const std::string path = mprisTrackId(id);
        EXPECT_TRUE(g_variant_is_object_path(path.c_str())) << path;
        EXPECT_EQ(std::count(paths.begin(), paths.end(), path), 0) << path;
        paths.push_back(path);
    }
}

}  // namespace
}  // namespace pelora
