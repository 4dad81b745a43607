/*
 * Checks the functions that turn playlist, session and track state into the texts and flags the
 * widgets show. They take plain values and return plain models, so no window or main loop is
 * needed. The builders below make the barest item and track, and each test sets only the fields
 * its rule depends on. Most rules are written as tables of cases, with the inputs first and the
 * expected results after them. Texts are compared in English, so a changed translation shows up
 * here too.
 */
#include "ui/components/playlist/playlist_panel_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "l10n/app_localizations_languages.h"
#include "ui/components/track_picker/track_picker_model.h"

namespace pelora {
namespace {

const AppLocalizations& english() {
    // Looked up once and kept for the whole run, so the returned reference stays valid.
    static const auto texts = lookupAppLocalizations("en");
    return *texts;
}

MediaTrack track(const std::string& id, MediaTrackType type) {
    return {.id = id, .type = type, .label = "Track " + id};
}

MediaItem item(const std::string& id) {
    // 1572864 bytes are 1.5 × 1024 × 1024, shown as "1.5 Mo". Duration, picture size and tracks
    // are left unset, as in an item not probed yet.
    return {.id = id, .filePath = "/videos/" + id + ".mkv", .title = id, .fileSizeBytes = 1572864};
}

TEST(PlaylistHeaderModelTest, WhatTheHeaderShowsFollowsTheCountAndTheBusyState) {
    // The count and the clear button appear from one item, autoplay from two, since a single video
    // has nothing to go on to. Being busy changes the label of the add button and hides nothing.
    struct Case {
        std::size_t count;
        bool busy;
        bool showCount;
        bool showAutoplay;
        bool showClear;
        const char* addLabel;
    };
    for (const Case c :
         {Case{0, false, false, false, false, "Add"}, Case{1, false, true, false, true, "Add"},
          Case{2, false, true, true, true, "Add"}, Case{2, true, true, true, true, "Importing…"}}) {
        const auto model = playlistHeaderModel(c.count, true, c.busy, english());
        SCOPED_TRACE(c.count);
        EXPECT_EQ(model.title, "My videos");
        EXPECT_EQ(model.showCount, c.showCount);
        // The text is filled in even when it is not shown: an empty list still gives "0".
        EXPECT_EQ(model.count, std::to_string(c.count));
        EXPECT_EQ(model.showAutoplay, c.showAutoplay);
        EXPECT_EQ(model.showClear, c.showClear);
        EXPECT_EQ(model.busy, c.busy);
        EXPECT_EQ(model.addLabel, c.addLabel);
    }
}

TEST(PlaylistRowModelTest, TheDetailsLineShowsOnlyWhatIsKnown) {
    auto probed = item("a");
    probed.duration = std::chrono::minutes(90);
    probed.width = 1920;
    probed.height = 1080;
    auto widthOnly = item("b");
    // A width without a height gives no resolution, because the label comes from the height: 1080
    // becomes "1080p". Unknown parts are left out together with their separator.
    widthOnly.width = 1920;
    EXPECT_EQ(itemDetailsLine(item("c")), "1.5 Mo");
    EXPECT_EQ(itemDetailsLine(widthOnly), "1.5 Mo");
    EXPECT_EQ(itemDetailsLine(probed), "01:30:00 • 1080p • 1.5 Mo");
}

TEST(PlaylistRowModelTest, TheTrackButtonShowsWhetherThereIsAChoiceAndWhetherSubtitlesAreOn) {
    auto one = item("one");
    one.audioTracks = {track("a1", MediaTrackType::audio)};
    auto two = one;
    // The copies get ids of their own, since an item is told from another by its id.
    two.id = "two";
    two.audioTracks.push_back(track("a2", MediaTrackType::audio));
    auto subtitled = item("subtitled");
    // One subtitle track is already a choice, as it can be on or off, while one audio track is
    // not. The look becomes `selected` only once a subtitle is chosen.
    subtitled.subtitleTracks = {track("s1", MediaTrackType::subtitle)};
    auto showing = subtitled;
    showing.id = "showing";
    showing.selectedSubtitleTrackId = "s1";

    PlaylistState state{.items = {one, two, subtitled, showing}, .isLoading = false};
    const auto rows = playlistRowModels(state, std::nullopt, english());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].tracks, TrackButtonLook::plain);
    EXPECT_EQ(rows[1].tracks, TrackButtonLook::choice);
    EXPECT_EQ(rows[2].tracks, TrackButtonLook::choice);
    EXPECT_EQ(rows[3].tracks, TrackButtonLook::selected);
    EXPECT_EQ(rows[0].tracksTooltip, "Audio & Subs");
    EXPECT_EQ(rows[0].removeTooltip, "Remove from list");
}

