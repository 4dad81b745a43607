/*
 * Runs the playback control bar in a GTK window and checks it in both directions: what it shows
 * for a given playlist, discovery and session state, and which calls its controls cause on a fake
 * receiver. A test first sets the state through the fixture (addEntries, selectReceiver,
 * castAndPlay), then works a widget found by its name, then lets the main loop run until the call
 * or the new state arrives. The fake keeps its calls as strings such as "seek 120000000". Counting
 * them exactly means that a command sent twice fails the test as surely as one not sent.
 */
#include "ui/components/playback_control_bar/playback_control_bar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "control_bar_fixture.h"
#include "core/utils/formatters.h"
#include "ui/support/ui_providers.h"
#include "ui/theme/app_icons.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::ControlBarTest;
using testing::FakeCastController;
using Status = CastPlaybackStatus;

// A key pressed in the window, as the X server would deliver it.
void pressKey(Gtk::Window& window, guint keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // The event owns a reference to its window, which gdk_event_free drops, so one is taken here.
    // The window must be realized by now, or there is no GDK window to refer to.
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.keyval = keyval;
    event->key.time = GDK_CURRENT_TIME;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // GTK matches key bindings by hardware keycode as well as by key value, so the first key that
    // yields `keyval` is looked up. If the keymap has none, the keycode keeps its initial zero and
    // `keys` may still be null, which g_free accepts.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          keyval, &keys, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    // GTK looks up grabs by the device of an event, so the event needs a keyboard as its source.
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    // Delivery happens inside this call, so the key handlers have run when pressKey returns. No
    // key release follows.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Where a point of a widget is on the screen.
std::pair<int, int> onScreen(Gtk::Widget& widget, double fractionX, Gtk::Window& window) {
    // The point lies at `fractionX` of the width and at half the height: 0.3 of a 600 pixel slider
    // is 180 pixels from its left edge. It is first found relative to the window, then moved by
    // the window's origin on the screen. The widget needs its allocation already, or width and
    // height mean nothing.
    int x = 0;
    int y = 0;
    widget.translate_coordinates(window, static_cast<int>(widget.get_allocated_width() * fractionX),
                                 widget.get_allocated_height() / 2, x, y);
    int originX = 0;
    int originY = 0;
    window.get_window()->get_origin(originX, originY);
    return {originX + x, originY + y};
}

// The "x y" form that xdotool's mousemove takes.
std::string at(std::pair<int, int> point) {
    return std::to_string(point.first) + " " + std::to_string(point.second);
}

TEST_F(ControlBarTest, ControlsFollowTheEntriesTheReceiverAndTheCast) {
    auto& bar = showBar();
    // Nothing to control: the bar takes no space.
    EXPECT_FALSE(bar.get_visible());

    // What the bar should look like after one step. The position slider and the mute button share
    // `progressShown`, since both come and go with the cast.
    struct Expected {
        const char* step;
        bool previousAndNextShown;
        bool previousAndNextUsable;
        bool playPauseUsable;
        bool stopUsable;
        bool progressShown;
        const char* status;
    };
    // An ASSERT in here leaves only this lambda, so the test goes on with its next step; the trace
    // tells which step failed. Whether previous and next are usable is compared only while they
    // are shown.
    const auto check = [&](const Expected& e) {
        SCOPED_TRACE(e.step);
        ASSERT_TRUE(bar.get_visible());
        EXPECT_EQ(shown("controlBar.previous"), e.previousAndNextShown);
        EXPECT_EQ(shown("controlBar.next"), e.previousAndNextShown);
        if (e.previousAndNextShown) {
            EXPECT_EQ(usable("controlBar.previous"), e.previousAndNextUsable);
            EXPECT_EQ(usable("controlBar.next"), e.previousAndNextUsable);
        }
        EXPECT_EQ(usable("controlBar.playPause"), e.playPauseUsable);
        EXPECT_EQ(usable("controlBar.stop"), e.stopUsable);
        EXPECT_EQ(shown("controlBar.position"), e.progressShown);
        EXPECT_EQ(shown("controlBar.mute"), e.progressShown);
        EXPECT_EQ(textOf("controlBar.status"), e.status);
    };

    addEntries(1);
    selectReceiver(false);
    check({"one entry, no receiver", false, false, false, false, false,
           "Select your TV above to start playback"});
    EXPECT_EQ(textOf("controlBar.title"), "holiday clip 1");

    // Adds a second entry to the first. With two there is somewhere to go, so previous and next
    // appear, but they stay unusable until a receiver is selected.
    addEntries(1);
    check({"two entries, no receiver", true, false, false, false, false,
           "Select your TV above to start playback"});

    selectReceiver();
    check({"two entries, a receiver", true, true, true, false, false, "Ready to cast on Salon"});

    // Stop and the progress row depend on the cast, not on the receiver: selecting one made play
    // usable, and only now do these two follow.
    castAndPlay();
    check({"playing", true, true, true, true, true, "Playing on Salon"});
    EXPECT_EQ(testing::accessibleNameOf(part<Gtk::Button>("controlBar.playPause")), "Pause");
    EXPECT_EQ(textOf("controlBar.total"), "05:00");
    EXPECT_TRUE(usable("controlBar.position"));
    EXPECT_TRUE(usable("controlBar.volume"));

    // The entries go while the cast goes on: only stop and the volume stay usable.
    runUntilComplete(playlist().clear());
    check({"playing, entries removed", false, false, false, true, true, "Playing on Salon"});
    EXPECT_TRUE(usable("controlBar.mute"));

    // The receiver goes: no volume either.
    discovery().put(DiscoveryState{});
    check({"playing, no receiver", false, false, false, true, true, "Playing on your TV"});
    EXPECT_FALSE(usable("controlBar.mute"));
    EXPECT_FALSE(usable("controlBar.volume"));
}

TEST_F(ControlBarTest, EveryControlReachesTheReceiver) {
    addEntries(2);
    selectReceiver();
    auto& bar = showBar();
    FakeCastController& receiver = castAndPlay();

    part<Gtk::Button>("controlBar.playPause").clicked();
    ASSERT_TRUE(testing::iterateUntil([&] { return receiver.count("pause") == 1; }));
    // The test plays the receiver's part and reports the pause itself before it looks at the
    // button's new name and the status.
    report(receiver, {.status = Status::paused});
    EXPECT_EQ(testing::accessibleNameOf(part<Gtk::Button>("controlBar.playPause")), "Play");
    EXPECT_EQ(textOf("controlBar.status"), "Paused on Salon");

    // set_value emits the same change signal as a user's move. The fake writes volumes with six
    // decimals, hence "0.300000".
    part<Gtk::Scale>("controlBar.volume").set_value(0.3);
    ASSERT_TRUE(testing::iterateUntil([&] { return receiver.count("volume 0.300000") == 1; }));

    // Muting reaches the receiver as a volume of zero, not as a command of its own.
    part<Gtk::Button>("controlBar.mute").clicked();
    ASSERT_TRUE(testing::iterateUntil([&] { return receiver.count("volume 0.000000") == 1; }));
    auto& mute = part<Gtk::Button>("controlBar.mute");
    EXPECT_EQ(testing::accessibleNameOf(mute), "Unmute");
    EXPECT_TRUE(mute.get_style_context()->has_class("error"));
    EXPECT_EQ(bar.shownLook()->muteIcon, AppIcons::volumeMuted);

    // The position slider moved by the keyboard seeks at once.
    part<Gtk::Scale>("controlBar.position").set_value(120000);
    ASSERT_TRUE(testing::iterateUntil([&] { return receiver.count("seek 120000000") == 1; }));

    part<Gtk::Button>("controlBar.next").clicked();
    // The first load came from castAndPlay, so the next entry is the second one, on the same
    // controller.
    ASSERT_TRUE(testing::iterateUntil([&] { return receiver.count("load") == 2; }));

    part<Gtk::Button>("controlBar.stop").clicked();
    ASSERT_TRUE(testing::iterateUntil([&] { return receiver.count("stop") >= 1; }));
    // The stop count above is a lower bound, so this wait for the idle status is what shows that
    // the cast has ended.
    ASSERT_TRUE(testing::iterateUntil([&] { return session().state().status == Status::idle; }));
    EXPECT_EQ(textOf("controlBar.status"), "Ready to cast on Salon");
    EXPECT_FALSE(shown("controlBar.position"));
}

TEST_F(ControlBarTest, SpaceTogglesPlayPauseUnlessATextFieldHasTheFocus) {
    addEntries(1);
    selectReceiver();
    // The bar gets a window of its own here because a text field has to share it. The bar is
    // managed and belongs to the box, while the other widgets live on the stack.
    Gtk::Window window;
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
    Gtk::Entry entry;
    auto* bar = Gtk::make_managed<PlaybackControlBar>(*registry_);
    box.pack_start(entry, Gtk::PACK_SHRINK);
    box.pack_start(*bar, Gtk::PACK_SHRINK);
    window.add(box);
    window.show_all();
    ASSERT_TRUE(testing::showAndWaitForDraw(window));
    FakeCastController& receiver = castAndPlay();

    // A focused GTK button is normally activated by space, so the bar must take the key before the
    // button sees it.
    testing::findAs<Gtk::Button>(window, "controlBar.stop").grab_focus();
    pressKey(window, GDK_KEY_space);
    ASSERT_TRUE(testing::iterateUntil([&] { return receiver.count("pause") == 1; }));
    // The focused stop button did not take the key.
    EXPECT_EQ(receiver.count("stop"), 0);

    entry.grab_focus();
    pressKey(window, GDK_KEY_space);
    // The condition is never met, so the main loop runs for the full 100 ms and a wrongly sent
    // command has time to arrive.
    testing::iterateUntil([] { return false; }, 100ms);
    // The sum still holds just the first pause. Both commands are counted because a second toggle
    // could have sent either.
    EXPECT_EQ(receiver.count("pause") + receiver.count("play"), 1);
}

TEST_F(ControlBarTest, DraggingThePositionFollowsThePointerAndSeeksOnRelease) {
    addEntries(1);
    selectReceiver();
    showBar(640);
    FakeCastController& receiver = castAndPlay(300s);
    report(receiver, {.position = 30s});
    // The slider needs its final allocation before screen points are worked out from it.
    redraw();
    auto& slider = part<Gtk::Scale>("controlBar.position");
    ASSERT_EQ(slider.get_value(), 30000);

    ASSERT_TRUE(
        testing::runXdotool("mousemove " + at(onScreen(slider, 0.3, *window_)) + " mousedown 1"));
    ASSERT_TRUE(testing::runXdotool("mousemove " + at(onScreen(slider, 0.6, *window_))));
    // The press at 0.3 of 300 s is near 90000 ms and the move to 0.6 near 180000, so passing
    // 150000 proves that the slider followed the move. The tolerance below allows for the slider
    // not mapping its full width to the range.
    ASSERT_TRUE(testing::iterateUntil([&] { return slider.get_value() > 150000; }));
    const double held = slider.get_value();
    EXPECT_NEAR(held, 180000, 20000);

    // Positions arriving meanwhile move neither the knob nor the elapsed time.
    report(receiver, {.position = 31s});
    report(receiver, {.position = 32s});
    EXPECT_EQ(slider.get_value(), held);
    EXPECT_EQ(textOf("controlBar.elapsed"),
              Formatters::duration(std::chrono::milliseconds(std::llround(held))));
    // The target is rounded to a whole millisecond before it is turned into microseconds, so
    // 180000.4 would give "seek 180000000". Nothing may be sent while the button is down.
    EXPECT_EQ(receiver.count("seek " + std::to_string(std::llround(held) * 1000)), 0);

    ASSERT_TRUE(testing::runXdotool("mouseup 1"));
    const std::string seek = "seek " + std::to_string(std::llround(held) * 1000);
    ASSERT_TRUE(testing::iterateUntil([&] { return receiver.count(seek) == 1; }))
        << (receiver.calls.empty() ? "" : receiver.calls.back());
    // Counts seeks to any target, so one sent for a point passed during the drag would fail here.
    EXPECT_EQ(std::count_if(receiver.calls.begin(), receiver.calls.end(),
                            [](const std::string& call) { return call.starts_with("seek"); }),
              1);
    // The session took the target as its position: the knob stays where it was let go.
    EXPECT_EQ(slider.get_value(), std::llround(held));
    // With the drag over, reports move the knob again: one second later is 1000 more on the
    // slider.
    report(receiver, {.position = std::chrono::milliseconds(std::llround(held)) + 1s});
    EXPECT_EQ(slider.get_value(), std::llround(held) + 1000);
}

TEST_F(ControlBarTest, APositionTickChangesOnlyTheSliderAndTheElapsedTime) {
    // Set before the cast starts, so that its position ticks come every 20 ms.
    sessionOptions_->timings.positionTick = 20ms;
    addEntries(2);
    selectReceiver();
    auto& bar = showBar();
    castAndPlay(300s);
    // Both counters are read after the cast has started, so what its start changed is not counted.
    const int looks = bar.lookShows();
    const int positions = bar.positionShows();
    ASSERT_TRUE(testing::iterateUntil([&] { return textOf("controlBar.elapsed") == "00:05"; }));
    EXPECT_EQ(bar.lookShows(), looks);
    EXPECT_GE(bar.positionShows(), positions + 5);
    // The session holds microseconds; the division cuts them to the slider's whole milliseconds.
    EXPECT_EQ(part<Gtk::Scale>("controlBar.position").get_value(),
              session().state().position.count() / 1000);
}

TEST_F(ControlBarTest, BelowFourHundredSixtyPixelsTheButtonsGoUnderTheTitle) {
    addEntries(2);
    selectReceiver();
    castAndPlay();
    // The two widths lie on either side of the limit: 459 is still compact, 460 is already wide.
    for (const auto& [width, compact] : {std::pair{459, true}, {460, false}}) {
        SCOPED_TRACE(width);
        auto& bar = showBar(width);
        ASSERT_TRUE(testing::iterateUntil([&] { return bar.shownLook()->compact == compact; }));
        redraw();
        EXPECT_EQ(bar.get_allocated_width(), width);
        int titleX = 0;
        int titleY = 0;
        int buttonX = 0;
        int buttonY = 0;
        auto& title = part<Gtk::Label>("controlBar.title");
        auto& play = part<Gtk::Button>("controlBar.playPause");
        title.translate_coordinates(bar, 0, 0, titleX, titleY);
        play.translate_coordinates(bar, 0, 0, buttonX, buttonY);
        // True when the button's top is at or below the title's bottom. Comparing it with
        // `compact` also demands the opposite in the wide layout.
        EXPECT_EQ(buttonY >= titleY + title.get_allocated_height(), compact);
        // The volume slider is 90 pixels wide in the wide layout, the rest of the row else.
        const int volumeWidth = part<Gtk::Scale>("controlBar.volume").get_allocated_width();
        if (compact) {
            EXPECT_GT(volumeWidth, width / 2);
        } else {
            EXPECT_EQ(volumeWidth, 90);
        }
    }
}

TEST_F(ControlBarTest, ScreenshotsOfBothLayoutsAnErrorAndArabic) {
    addEntries(2);
    selectReceiver();
    castAndPlay();
    for (const int width : {720, 420}) {
        auto& bar = showBar(width);
        testing::iterateUntil([&] { return bar.shownLook()->compact == (width < 460); });
        redraw();
        testing::saveWindowScreenshot(
            *window_, width < 460 ? "control_bar_compact_playing" : "control_bar_wide_playing");
    }

    runUntilComplete(session().stop());
    // The receiver's last report (idle) arrives first.
    drainPendingEvents(50ms);
    // Only the file goes; the entry stays in the playlist, so casting it fails with fileNotFound
    // and the message can still name its title.
    std::remove(playlist().state().items[1].filePath.c_str());
    runUntilComplete(session().castItem(playlist().state().items[1]));
    ASSERT_EQ(session().state().errorCode, CastErrorCode::fileNotFound);
    showBar(640);
    EXPECT_EQ(textOf("controlBar.error"),
              "The video \"" + playlist().state().items[1].title +
                  "\" could not be found. It may have been moved or deleted.");
    testing::saveWindowScreenshot(*window_, "control_bar_error");

    castAndPlay();
    // The stored language is loaded first, so that the choice of Arabic comes after it.
    runUntilComplete(registry_->read(appLocaleProvider)->loaded());
    runUntilComplete(registry_->read(appLocaleProvider)->select("ar"));
    // The default direction holds for the whole process, so it is put back at the end, or later
    // tests would be laid out from right to left.
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_RTL);
    showBar(640);
    EXPECT_EQ(textOf("controlBar.status"), textsOf(*registry_).playingOnTv("Salon"));
    testing::saveWindowScreenshot(*window_, "control_bar_arabic");
    Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
}

}  // namespace
}  // namespace pelora
