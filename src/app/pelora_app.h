#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/desktop_shell_service.h"
#include "app/shell/external_file_open_service.h"
#include "core/async/subscription.h"
#include "core/async/task.h"
#include "core/registry/registry.h"

namespace pelora {

class HomeScreen;
class PlaybackActions;
class ScreenTheme;

// The platform services the root works through: the real window and tray in the
// program, fakes in tests.
struct PeloraAppShell {
    WindowManager& window;
    TrayService& tray;
    OpenFilesChannel& openFiles;
    // The tray icon file.
    std::string trayIconPath;
    // The automatic desktop integration; empty: none.
    std::function<Task<void>()> autoIntegrate;
};

// The root application object: runs inside the service registry, attaches the desktop
// shell and the external files, builds the application frame (theme, language, home
// screen) and owns the orderly shutdown.
class PeloraApp {
  public:
    PeloraApp(Registry& registry, std::vector<std::string> args);
    ~PeloraApp();

    // Without a window: starts the HTTP server (the home screen does it in the program).
    Task<void> start();

    // Creates the desktop shell and the external file service and starts both without
    // waiting for them.
    void initState(PeloraAppShell shell);

    // The application frame around the home screen, put into the window's content. With
    // a header bar the home screen's title bar goes into it. The palette and the language
    // are followed from here on: the whole window restyles, re-labels and, for Arabic,
    // turns right-to-left at once.
    HomeScreen& build(Gtk::Window& window, Gtk::HeaderBar* headerBar);

    // Removes the shell's and the file service's listeners and the tray icon.
    void dispose();

    // The shutdown sequence, strictly in order, each step awaited before the next.
    Task<void> _cleanupBeforeExit();
    // Adds the files to the playlist, the first of them active, and raises the window.
    Task<void> _handleExternalFilesOpened(std::vector<std::string> paths);
    Task<void> _toggleCompactMode();

    const std::vector<std::string>& args() const { return args_; }
    DesktopShellService* shell() const { return shell_.get(); }
    HomeScreen* home() const { return home_.get(); }

  private:
    bool isCasting();
    void applyLanguage();

    Registry& registry_;
    std::vector<std::string> args_;
    std::shared_ptr<DesktopShellService> shell_;
    std::shared_ptr<ExternalFileOpenService> externalFiles_;
    std::unique_ptr<ScreenTheme> theme_;
    std::shared_ptr<PlaybackActions> playbackActions_;
    std::unique_ptr<HomeScreen> home_;
    Subscription compactMode_;
    Subscription language_;
};

}  // namespace pelora