TEST(PlaylistRowModelTest, ARowIsPlayingOnlyWhileItsCastIsUnderWay) {
    auto film = item("Le_Film..2024");
    // The second item is the active one throughout, so its row keeps the active look whatever the
    // cast of the first does.
    PlaylistState state{.items = {film, item("b")}, .activeItemId = "b", .isLoading = false};
    struct Case {
        CastPlaybackStatus status;
        RowLook filmLook;
    };
    for (const Case c : {Case{CastPlaybackStatus::connecting, RowLook::playing},
                         Case{CastPlaybackStatus::paused, RowLook::playing},
                         Case{CastPlaybackStatus::finished, RowLook::normal},
                         Case{CastPlaybackStatus::idle, RowLook::normal}}) {
        // The session names the film in all four cases, so the status alone decides: playingItemId
        // gives the film while connecting or paused, and nothing once finished or idle.
        CastSessionState session{.status = c.status, .activeMediaId = film.id};
        const auto rows = playlistRowModels(state, playingItemId(session), english());
        EXPECT_EQ(rows[0].look, c.filmLook) << toString(c.status);
        // Underscores and dots in a title become spaces, and the two dots in a row give just one.
        EXPECT_EQ(rows[0].title, "Le Film 2024");
        EXPECT_EQ(rows[1].look, RowLook::active);
    }
}

TEST(PlaylistPanelModelTest, TheBodyFollowsTheRestoreAndTheItems) {
    // A default state still counts as loading, so the restore is shown as such and not as an empty
    // list. The two flags after the state are importing and dragging.
    const auto loading = playlistPanelLook(PlaylistState{}, false, false, english());
    const auto empty = playlistPanelLook(PlaylistState{.isLoading = false}, false, true, english());
    const auto list = playlistPanelLook(PlaylistState{.items = {item("a")}, .isLoading = false},
                                        true, false, english());
    EXPECT_EQ(loading.body, PlaylistBody::loading);
    EXPECT_EQ(empty.body, PlaylistBody::empty);
    EXPECT_TRUE(empty.dragging);
    EXPECT_EQ(list.body, PlaylistBody::list);
    EXPECT_TRUE(list.importing);
    EXPECT_EQ(list.importingText, "Preparing your video, please wait…");
}

TEST(PlaylistPanelModelTest, ADropAlwaysSaysWhatItAddedThePickerOnlyWhenItAddedSomething) {
    struct Case {
        int added;
        const char* dropped;
        // Empty when the picker should say nothing, which is the case for zero added files. From
        // one file on, both messages are the same.
        std::optional<std::string> picked;
    };
    for (const Case& c :
         {Case{0, "No supported video found in this drop.", std::nullopt},
          Case{1, "Video added to your list.", "Video added to your list."},
          Case{3, "3 videos added to your list.", "3 videos added to your list."}}) {
        EXPECT_EQ(dropResultMessage(c.added, english()), c.dropped);
        EXPECT_EQ(pickResultMessage(c.added, english()), c.picked);
    }
}

TEST(PlaylistPanelModelTest, ARowDroppedInAGapEndsWhereTheGapWas) {
    // Taking the row out moves the later rows up by one, so a gap after the row counts one less:
    // row 0 to gap 3 ends at 2. A gap before it needs no correction: row 2 to gap 0 ends at 0. The
    // gaps on either side of row 1 both leave it at 1.
    struct Case {
        int from;
        int gap;
        int to;
    };
    // Three rows: gaps 0 (before the first) to 3 (after the last).
    for (const Case c :
         {Case{0, 3, 2}, Case{2, 0, 0}, Case{1, 1, 1}, Case{1, 2, 1}, Case{0, 2, 1}}) {
        EXPECT_EQ(reorderTargetIndex(c.from, c.gap), c.to) << c.from << " to gap " << c.gap;
    }
}

