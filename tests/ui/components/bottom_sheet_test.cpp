/*
 * Tests the bottom sheet in a real 400 by 300 window: where it sits, what closes it, and whether
 * clicks reach the button behind it. Pointer clicks go through the X server and need the main loop
 * to arrive, while key presses are handed straight to GTK. The fixture counts closes and clicks on
 * the button behind, and the tests compare these counts after each step.
 */
#include "ui/components/bottom_sheet/bottom_sheet.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ui/ui_testing.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

// A window at the screen's origin (no window manager moves it) with a button under the
// sheet's layer and a sheet holding one button of its own.
class BottomSheetTest : public testing::UiTest {
  protected:
    void SetUp() override {
        window_.set_default_size(400, 300);
        window_.move(0, 0);
        behind_.signal_clicked().connect([this] { ++behindClicks_; });
        overlay_.add(behind_);
        overlay_.add_overlay(sheet_);
        window_.add(overlay_);
        window_.show_all();
        content_.pack_start(inside_);
        // The content is not in the window yet, so the window's show_all above did not reach it.
        content_.show_all();
        sheet_.signal_closed().connect([this] {
            ++closes_;
            // Sampled inside the signal, before the main loop runs again: a later layout could
            // hide that the layer still took clicks.
            behindIsUnderPointerAtClose_ = behindIsUnderPointer();
        });
        ASSERT_TRUE(testing::showAndWaitForDraw(window_));
    }

    void clickAt(int x, int y) { ASSERT_TRUE(testing::clickInWindow(window_, x, y)); }

    // Open, laid out at its final place and drawn.
    void openSheet() {
        sheet_.open(content_);
        // The sheet has to fill the window's 300 pixels. A widget that has no allocation yet
        // reports a width of 1, hence the last condition.
        ASSERT_TRUE(testing::iterateUntil([&] {
            return sheet_.panel().get_mapped() && sheet_.get_allocated_height() == 300 &&
                   inside_.get_allocated_width() > 1;
        }));
        // A condition that never holds makes this a 50 ms pause with the main loop running, time
        // for the frame to be drawn.
        testing::iterateUntil([] { return false; }, std::chrono::milliseconds(50));
    }

    void pressKey(guint keyval) {
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        // gdk_event_free drops a reference to the window, so the event needs one of its own.
        event->key.window = GDK_WINDOW(g_object_ref(window_.get_window()->gobj()));
        event->key.keyval = keyval;
        event->key.send_event = TRUE;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        // Dispatches before returning, so a test can check the sheet right after pressKey.
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    // Where the next click goes, as GDK finds it, before the window lays itself out again.
    bool behindIsUnderPointer() {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        GdkWindow* under =
            gdk_device_get_window_at_position(gdk_seat_get_pointer(seat), nullptr, nullptr);
        gpointer owner = nullptr;
        if (under != nullptr) {
            // GTK stores the widget that owns a GdkWindow as its user data, so comparing it with
            // the button's C object tells who gets the click.
            gdk_window_get_user_data(under, &owner);
        }
        return owner == behind_.gobj();
    }

    Gtk::Window window_;
    Gtk::Overlay overlay_;
    Gtk::Button behind_{"Derrière"};
    BottomSheet sheet_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Button inside_{"Dedans"};
    int behindClicks_ = 0;
    int closes_ = 0;
    bool behindIsUnderPointerAtClose_ = false;
};

TEST_F(BottomSheetTest, SlidesUpAtTheBottomOverAScrimThatCoversTheWindow) {
    openSheet();
    EXPECT_EQ(sheet_.get_allocated_width(), 400);
    EXPECT_EQ(sheet_.get_allocated_height(), 300);
    int x = 0;
    int y = 0;
    // Gives the panel's top in the sheet's coordinates: a panel 120 pixels high has to start at
    // 180.
    sheet_.panel().translate_coordinates(sheet_, 0, 0, x, y);
    EXPECT_EQ(y + sheet_.panel().get_allocated_height(), 300) << "the panel sits on the bottom";
    EXPECT_TRUE(sheet_.get_style_context()->has_class("scrim"));
    testing::saveWindowScreenshot(window_, "bottom_sheet_open");
}

TEST_F(BottomSheetTest, AClickOutsideThePanelClosesItAndDoesNotReachTheScreen) {
    openSheet();
    // Five pixels above the window's bottom edge, which is inside the panel.
    clickAt(inside_.get_allocated_width() / 2, 300 - 5);
    // Gives a wrong close the time to happen before checking that there was none.
    testing::iterateUntil([] { return false; }, 100ms);
    EXPECT_TRUE(sheet_.isOpen()) << "a click in the panel keeps it open";

    clickAt(200, 20);
    ASSERT_TRUE(testing::iterateUntil([&] { return !sheet_.isOpen() && !sheet_.get_visible(); }));
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(behindClicks_, 0) << "the sheet is modal";
    EXPECT_TRUE(behindIsUnderPointerAtClose_) << "the closed sheet lets clicks through at once";

    // Elsewhere, so that the X server does not make a double click of the two.
    clickAt(320, 120);
    EXPECT_TRUE(testing::iterateUntil([&] { return behindClicks_ == 1; }))
        << "once closed, the screen takes clicks again";
}

TEST_F(BottomSheetTest, EscapeClosesItOnceAndOtherKeysDoNot) {
    sheet_.open(content_);
    pressKey(GDK_KEY_a);
    EXPECT_TRUE(sheet_.isOpen());
    pressKey(GDK_KEY_Escape);
    EXPECT_FALSE(sheet_.isOpen());
    // Closing a closed sheet must not emit the signal again, so the count stays at 1.
    sheet_.close();
    EXPECT_EQ(closes_, 1);

    sheet_.open(content_);
    EXPECT_TRUE(sheet_.isOpen()) << "the same content opens again";
    sheet_.close();
    EXPECT_EQ(closes_, 2);
}

}  // namespace
}  // namespace pelora
