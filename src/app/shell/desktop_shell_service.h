#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/tray_service.h"
#include "app/shell/window_manager.h"
#include "core/async/subscription.h"
#include "core/async/task.h"

namespace pelora {

// What the application root gives the shell to act on.
struct DesktopShellCallbacks {
    std::function<Task<void>()> playPause;
    std::function<Task<void>()> stop;
    std::function<Task<void>()> toggleCompactMode;
    // The shutdown sequence.
    std::function<Task<void>()> cleanup;
    // True while a session is connecting, buffering, playing or paused.
    std::function<bool()> isCasting;
    // The automatic desktop integration, started by attach() without waiting.
    std::function<Task<void>()> autoIntegrate;
};

// The main window and the tray: close handling (the program stays while something is
// cast), the tray menu, compact mode and raising the window.
//
// Without a tray host the window cannot come back from hiding but by another launch,
// so a close while casting minimises it instead: casting goes on and the window stays
// in the dock or task list.
class DesktopShellService : public std::enable_shared_from_this<DesktopShellService> {
  public:
    static constexpr int kNormalWidth = 780;
    static constexpr int kNormalHeight = 620;
    static constexpr int kCompactWidth = 480;
    static constexpr int kCompactHeight = 480;

    DesktopShellService(WindowManager& window, TrayService& tray, DesktopShellCallbacks callbacks,
                        std::string trayIconPath);
    ~DesktopShellService();

    // Before the first frame: size, centring, minimum size, background and title, then
    // close interception on, the window shown and focused.
    static void ensureWindowInitialized(WindowManager& window, const WindowOptions& options = {});

    // The tray menu, top to bottom. Its labels are French in every language.
    static const std::vector<TrayMenuItem>& trayMenu();

    // Listens to the window and the tray, starts the desktop integration, sets the tray
    // icon and menu (a tray that fails leaves the program without one). Once only.
    Task<void> attach();
    Task<void> onWindowClose();
    Task<void> onTrayMenuItemClick(std::string key);
    Task<void> setCompactMode(bool compact);
    Task<void> bringToFront();
    // The shutdown sequence, then the window closes for good (the program ends with it).
    // The tray's quit entry, the desktop's media controls and termination signals.
    Task<void> quit();
    void dispose();

    bool attached() const { return attached_; }

  private:
    WindowManager& window_;
    TrayService& tray_;
    DesktopShellCallbacks callbacks_;
    std::string trayIconPath_;
    bool attached_ = false;
    bool closing_ = false;
    Subscription windowListener_;
    Subscription trayListener_;
};

}  // namespace pelora
