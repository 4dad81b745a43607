/*
 * Checks the track picker sheet on a probed film: which chips and which switch it shows, and how a
 * choice reaches the item and comes back to the sheet. `openFilm` brings every test to the same
 * start, after which they act through the sheet's widgets or directly on `playlist`. A choice goes
 * into the playlist state and the sheet is redrawn from that state, so the tests wait on the state
 * or on `shown()` where a change takes more turns. What the backend should answer is set before
 * the film is added.
 */
#include "ui/components/track_picker/track_picker_sheet.h"

#include <gtest/gtest.h>

#include "ui/components/playlist/playlist_panel_fixture.h"

namespace pelora {
namespace {

// Builds on the playlist panel's fixture, so the sheet is opened as in use, by the tracks button
// of a row.
class TrackPickerSheetTest : public testing::PlaylistPanelTest {
  protected:
    // A film with two audio tracks and one embedded subtitle, its track picker open.
    TrackPickerSheet& openFilm() {
        const auto film = mediaFile("The.Film.mkv");
        // The answer is stored under the file's path and has to be there before `add`, which sets
        // off the probe.
        backend->probeResults[film] =
            ProbeResult{.duration = std::chrono::minutes(2),
                        .width = 1280,
                        .height = 720,
                        .videoCodec = "h264",
                        .audioTracks = {{.id = "a1",
                                         .type = MediaTrackType::audio,
                                         .label = "English",
                                         .codec = "aac",
                                         .streamIndex = 1,
                                         .isDefault = true},
                                        {.id = "a2",
                                         .type = MediaTrackType::audio,
                                         .label = "Français",
                                         .codec = "aac",
                                         .streamIndex = 2}},
                        .subtitleTracks = {{.id = "s1",
                                            .type = MediaTrackType::subtitle,
                                            .label = "Deutsch",
                                            .codec = "subrip",
                                            .streamIndex = 3}}};
        auto& panel = openPanel();
        add({film});
        filmId = playlist->state().items[0].id;
        // The item can be listed before its probe result is in, and the tracks button offers a
        // choice only once there are tracks.
        EXPECT_TRUE(
            testing::iterateUntil([&] { return !playlist->state().items[0].audioTracks.empty(); }));
        auto* tile = panel.tileFor(filmId);
        EXPECT_EQ(tile->shown()->tracks, TrackButtonLook::choice);
        tile->tracksButton().clicked();
        EXPECT_TRUE(home->bottomSheet().isOpen());
        // The picker is dereferenced here, so the click above must have opened the sheet.
        return *panel.trackPicker();
    }

    // Looks the item up again at every call, so a wait condition that uses it sees the current
    // state. `at` throws on an empty list, so it must not be called once the film is removed.
    const MediaItem& film() { return playlist->state().items.at(0); }

