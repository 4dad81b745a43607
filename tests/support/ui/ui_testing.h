#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace pelora::testing {

// GTK for in-process widget tests, initialised once per process (no Gtk::Application).
void ensureGtk();

// Base fixture of widget tests: GTK is ready before the fixture's own members are
// built; what the test left pending is dispatched before the next one starts.
class UiTest : public ::testing::Test {
  protected:
    UiTest() { ensureGtk(); }
    void TearDown() override;
};

// Iterates the main loop until pred() holds or the limit passes; pred()'s last value.
bool iterateUntil(const std::function<bool()>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(5));

// Shows the window and waits until it is mapped and has drawn a frame.
bool showAndWaitForDraw(Gtk::Window& window);

// Runs xdotool with the given arguments ("mousemove 10 20 click 1") and waits for it
// while the main loop runs (xdotool may wait for the window to answer).
bool runXdotool(const std::string& arguments);

// A real pointer click (xdotool, through the X server) at a point of the window, given
// in the window's coordinates; returns once the X server has taken the click.
bool clickInWindow(Gtk::Window& window, int x, int y);

// The first widget below root (root included, internal children too) whose accessible
// id or accessible name is the one asked for; null when there is none.
Gtk::Widget* findByAccessibleId(Gtk::Widget& root, std::string_view id);
Gtk::Widget* findByAccessibleName(Gtk::Widget& root, std::string_view name);

template <typename W>
W& findAs(Gtk::Widget& root, std::string_view accessibleId) {
    auto* widget = dynamic_cast<W*>(findByAccessibleId(root, accessibleId));
    if (widget == nullptr) {
        throw std::runtime_error("no widget with accessible id " + std::string(accessibleId));
    }
    return *widget;
}

std::string accessibleNameOf(Gtk::Widget& widget);

// Writes what the window shows (its client area) to <build>/screenshots/<name>.png and
// returns the path; the whole screen, window manager frames included, with the second.
std::string saveWindowScreenshot(Gtk::Window& window, const std::string& name);
std::string saveScreenScreenshot(const std::string& name);

// A window manager (openbox) on the test process's display, for what needs one:
// keep-above, frames around windows in screenshots, sizes negotiated like on a desktop.
class WindowManagerProcess {
  public:
    WindowManagerProcess();
    ~WindowManagerProcess();
    WindowManagerProcess(const WindowManagerProcess&) = delete;
    WindowManagerProcess& operator=(const WindowManagerProcess&) = delete;
    // True once it manages the screen.
    bool running() const { return running_; }

  private:
    GPid pid_ = 0;
    bool running_ = false;
};

// True when the window manager keeps the window above others (_NET_WM_STATE_ABOVE).
bool isKeptAbove(Gtk::Window& window);

// The colour a style property resolves to for the widget in its current state,
// as "rgb(r,g,b)" (or "rgba(...)"): what the theme makes of it.
std::string styleColour(Gtk::Widget& widget, const char* property = "color");

}  // namespace pelora::testing
