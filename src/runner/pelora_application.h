#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/open_files_channel.h"

namespace pelora {

class MainWindowSession;

// The program the user starts: one instance per desktop session. A later launch hands
// its command line to the running instance, which raises its window and opens the
// launch's files there; the later process then ends.
class PeloraApplication : public Gtk::Application {
  public:
    static constexpr const char* kApplicationId = "net.quenlo.pelora";

    static Glib::RefPtr<PeloraApplication> create();
    ~PeloraApplication() override;

    // Termination signals end the program through the shutdown sequence, status 0.
    void installTerminationHandlers();

    // The window of the first launch, absent before activation and after the end.
    Gtk::ApplicationWindow* mainWindow() const { return window_.get(); }

  protected:
    PeloraApplication();

    void on_startup() override;
    void on_activate() override;
    int on_command_line(const Glib::RefPtr<Gio::ApplicationCommandLine>& commandLine) override;

  private:
    void createMainWindow();
    void presentMainWindow();
    void forgetMainWindow();
    void onTerminationSignal();

    std::vector<std::string> launchArguments_;
    std::unique_ptr<Gtk::ApplicationWindow> window_;
    std::unique_ptr<Gtk::HeaderBar> headerBar_;
    std::unique_ptr<InProcessOpenFilesChannel> openFiles_;
    std::unique_ptr<MainWindowSession> session_;
    std::vector<guint> signalSources_;
    sigc::connection firstFrame_;
    bool terminating_ = false;
};

// True when the window should carry its own header bar: anything but an X11 desktop
// whose window manager is not GNOME Shell.
bool wantsHeaderBar(const Glib::RefPtr<Gdk::Screen>& screen);

}  // namespace pelora
