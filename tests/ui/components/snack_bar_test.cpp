/*
 * Checks that the snack bar holds one message at a time with a full showing time for the newest,
 * and that an action runs once, closes the bar and does not carry over to the next message.
 */
#include "ui/components/snack_bar/snack_bar.h"

#include <gtest/gtest.h>

#include "support/ui/ui_testing.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using SnackBarTest = testing::UiTest;

TEST_F(SnackBarTest, ShowsOneMessageAtATimeAndTheNewestRestartsTheTime) {
    Gtk::Window window;
    Gtk::Overlay overlay;
    SnackBar bar(SnackBarTimings{300ms});
    overlay.add_overlay(bar);
    window.add(overlay);
    window.show_all();

    bar.showMessage("Premier");
    EXPECT_TRUE(bar.isShowing());
    // The condition is never true, so this simply runs the main loop for 200 ms. The second
    // message starts at 200 ms; at 400 ms the first one's 300 ms would be over, but the second
    // lasts until 500 ms.
    testing::iterateUntil([] { return false; }, 200ms);
    bar.showMessage("Second");
    EXPECT_EQ(bar.message(), "Second");
    testing::iterateUntil([] { return false; }, 200ms);
    EXPECT_TRUE(bar.isShowing()) << "the newest message has its own four seconds";
    EXPECT_TRUE(testing::iterateUntil([&] { return !bar.isShowing(); }, 1s));
}

TEST_F(SnackBarTest, TheActionRunsOnceAndDismissesTheBar) {
    Gtk::Window window;
    Gtk::Overlay overlay;
    SnackBar bar;
    overlay.add_overlay(bar);
    window.add(overlay);
    window.show_all();
    int runs = 0;

    bar.showMessage("Supprimé", SnackBar::Action{"Annuler", [&] { ++runs; }});
    ASSERT_TRUE(bar.actionButton().get_visible());
    EXPECT_EQ(testing::accessibleNameOf(bar.actionButton()), "Annuler");
    bar.actionButton().clicked();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(bar.isShowing());

    bar.showMessage("Sans action");
    EXPECT_FALSE(bar.actionButton().get_visible()) << "a later message does not keep the action";
}

}  // namespace
}  // namespace pelora
