/*
 * Drives the application root inside the test process, on a real GTK window, and checks what a
 * user would see after each change. The fixture builds the registry, window, window manager and
 * app, and each test calls start() before it touches the interface. From there a test acts through
 * a button, the tray, the open-files channel or a registry notifier, and reads the result from the
 * window or from registry state. Effects that arrive later through the main loop are polled with
 * runUntil, while those due at once are checked directly.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/pelora_app.h"
#include "app/shell/fake_shell.h"
#include "app/shell/gtk_window_manager.h"
#include "app/shell/open_files_channel.h"
#include "core/async/main_loop.h"
#include "core/network/network_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/preferences/application/preferences_providers.h"
#include "support/scratch_dir.h"
#include "support/ui/ui_testing.h"
#include "ui/screens/home/home_screen.h"
#include "ui/support/ui_providers.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The root on a real window with a fake tray and the in-process open-files channel,
// preferences and data in a scratch directory.
class PeloraAppFrameTest : public testing::UiTest {
  protected:
    // The scratch path is copied into the callbacks, so the preferences are read from and written
    // to this test's own directory.
    PeloraAppFrameTest()
        : registry_({
              appLocaleProvider.overrideWith([path = dir_.path()](Ref) {
                  return std::make_shared<AppLocaleNotifier>([path] { return path; });
              }),
              accentPaletteProvider.overrideWith([path = dir_.path()](Ref) {
                  return std::make_shared<AccentPaletteNotifier>([path] { return path; });
              }),
          }),
          windowManager_(window_, [this] { closed_ = true; }),
          app_(registry_, {}) {}

    // The window manager is set up before initState receives it, and build runs before the window
    // is shown. Both preferences are then loaded to the end, so a test's own select never competes
    // with the initial load.
    void start() {
        DesktopShellService::ensureWindowInitialized(windowManager_);
        app_.initState(PeloraAppShell{windowManager_, tray_, openFiles_, "", {}});
        app_.build(window_, nullptr);
        ASSERT_TRUE(testing::showAndWaitForDraw(window_));
        runUntilComplete(registry_.read(appLocaleProvider)->loaded());
        runUntilComplete(registry_.read(accentPaletteProvider)->loaded());
    }

    // The app goes first because it works on the registry, which must still be usable while the
    // app is disposed.
    void TearDown() override {
        app_.dispose();
        registry_.dispose();
        UiTest::TearDown();
    }

    std::pair<int, int> windowSize() {
        int width = 0;
        int height = 0;
        window_.get_size(width, height);
        return {width, height};
    }

    // Declaration order matters here: the registry's overrides read dir_, windowManager_ is built
    // on window_, and app_ on registry_.
    testing::ScratchDir dir_;
    Registry registry_;
    Gtk::Window window_;
    GtkWindowManager windowManager_;
    testing::FakeTray tray_;
    InProcessOpenFilesChannel openFiles_;
    PeloraApp app_;
    // Set by the callback handed to windowManager_, so a test can tell a finished close from a
    // window that is merely hidden.
    bool closed_ = false;
};

TEST_F(PeloraAppFrameTest, CompactModeResizesTheWindowAndKeepsItAbove) {
    // Keeping a window above others is up to a window manager, so one must be running before the
    // window is shown.
    testing::WindowManagerProcess windowManager;
    ASSERT_TRUE(windowManager.running());
    start();
    ASSERT_TRUE(runUntil([&] { return windowSize() == std::make_pair(780, 620); }));
    testing::saveScreenScreenshot("window_normal");

    app_.home()->compactButton().clicked();
    EXPECT_TRUE(runUntil([&] { return windowSize() == std::make_pair(480, 480); }))
        << windowSize().first << "x" << windowSize().second;
    EXPECT_TRUE(runUntil([&] { return testing::isKeptAbove(window_); }));
    // The predicate is never true, so this just runs the main loop for 200 ms to let drawing
    // settle before the screenshot.
    runUntil([] { return false; }, 200ms);
    testing::saveScreenScreenshot("window_compact");

    // The tray's entry goes through the root as well.
    tray_.click("compact");
    EXPECT_TRUE(runUntil([&] { return windowSize() == std::make_pair(780, 620); }));
    EXPECT_TRUE(runUntil([&] { return !testing::isKeptAbove(window_); }));
    EXPECT_FALSE(registry_.read(compactModeProvider)->state());
}

TEST_F(PeloraAppFrameTest, APaletteChangeRecoloursTheWindowAtOnce) {
    start();
    registry_.read(compactModeProvider)->set(true);
    auto& button = app_.home()->compactButton();
    // Amber is confirmed first, so the mint check below proves a change rather than a colour that
    // was there all along.
    EXPECT_EQ(testing::styleColour(button), "rgb(245,158,11)") << "amber";
    runUntilComplete(registry_.read(accentPaletteProvider)->select(AppAccentPalette::mint));
    EXPECT_EQ(testing::styleColour(button), "rgb(45,212,191)") << "mint";
}

TEST_F(PeloraAppFrameTest, ALanguageChangeRelabelsAndArabicTurnsTheLayoutRightToLeft) {
    start();
    auto& button = app_.home()->compactButton();
    EXPECT_EQ(button.get_tooltip_text(), "Mini window mode");
    EXPECT_EQ(button.get_direction(), Gtk::TEXT_DIR_LTR);

    runUntilComplete(registry_.read(appLocaleProvider)->select("ar"));
    // The expected text comes from the registry's current texts, which would also match if nothing
    // had switched; the next check rules that out.
    EXPECT_EQ(button.get_tooltip_text(), textsOf(registry_).miniWindowMode());
    EXPECT_NE(button.get_tooltip_text(), "Mini window mode");
    EXPECT_EQ(button.get_direction(), Gtk::TEXT_DIR_RTL);
    int x = 0;
    int y = 0;
    // The new position appears only after a layout pass, hence the polling. The button's origin is
    // translated to window coordinates, and x below 390, half of 780, puts it in the left half.
    ASSERT_TRUE(runUntil([&] {
        button.translate_coordinates(window_, 0, 0, x, y);
        return x < 780 / 2;
    })) << "the window buttons move to the left";
    testing::saveWindowScreenshot(window_, "window_arabic");

    runUntilComplete(registry_.read(appLocaleProvider)->select("en"));
    EXPECT_EQ(button.get_direction(), Gtk::TEXT_DIR_LTR);
    // Comparing with a std::string compares the characters, not two pointers.
    EXPECT_EQ(g_getenv("LANGUAGE"), std::string("en"));
}

TEST_F(PeloraAppFrameTest, ClosingTheWindowWhileIdleShutsDownThenClosesItForGood) {
    start();
    // Waiting for a running server first gives the later check that it stopped something to prove.
    ASSERT_TRUE(runUntilComplete(registry_.future(localServerStatusProvider)).isRunning);
    window_.close();
    EXPECT_TRUE(window_.get_visible()) << "the close request is intercepted";
    ASSERT_TRUE(runUntil([&] { return closed_; }));
    EXPECT_FALSE(registry_.read(localHttpServerProvider)->isRunning());
    EXPECT_FALSE(window_.get_visible());
}

TEST_F(PeloraAppFrameTest, FilesOpenedFromOutsideJoinThePlaylistTheFirstActive) {
    start();
    const std::string first = dir_.join("first.mkv");
    const std::string second = dir_.join("second.mp4");
    dir_.writeFile("first.mkv");
    dir_.writeFile("second.mp4");
    window_.hide();
    // Three paths with one repeated must give two items. The window is hidden beforehand so that
    // its return can be observed at the end.
    openFiles_.filesOpened({second, first, second});
    auto playlist = registry_.read(playlistProvider);
    ASSERT_TRUE(runUntil([&] { return playlist->state().items.size() == 2; }));
    // The same file now arrives as a URI and must match the existing item by its plain path,
    // leaving the count at two.
    openFiles_.filesOpened({"file://" + first});
    ASSERT_TRUE(runUntil([&] {
        const auto active = playlist->state().activeItem();
        return active && active->filePath == first;
    })) << "a file already in the playlist becomes the active one";
    EXPECT_EQ(playlist->state().items.size(), 2u);
    EXPECT_TRUE(runUntil([&] { return window_.get_visible(); })) << "the window is raised";
}

}  // namespace
}  // namespace pelora
