/*
 * Checks the frame of the home screen: the compact mode button, the smallest width, and where the
 * title bar's widgets go with and without a header bar. The button and `compactModeProvider` are
 * tied both ways, so a click flips the state and a change of the state relabels the button. The
 * registry gets a locale notifier that works in a scratch directory, which keeps a language chosen
 * here apart from the user's own settings.
 */
#include "ui/screens/home/home_screen.h"

#include <gtest/gtest.h>

#include "core/async/main_loop.h"
#include "features/preferences/application/preferences_providers.h"
#include "support/scratch_dir.h"
#include "support/ui/ui_testing.h"
#include "ui/support/ui_providers.h"
#include "ui/theme/screen_theme.h"

namespace pelora {
namespace {

class HomeScreenTest : public testing::UiTest {
  protected:
    HomeScreenTest()
        : registry_({appLocaleProvider.overrideWith([path = dir_.path()](Ref) {
              return std::make_shared<AppLocaleNotifier>([path] { return path; });
          })}) {}

    // Declared before the registry because the registry's initializer calls `dir_.path()`, and
    // members are built in the order of declaration.
    testing::ScratchDir dir_;
    Registry registry_;
};

TEST_F(HomeScreenTest, TheCompactButtonFlipsCompactModeAndNamesWhatItWillDo) {
    Gtk::Window window;
    HomeScreen home(registry_);
    window.add(home);
    window.show_all();
    auto& button = testing::findAs<Gtk::Button>(window, "home.compact");
    auto compact = registry_.read(compactModeProvider);

    struct Step {
        bool compact;
        const char* name;
    };
    // Compact mode starts off, so three clicks turn it on, off and on. The label names what the
    // next click will do: while the mode is on it reads "Expand window".
    for (const Step step : {Step{true, "Expand window"}, Step{false, "Mini window mode"},
                            Step{true, "Expand window"}}) {
        button.clicked();
        EXPECT_EQ(compact->state(), step.compact);
        EXPECT_EQ(button.get_tooltip_text(), step.name);
        EXPECT_EQ(testing::accessibleNameOf(button), step.name);
    }
    // The tray can change the mode too; the button follows.
    compact->set(false);
    EXPECT_EQ(button.get_tooltip_text(), "Mini window mode");
}

TEST_F(HomeScreenTest, ALanguageChangeRelabelsTheCompactButton) {
    Gtk::Window window;
    HomeScreen home(registry_);
    window.add(home);
    // Loading is finished before a language is selected, so that the two cannot run into each
    // other.
    runUntilComplete(registry_.read(appLocaleProvider)->loaded());
    runUntilComplete(registry_.read(appLocaleProvider)->select("fr"));
    EXPECT_EQ(home.compactButton().get_tooltip_text(), textsOf(registry_).miniWindowMode());
    // Guards the comparison above, which would also hold if the button and the texts had both
    // stayed English.
    EXPECT_NE(home.compactButton().get_tooltip_text(), "Mini window mode");
}

TEST_F(HomeScreenTest, EveryPartFitsAWindowOf460Pixels) {
    Gtk::Window window;
    HomeScreen home(registry_);
    Gtk::Label longReceiver("A receiver with a name far too long for a compact window");
    // An ellipsized label can shrink to a few characters, so its long text does not push up the
    // minimum width measured below.
    longReceiver.set_ellipsize(Pango::ELLIPSIZE_END);
    home.receiverSlot().pack_start(longReceiver);
    window.add(home);
    window.show_all();
    int minimum = 0;
    int natural = 0;
    home.get_preferred_width(minimum, natural);
    EXPECT_LE(minimum, 460);
}

TEST_F(HomeScreenTest, WithAHeaderBarTheTitleBarLivesInIt) {
    // Themed, with the program's icons, as the window shows it.
    ScreenTheme theme;
    theme.apply(AppAccentPalette::amber);
    for (const bool withHeaderBar : {false, true}) {
        Gtk::Window window;
        Gtk::HeaderBar header;
        header.set_title("Pelora");
        header.set_show_close_button(true);
        if (withHeaderBar) {
            // Without this call the header stays an unattached, empty bar, and the lookup in it
            // below finds nothing.
            window.set_titlebar(header);
        }
        HomeScreen home(registry_, withHeaderBar ? &header : nullptr);
        home.receiverSlot().pack_start(*Gtk::make_managed<Gtk::Button>("Receiver"));
        home.settingsSlot().pack_start(*Gtk::make_managed<Gtk::Button>("Settings"));
        home.playlistSlot().pack_start(*Gtk::make_managed<Gtk::Label>("Playlist"));
        home.controlBarSlot().pack_start(*Gtk::make_managed<Gtk::Label>("Control bar"));
        window.set_default_size(780, 620);
        window.add(home);
        window.show_all();
        ASSERT_TRUE(testing::showAndWaitForDraw(window));

        Gtk::Widget* inHeader = testing::findByAccessibleId(header, "home.compact");
        // The two checks belong together: with a header bar the button is in it and the screen's
        // own title bar is empty, without one it is the other way round. A lookup from the window
        // finds the button in both cases.
        EXPECT_EQ(inHeader != nullptr, withHeaderBar);
        EXPECT_EQ(home.titleBar().get_children().empty(), withHeaderBar);
        EXPECT_NE(testing::findByAccessibleId(window, "home.compact"), nullptr);
        testing::saveWindowScreenshot(
            window, withHeaderBar ? "home_frame_header_bar" : "home_frame_plain_title");
    }
}

}  // namespace
}  // namespace pelora
