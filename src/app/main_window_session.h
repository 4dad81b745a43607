#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/pelora_app.h"
#include "app/shell/ayatana_tray.h"
#include "app/shell/gtk_window_manager.h"
#include "app/shell/open_files_channel.h"
#include "core/registry/registry.h"

namespace pelora {

class MprisService;

// Everything the program runs in its main window, from the runner's window (created
// hidden) to the end: the registry, the root, the window's and the tray's shell
// services, the media controls. The window is set up and shown, the home screen built
// and the shell attached before the first frame. Ends when the window is closed for good.
class MainWindowSession {
  public:
    // closed: the window has been closed for good, the program may end.
    MainWindowSession(Gtk::ApplicationWindow& window, Gtk::HeaderBar* headerBar,
                      std::vector<std::string> args, OpenFilesChannel& openFiles,
                      std::function<void()> closed);
    ~MainWindowSession();
    MainWindowSession(const MainWindowSession&) = delete;
    MainWindowSession& operator=(const MainWindowSession&) = delete;

    // The shutdown sequence, then the window closes: a termination signal or Quit from
    // the desktop's media controls.
    void quit();
    void bringToFront();

    Registry& registry() { return registry_; }
    PeloraApp& app() { return app_; }

    // The tray icon, written out of the program's resources for the tray host to read.
    static std::string trayIconFile();

  private:
    Registry registry_;
    GtkWindowManager windowManager_;
    AyatanaTray tray_;
    PeloraApp app_;
    std::shared_ptr<MprisService> mpris_;
};

}  // namespace pelora