    // Empty until `openFilm` has added the film.
    std::string filmId;
};

TEST_F(TrackPickerSheetTest, ChipsChooseTheTracksAndTheSheetRedrawsWhileOpen) {
    auto& sheet = openFilm();
    // The two subtitle entries are "none" and `s1`. The burn-in line has one text when burn-in is
    // supported and another when it is not, so waiting for the first also waits until that is
    // settled.
    ASSERT_TRUE(testing::iterateUntil([&] {
        return sheet.shown()->subtitles.size() == 2 && !sheet.shown()->burnInSubtitle.empty() &&
               sheet.shown()->burnInSubtitle == textsOf(*registry).burnInSubtitlesSubtitle();
    }));
    // These references are used to the end of the test, so a redraw has to update the chips in
    // place and not replace them.
    auto& english = testing::findAs<Gtk::ToggleButton>(sheet, "tracks.audio.a1");
    auto& french = testing::findAs<Gtk::ToggleButton>(sheet, "tracks.audio.a2");
    auto& none = testing::findAs<Gtk::ToggleButton>(sheet, "tracks.subtitle.none");
    auto& german = testing::findAs<Gtk::ToggleButton>(sheet, "tracks.subtitle.s1");
    auto& burnIn = testing::findAs<Gtk::Switch>(sheet, "tracks.burnIn");
    // Before anything is chosen, the audio track marked `isDefault` is active and subtitles are at
    // "none". Burn-in has nothing to work on then, so its switch is disabled.
    EXPECT_TRUE(english.get_active());
    EXPECT_FALSE(french.get_active());
    EXPECT_TRUE(none.get_active());
    EXPECT_FALSE(burnIn.is_sensitive());
    ASSERT_TRUE(testing::showAndWaitForDraw(*window));
    testing::saveWindowScreenshot(*window, "track_picker");

    french.clicked();
    ASSERT_TRUE(testing::iterateUntil([&] { return film().selectedAudioTrackId == "a2"; }));
    EXPECT_TRUE(french.get_active());
    EXPECT_FALSE(english.get_active());
    // Choosing the selected chip again keeps it selected.
    french.clicked();
    // A toggle button flips at each click, so the sheet has to switch the chip back on when its
    // track is already the selected one.
    EXPECT_TRUE(french.get_active());

    german.clicked();
    ASSERT_TRUE(testing::iterateUntil([&] { return film().selectedSubtitleTrackId == "s1"; }));
    EXPECT_TRUE(german.get_active());
    EXPECT_FALSE(none.get_active());
    EXPECT_TRUE(burnIn.is_sensitive());
    // The row in the panel behind the open sheet follows as well, going from `choice` to
    // `selected`.
    EXPECT_EQ(panel->tileFor(filmId)->shown()->tracks, TrackButtonLook::selected);

    burnIn.set_active(true);
    ASSERT_TRUE(testing::iterateUntil([&] { return film().burnInSubtitles; }));

    // Subtitles off: burn-in off and disabled.
    none.clicked();
    ASSERT_TRUE(testing::iterateUntil([&] { return !film().selectedSubtitleTrackId; }));
    // Read without another wait, so burn-in has to be reset together with the subtitle choice and
    // not in a later step.
    EXPECT_FALSE(film().burnInSubtitles);
    EXPECT_FALSE(burnIn.get_active());
    EXPECT_FALSE(burnIn.is_sensitive());

    testing::findAs<Gtk::Button>(sheet, "tracks.close").clicked();
    EXPECT_FALSE(home->bottomSheet().isOpen());
}

TEST_F(TrackPickerSheetTest, WithoutBurnInTheSwitchStaysOffEvenWhenTheItemAsksForIt) {
    backend->burnInSupported = false;
    auto& sheet = openFilm();
    // Both choices go straight to the playlist, because a disabled switch offers no way to ask for
    // burn-in.
    runUntilComplete(playlist->selectSubtitleTrack(filmId, "s1"));
    runUntilComplete(playlist->setBurnInSubtitles(filmId, true));
    auto& burnIn = testing::findAs<Gtk::Switch>(sheet, "tracks.burnIn");
    ASSERT_TRUE(testing::iterateUntil([&] {
        return sheet.shown()->burnInSubtitle == textsOf(*registry).burnInSubtitlesUnavailable();
    }));
    EXPECT_FALSE(burnIn.get_active());
    EXPECT_FALSE(burnIn.is_sensitive());
    // Missing support changes what the switch shows, not what the item stores: the item keeps
    // `true` while the switch is off.
    EXPECT_TRUE(film().burnInSubtitles);
}

TEST_F(TrackPickerSheetTest, AnAttachedSubtitleFileBecomesTheSelectedChip) {
    auto& sheet = openFilm();
    const auto side = mediaFile("extra.srt");
    testing::findAs<Gtk::Button>(sheet, "tracks.addFile").clicked();
    GtkFileChooser* dialog = PlaylistPanelTest::openFileDialog();
    ASSERT_NE(dialog, nullptr);
    answerFileDialog(dialog, {side});
    // The embedded track and the attached file make 2.
    ASSERT_TRUE(testing::iterateUntil([&] { return film().subtitleTracks.size() == 2; }));
    const auto& attached = film().subtitleTracks.back();
    EXPECT_EQ(attached.label, "extra.srt");
    // The new track is the last in the list. Its id is not known beforehand, so the test takes it
    // from the state and derives the chip's id from it.
    EXPECT_EQ(film().selectedSubtitleTrackId, attached.id);
    EXPECT_TRUE(
        testing::findAs<Gtk::ToggleButton>(sheet, "tracks.subtitle." + attached.id).get_active());
}

TEST_F(TrackPickerSheetTest, RemovingTheItemLeavesAnEmptySheet) {
    auto& sheet = openFilm();
    runUntilComplete(playlist->removeItem(filmId));
    EXPECT_FALSE(sheet.shown()->present);
    // The film's chips are gone from the tree, whereas the close button is still found there and
    // just no longer drawn. The sheet stays open with nothing in it.
    EXPECT_EQ(testing::findByAccessibleId(sheet, "tracks.audio.a1"), nullptr);
    EXPECT_FALSE(testing::findAs<Gtk::Button>(sheet, "tracks.close").get_is_drawable());
    EXPECT_TRUE(home->bottomSheet().isOpen());
}

}  // namespace
}  // namespace pelora
