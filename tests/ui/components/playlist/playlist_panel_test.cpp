/*
 * Drives the playlist panel inside a GTK window and checks what its rows, header buttons and
 * messages show after the list changes. The tests open the panel through the fixture, change the
 * list by adding, dropping, clicking or calling `playlist`, and then compare the widgets with
 * `playlist->state()`. Work that ends on a later turn of the main loop is waited for with
 * `iterateUntil`, or with `runUntilComplete` where a task is at hand. Counters such as
 * `rowsBuilt()` and `timesShown()` let the tests tell a reused row from a rebuilt one, which the
 * visible result alone would not show.
 */
#include "ui/components/playlist/playlist_panel.h"

#include <gtest/gtest.h>

#include <set>

#include "ui/components/playlist/playlist_panel_fixture.h"

namespace pelora {
namespace {

using testing::PlaylistPanelTest;

Gtk::Label& labelIn(Gtk::Widget& root, const char* id) {
    return testing::findAs<Gtk::Label>(root, id);
}

TEST_F(PlaylistPanelTest, AnEmptyPlaylistShowsOnlyTheTitleTheAddButtonAndTheDropZone) {
    auto& panel = openPanel();
    ASSERT_TRUE(testing::showAndWaitForDraw(*window));
    // These widgets are in the tree from the start and merely hidden, so they are looked up by id
    // and tested for visibility, not for absence.
    EXPECT_FALSE(labelIn(panel, "playlist.count").get_visible());
    EXPECT_FALSE(testing::findAs<Gtk::Button>(panel, "playlist.autoplay").get_visible());
    EXPECT_FALSE(testing::findAs<Gtk::Button>(panel, "playlist.clear").get_visible());
    EXPECT_TRUE(testing::findAs<Gtk::Button>(panel, "playlist.add").is_sensitive());
    // A widget is drawable when it is visible and mapped, which is why the window has to be shown
    // first. `get_visible()` alone would also be true inside a hidden parent.
    EXPECT_TRUE(testing::findAs<Gtk::Box>(panel, "playlist.empty").get_is_drawable());
    EXPECT_FALSE(testing::findAs<Gtk::Box>(panel, "playlist.importBanner").get_visible());
    EXPECT_NE(testing::findByAccessibleName(panel, "Choose a video"), nullptr);
    testing::saveWindowScreenshot(*window, "playlist_empty");
}

TEST_F(PlaylistPanelTest, TheCountBadgeAndTheAutoplayChipFollowTheItems) {
    auto& panel = openPanel();
    auto& count = labelIn(panel, "playlist.count");
    auto& autoplay = testing::findAs<Gtk::Button>(panel, "playlist.autoplay");
    // One item brings up the badge but not the autoplay chip; the second item brings up the chip.
    add({mediaFile("one.mp4")});
    EXPECT_TRUE(count.get_visible());
    EXPECT_EQ(count.get_text(), "1");
    EXPECT_FALSE(autoplay.get_visible());
    add({mediaFile("two.mp4")});
    EXPECT_EQ(count.get_text(), "2");
    EXPECT_TRUE(autoplay.get_visible());
    EXPECT_EQ(autoplay.get_tooltip_text(), "Automatically play the next video when finished");

    // Autoplay starts switched on, so a single click turns it off. The state and the style class
    // are read without a wait, so both must have changed by the time `clicked()` returns.
    EXPECT_TRUE(autoplay.get_style_context()->has_class("selected"));
    autoplay.clicked();
    EXPECT_FALSE(playlist->state().autoplay);
    EXPECT_FALSE(autoplay.get_style_context()->has_class("selected"));

    testing::findAs<Gtk::Button>(panel, "playlist.clear").clicked();
    // The click hands back no task to wait on, so the main loop runs until the state itself is
    // empty.
    ASSERT_TRUE(testing::iterateUntil([&] { return playlist->state().items.empty(); }));
    EXPECT_TRUE(testing::findAs<Gtk::Box>(panel, "playlist.empty").get_mapped());
}

// The rows of a long list leave it over later turns once cleared; files added meanwhile
// show alone.
TEST_F(PlaylistPanelTest, ALongListClearedLeavesOnlyWhatIsAddedNext) {
    auto& panel = openPanel();
    std::vector<std::string> files;
    for (int i = 0; i < 100; ++i) {
        files.push_back(mediaFile("video" + std::to_string(i) + ".mp4"));
    }
    add(files);
    ASSERT_TRUE(testing::showAndWaitForDraw(*window));
    ASSERT_EQ(panel.list().get_children().size(), 100u);

    runUntilComplete(playlist->clear());
    // The panel's own order is empty as soon as the clear completes, while the list box may still
    // hold old rows. That is why its children are waited for separately below.
    EXPECT_TRUE(panel.tilesInOrder().empty());
    ASSERT_TRUE(testing::iterateUntil([&] { return panel.list().get_children().empty(); }));
    EXPECT_TRUE(testing::findAs<Gtk::Box>(panel, "playlist.empty").get_mapped());
    testing::saveWindowScreenshot(*window, "playlist_long_list_cleared");

    // This round does not wait for the list box to empty before adding, so the new file can arrive
    // while old rows are still leaving. Of 101 files added, one child may be left, and row 0 has
    // to be the tile of `after.mp4`.
    add(files);
    runUntilComplete(playlist->clear());
    add({mediaFile("after.mp4")});
    EXPECT_EQ(panel.list().get_children().size(), 1u);
    ASSERT_EQ(panel.tilesInOrder().size(), 1u);
    EXPECT_EQ(panel.list().get_row_at_index(0), panel.tilesInOrder()[0]);
}

TEST_F(PlaylistPanelTest, DroppedFilesAreAddedAndTheSnackBarSaysHowMany) {
    openPanel();
    const auto known = mediaFile("known.mp4");
    add({known});
    // Of the four files dropped, `notes.txt` is left out and `b.MKV` is taken despite its
    // capitals. Three new ones plus the known one make the 4 items expected below.
    dropFiles(
        {mediaFile("a.mp4"), mediaFile("b.MKV"), mediaFile("notes.txt"), mediaFile("c.webm")});
    ASSERT_TRUE(testing::iterateUntil([&] { return home->snackBar().isShowing(); }));
    EXPECT_EQ(playlist->state().items.size(), 4u);
    EXPECT_EQ(home->snackBar().message(), "3 videos added to your list.");
    EXPECT_EQ(labelIn(*panel, "playlist.count").get_text(), "4");

    // Without this the next wait would be satisfied at once by the first message, before the
    // second drop was handled.
    home->snackBar().dismiss();
    // A file that is already listed counts as nothing added: the list stays at 4 and the message
    // is the one for a drop without a video.
    dropFiles({known});
    ASSERT_TRUE(testing::iterateUntil([&] { return home->snackBar().isShowing(); }));
    EXPECT_EQ(home->snackBar().message(), "No supported video found in this drop.");
    EXPECT_EQ(playlist->state().items.size(), 4u);
}

TEST_F(PlaylistPanelTest, DroppingTheFirstRowBelowTheLastMovesItToTheEnd) {
    auto& panel = openPanel();
    add({mediaFile("first.mp4"), mediaFile("second.mp4"), mediaFile("third.mp4")});
    ASSERT_TRUE(testing::showAndWaitForDraw(*window));
    auto tiles = panel.tilesInOrder();
    ASSERT_EQ(tiles.size(), 3u);
    // Read before the move, so that an equal count afterwards shows that reordering built no row.
    const auto builtBefore = panel.rowsBuilt();

    // Just below the last row, in the panel's coordinates.
    int x = 0;
    int y = 0;
    const auto last = tiles[2]->get_allocation();
    // The point lies 2 pixels above the bottom edge of the last row, and the 4 added below put the
    // drop 2 pixels under that edge. With a row 60 pixels high, 58 becomes 62. The heights exist
    // only after the window has been laid out, hence the wait for a draw above.
    ASSERT_TRUE(tiles[2]->translate_coordinates(panel, 10, last.get_height() - 2, x, y));
    // The dragged data is the item's id, not its position, so it still names the right row if the
    // list changes during the drag.
    dropSelection(PlaylistPanel::kRowTarget, tiles[0]->itemId(), x, y + 4);
    ASSERT_TRUE(testing::iterateUntil([&] {
        return titlesInOrder() == std::vector<std::string>{"second", "third", "first"};
    }));
    // The same rows, in their new order.
    const auto moved = panel.tilesInOrder();
    EXPECT_EQ(moved[2], tiles[0]);
    EXPECT_EQ(moved[0], tiles[1]);
    EXPECT_EQ(panel.rowsBuilt(), builtBefore);
    // The list box keeps an order of its own, so it is checked apart from `tilesInOrder()`.
    EXPECT_EQ(panel.list().get_row_at_index(2), tiles[0]);
}

TEST_F(PlaylistPanelTest, TappingARowSelectsItWithoutAReceiverAndCastsItWithOne) {
    auto& panel = openPanel();
    add({mediaFile("one.mp4"), mediaFile("two.mp4"), mediaFile("three.mp4")});
    auto tiles = panel.tilesInOrder();
    // With no receiver selected, activating a row makes it the active item straight away and
    // creates no controller.
    tiles[1]->activate();
    EXPECT_EQ(playlist->state().activeItemId, tiles[1]->itemId());
    EXPECT_EQ(tiles[1]->shown()->look, RowLook::active);
    EXPECT_TRUE(controllers.empty());

    // From here on the same gesture starts a cast. The session reaches `playing` on a later turn,
    // so the controller and the rows are read after that wait.
    selectReceiver();
    tiles[2]->activate();
    ASSERT_TRUE(testing::iterateUntil([&] {
        return registry->read(playbackSessionProvider)->state().status ==
               CastPlaybackStatus::playing;
    }));
    ASSERT_EQ(controllers.size(), 1u);
    // A single load: the tap made before a receiver was selected is not replayed once there is
    // one.
    EXPECT_EQ(controllers[0]->count("load"), 1);
    EXPECT_EQ(tiles[2]->shown()->look, RowLook::playing);
    EXPECT_TRUE(tiles[2]->get_style_context()->has_class("playing"));
    EXPECT_EQ(tiles[0]->shown()->look, RowLook::normal);
    ASSERT_TRUE(testing::showAndWaitForDraw(*window));
    testing::saveWindowScreenshot(*window, "playlist_three_items_one_playing");
}

TEST_F(PlaylistPanelTest, AProbeResultReShowsOnlyItsOwnRowAndPositionTicksShowNothing) {
    // Set before the files are added, so that no probe result arrives until the test gives one. A
    // row shown again later can then be put down to that answer.
    backend->holdProbes = true;
    auto& panel = openPanel();
    const auto slow = mediaFile("slow.mkv");
    add({mediaFile("a.mp4"), slow, mediaFile("c.mp4")});
    auto tiles = panel.tilesInOrder();
    std::vector<int> before;
    for (auto* tile : tiles) {
        before.push_back(tile->timesShown());
    }
    backend->answer(slow, ProbeResult{.duration = std::chrono::minutes(90),
                                      .width = 1920,
                                      .height = 1080,
                                      .videoCodec = "h264"});
    ASSERT_TRUE(testing::iterateUntil([&] { return tiles[1]->timesShown() > before[1]; }));
    // 90 minutes is written as 01:30:00 and a height of 1080 as 1080p, while the width and the
    // codec do not appear in the line.
    EXPECT_EQ(tiles[1]->shown()->details, "01:30:00 • 1080p • 2 Ko");
    EXPECT_EQ(tiles[0]->timesShown(), before[0]);
    EXPECT_EQ(tiles[2]->timesShown(), before[2]);
    EXPECT_EQ(panel.rowsBuilt(), 3u);

    // A cast's position moving on does not reach the rows.
    selectReceiver();
    tiles[0]->activate();
    ASSERT_TRUE(testing::iterateUntil([&] { return tiles[0]->shown()->look == RowLook::playing; }));
    // Read once the row looks `playing`, because that change shows the row again and would
    // otherwise be counted as a position tick.
    const int shownWhilePlaying = tiles[0]->timesShown();
    controllers[0]->emit({.position = std::chrono::seconds(5)});
    controllers[0]->emit({.position = std::chrono::seconds(6)});
    // Lets both positions travel as far as the session state. Comparing the counts earlier could
    // succeed merely because nothing had been delivered yet.
    testing::iterateUntil([&] {
        return registry->read(playbackSessionProvider)->state().position >= std::chrono::seconds(6);
    });
    EXPECT_EQ(tiles[0]->timesShown(), shownWhilePlaying);
}

TEST_F(PlaylistPanelTest, TheRemoveButtonAndTheDeleteKeyRemoveTheirRow) {
    auto& panel = openPanel();
    add({mediaFile("one.mp4"), mediaFile("two.mp4"), mediaFile("three.mp4")});
    auto tiles = panel.tilesInOrder();
    EXPECT_EQ(testing::accessibleNameOf(tiles[0]->removeButton()), "Remove from list");
    // Copied before the click, since the tile must not be asked for its id once its row is
    // removed.
    const std::string removed = tiles[0]->itemId();
    tiles[0]->removeButton().clicked();
    ASSERT_TRUE(testing::iterateUntil([&] { return playlist->state().items.size() == 2; }));
    EXPECT_EQ(panel.tileFor(removed), nullptr);

    // The earlier vector still holds a pointer to the removed tile, so the tiles are fetched
    // again.
    tiles = panel.tilesInOrder();
    ASSERT_TRUE(testing::showAndWaitForDraw(*window));
    tiles[0]->grab_focus();
    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    // `gdk_event_free` drops a reference to the event's window, so the event needs one of its own.
    // Without the extra reference the list's window would be released once too often.
    key->key.window = GDK_WINDOW(g_object_ref(panel.list().get_window()->gobj()));
    key->key.keyval = GDK_KEY_Delete;
    // GTK reads the device from input events and warns about a hand-made event that carries none.
    gdk_event_set_device(
        key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    // The event goes to the list box and not to the row; the row that has to disappear is the one
    // focused above, `two`.
    gtk_widget_event(GTK_WIDGET(panel.list().gobj()), key);
    gdk_event_free(key);
    ASSERT_TRUE(testing::iterateUntil([&] { return playlist->state().items.size() == 1; }));
    EXPECT_EQ(titlesInOrder(), std::vector<std::string>{"three"});
    // The focus moves on to the row that took the removed one's place.
    EXPECT_TRUE(panel.tilesInOrder()[0]->is_focus());
}

TEST_F(PlaylistPanelTest, ALongListBuildsTheRowsInViewAtOnceAndTheOthersLaterAtTheSameHeight) {
    auto& panel = openPanel();
    ASSERT_TRUE(testing::showAndWaitForDraw(*window));
    // Keyboard focus moves within the active window only.
    window->present();
    ASSERT_TRUE(testing::iterateUntil([&] { return window->is_active(); }));
    // More than twice what the window shows.
    constexpr std::size_t kItems = 24;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < kItems; ++i) {
        files.push_back(mediaFile("film" + std::to_string(100 + i) + ".mp4"));
    }
    // What the rows are when the panel has just shown the new list, before any later turn.
    std::vector<bool> builtAtOnce;
    // Equal heights collapse into one entry of the set, so a size of 1 means that all 24 rows ask
    // for the same height.
    std::set<int> heightsAtOnce;
    bool tabEnteredARowNotBuilt = false;
    // The panel must already have laid out its tiles when this listener runs, because `back()`
    // below needs at least one. It is therefore registered after the panel has been opened.
    auto atOnce = registry->listen(playlistProvider, [&](const auto&, const PlaylistState& s) {
        // Takes its sample from the first notification that has all 24 items; at a later one more
        // rows could have been built.
        if (s.items.size() != kItems || !builtAtOnce.empty()) {
            return;
        }
        for (auto* tile : panel.tilesInOrder()) {
            builtAtOnce.push_back(tile->hasContent());
            int minimum = 0;
            int natural = 0;
            tile->get_preferred_height(minimum, natural);
            heightsAtOnce.insert(minimum);
        }
        auto* last = panel.tilesInOrder().back();
        last->grab_focus();
        // The order of the conditions matters. `hasContent()` is read before Tab moves into the
        // row, since the row has to receive its content for the focus to land on its tracks
        // button.
        tabEnteredARowNotBuilt = !last->hasContent() && last->child_focus(Gtk::DIR_TAB_FORWARD) &&
                                 window->get_focus() == &last->tracksButton();
    });
    add(files);
    ASSERT_EQ(builtAtOnce.size(), kItems);
    EXPECT_TRUE(builtAtOnce.front());
    // This is row 22, the last but one. The last row cannot serve here, because the Tab above has
    // already made it build its content.
    EXPECT_FALSE(builtAtOnce[kItems - 2]);
    EXPECT_EQ(heightsAtOnce.size(), 1u) << "rows not built yet are as high as built ones";
    EXPECT_TRUE(tabEnteredARowNotBuilt);

    // Slow under the sanitizers: every allocation of GTK's walks its whole stack.
    ASSERT_TRUE(
        testing::iterateUntil([&] { return !panel.isBuildingRows(); }, std::chrono::seconds(60)));
    for (auto* tile : panel.tilesInOrder()) {
        EXPECT_TRUE(tile->hasContent());
    }
    // 24 items give 24 rows built, so neither the row built early for Tab nor those filled in
    // later are counted twice.
    EXPECT_EQ(panel.rowsBuilt(), kItems);
    // The window is already on screen and may have nothing left to draw, so a draw is requested
    // for the wait below to see.
    window->queue_draw();
    ASSERT_TRUE(testing::showAndWaitForDraw(*window));
    testing::saveWindowScreenshot(*window, "playlist_long_list");
}

TEST_F(PlaylistPanelTest, TheAddButtonOpensTheFileDialogAndAddsWhatIsChosen) {
    auto& panel = openPanel();
    auto& addButton = testing::findAs<Gtk::Button>(panel, "playlist.add");
    const auto film = mediaFile("holiday.mp4");

    addButton.clicked();
    GtkFileChooser* dialog = PlaylistPanelTest::openFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(dialog));
    // While the dialog is open the button is busy; a second start opens nothing more.
    EXPECT_FALSE(addButton.is_sensitive());
    EXPECT_NE(testing::findByAccessibleName(panel, "Importing…"), nullptr);
    // Nobody answers the dialog here, so this returns only because a second call completes without
    // waiting for it. The first pick is still under way afterwards.
    runUntilComplete(panel.pickVideoFiles());
    EXPECT_TRUE(panel.isPicking());

    answerFileDialog(dialog, {film});
    // Once picking has ended there is no further wait, so the item, the message and the button
    // must all be settled by then.
    ASSERT_TRUE(testing::iterateUntil([&] { return !panel.isPicking(); }));
    EXPECT_EQ(titlesInOrder(), std::vector<std::string>{"holiday"});
    EXPECT_EQ(home->snackBar().message(), "Video added to your list.");
    EXPECT_TRUE(addButton.is_sensitive());
    EXPECT_FALSE(panel.isImporting());

    // Cancelled, or only files already listed: nothing changes and nothing is said.
    home->snackBar().dismiss();
    // The first round cancels and the second chooses `holiday.mp4` again. Both must end the pick
    // and leave the one item.
    for (const bool cancel : {true, false}) {
        addButton.clicked();
        dialog = PlaylistPanelTest::openFileDialog();
        ASSERT_NE(dialog, nullptr);
        if (cancel) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        } else {
            answerFileDialog(dialog, {film});
        }
        ASSERT_TRUE(testing::iterateUntil([&] { return !panel.isPicking(); }));
        EXPECT_EQ(playlist->state().items.size(), 1u);
        EXPECT_FALSE(home->snackBar().isShowing());
    }
}

}  // namespace
}  // namespace pelora