TEST(PlaylistPanelModelTest, TheDialogOffersTheVideoExtensionsInAnyCase) {
    const auto patterns = videoFilePatterns();
    // The count is fixed on purpose: adding or removing an extension has to be matched here.
    EXPECT_EQ(patterns.size(), 14u);
    // GTK's file patterns tell upper from lower case, so each letter becomes a pair in brackets
    // while digits stay as they are: mp4 gives "*.[mM][pP]4".
    EXPECT_EQ(patterns.front(), "*.[mM][pP]4");
    EXPECT_NE(std::find(patterns.begin(), patterns.end(), "*.[mM]2[tT][sS]"), patterns.end());
    EXPECT_EQ(subtitleFilePatterns().back(), "*.[sS][sS][aA]");
}

TEST(TrackPickerModelTest, OneAudioTrackAndNoSubtitlesGiveOneSelectedChipAndNone) {
    auto film = item("film");
    film.audioTracks = {track("a1", MediaTrackType::audio)};
    film.selectedAudioTrackId = "a1";
    const auto model = trackPickerModel(PlaylistState{.items = {film}, .isLoading = false}, "film",
                                        AsyncValue<bool>::data(true), english());
    ASSERT_TRUE(model.present);
    EXPECT_EQ(model.itemTitle, "film");
    EXPECT_EQ(model.audio, (std::vector<TrackChip>{{"a1", "Track a1", true}}));
    EXPECT_EQ(model.noAudioText, std::nullopt);
    // The "None" chip has no track id and is selected because no subtitle is. It is there even
    // when the film has no subtitles at all.
    EXPECT_EQ(model.subtitles, (std::vector<TrackChip>{{std::nullopt, "None", true}}));

    const auto silent = trackPickerModel(PlaylistState{.items = {item("quiet")}}, "quiet",
                                         AsyncValue<bool>::data(true), english());
    // Without audio tracks, a text takes the place of the chips, so the section is not left blank.
    EXPECT_EQ(silent.noAudioText, "Original video language");
    EXPECT_TRUE(silent.audio.empty());
}

TEST(TrackPickerModelTest, BurnInIsOfferedOnlyWhenSupportedAndASubtitleIsOn) {
    // The switch can be used when burning in is supported and a subtitle is on. It shows as on
    // only if the item's stored flag is set as well: the second case is usable but off. The text
    // below it depends on the support alone.
    struct Case {
        AsyncValue<bool> supported;
        bool subtitleOn;
        bool storedFlag;
        bool on;
        bool enabled;
        bool supportedText;
    };
    // A failed check and one still pending count as not supported, so the last three cases expect
    // the same result even though the stored flag is set.
    const auto failed = AsyncValue<bool>::failure(std::make_exception_ptr(std::runtime_error("x")));
    const std::vector<Case> cases = {
        {AsyncValue<bool>::data(true), true, true, true, true, true},
        {AsyncValue<bool>::data(true), true, false, false, true, true},
        {AsyncValue<bool>::data(true), false, false, false, false, true},
        {AsyncValue<bool>::data(false), true, true, false, false, false},
        {AsyncValue<bool>::pending(), true, true, false, false, false},
        {failed, true, true, false, false, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        auto film = item("film");
        film.subtitleTracks = {track("s1", MediaTrackType::subtitle)};
        if (c.subtitleOn) {
            film.selectedSubtitleTrackId = "s1";
        }
        film.burnInSubtitles = c.storedFlag;
        const auto model =
            trackPickerModel(PlaylistState{.items = {film}}, "film", c.supported, english());
        SCOPED_TRACE(i);
        EXPECT_EQ(model.burnInOn, c.on);
        EXPECT_EQ(model.burnInEnabled, c.enabled);
        EXPECT_EQ(model.burnInSubtitle, c.supportedText ? english().burnInSubtitlesSubtitle()
                                                        : english().burnInSubtitlesUnavailable());
        // Index 0 is the "None" chip, so the film's own subtitle is at 1.
        EXPECT_EQ(model.subtitles[1].selected, c.subtitleOn);
    }
}

TEST(TrackPickerModelTest, ARemovedItemLeavesNothingToShow) {
    const auto model = trackPickerModel(PlaylistState{.items = {item("other")}}, "gone",
                                        AsyncValue<bool>::data(true), english());
    // Comparing with a default model covers every field at once, so nothing of another item can
    // slip into the picker.
    EXPECT_EQ(model, TrackPickerModel{});
}

}  // namespace
}  // namespace pelora
