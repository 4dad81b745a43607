#pragma once

#include <functional>
#include <string>

#include "core/async/subscription.h"
#include "features/preferences/domain/theme_colours.h"

namespace pelora {

// How the main window starts, in logical pixels.
struct WindowOptions {
    int width = 780;
    int height = 620;
    bool centred = true;
    int minimumWidth = 460;
    int minimumHeight = 420;
    Argb background = ThemeColours::windowBackground;
    std::string title = "Pelora";
};

// What the desktop shell asks of the main window. The GTK implementation drives the
// application window; tests use a fake.
class WindowManager {
  public:
    virtual ~WindowManager() = default;

    // Takes the window out of full-screen, maximised or minimised state, then applies
    // the options in their order.
    virtual void applyOptions(const WindowOptions& options) = 0;
    // While on, a close request (close button, desktop) does not close the window but
    // reaches the close listeners.
    virtual void setPreventClose(bool prevent) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void minimize() = 0;
    virtual bool isVisible() const = 0;
    virtual void setSize(int width, int height) = 0;
    virtual void setAlwaysOnTop(bool above) = 0;
    // Closes the window for good; the program ends with it.
    virtual void destroy() = 0;
    virtual Subscription onCloseRequested(std::function<void()> listener) = 0;
};

}  // namespace pelora
