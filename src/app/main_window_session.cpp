/*
 * Assembles the main window's parts, connects them and takes them down in a fixed order. The
 * constructor prepares the window, hands the shell its services, builds the interface and then
 * starts the media controls, whose raise and quit requests come back to this object. The
 * destructor goes the other way, starting with those controls.
 */
#include "app/main_window_session.h"

#include <glib/gstdio.h>

#include "app/linux_desktop_integration_service.h"
#include "app/mpris/mpris_service.h"
#include "core/async/main_loop.h"
#include "core/utils/app_logger.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("MainWindowSession");
constexpr const char* kTrayIconResource = "/net/quenlo/pelora/assets/icons/tray_icon.png";

}  // namespace

// Members are initialised in declaration order, so registry_ and windowManager_ exist before app_,
// which is built on the registry.
MainWindowSession::MainWindowSession(Gtk::ApplicationWindow& window, Gtk::HeaderBar* headerBar,
                                     std::vector<std::string> args, OpenFilesChannel& openFiles,
                                     std::function<void()> closed)
    : windowManager_(window, std::move(closed)), app_(registry_, std::move(args)) {
    DesktopShellService::ensureWindowInitialized(windowManager_);
    app_.initState(PeloraAppShell{
        .window = windowManager_,
        .tray = tray_,
        .openFiles = openFiles,
        .trayIconPath = trayIconFile(),
        .autoIntegrate = [] { return LinuxDesktopIntegrationService::ensureAutoIntegrated(); },
    });
    app_.build(window, headerBar);
    mpris_ = std::make_shared<MprisService>(
        registry_,
        MprisShellHooks{.raise = [this] { bringToFront(); }, .quit = [this] { quit(); }});
    mpris_->start().detach();
}

MainWindowSession::~MainWindowSession() {
    // The hooks given to the service capture this, so it is stopped before the parts they reach
    // are disposed.
    mpris_->stop();
    app_.dispose();
    registry_.dispose();
    // Lets completions that are already due unwind before the loop goes away.
    drainPendingEvents();
}

void MainWindowSession::quit() {
    // The shell can be null, and a request is then ignored. The same holds in bringToFront.
    if (auto* shell = app_.shell()) {
        shell->quit().detach();
    }
}

void MainWindowSession::bringToFront() {
    if (auto* shell = app_.shell()) {
        shell->bringToFront().detach();
    }
}

// The path is returned even when nothing could be written; failures are only logged.
std::string MainWindowSession::trayIconFile() {
    const std::string dir = std::string(g_get_user_runtime_dir()) + "/net.quenlo.pelora";
    const std::string path = dir + "/tray_icon.png";
    try {
        auto bytes = Gio::Resource::lookup_data_global(kTrayIconResource);
        gsize size = 0;
        const void* data = bytes->get_data(size);
        g_mkdir_with_parents(dir.c_str(), 0700);
        // The size is passed explicitly because PNG data contains zero bytes. A directory that
        // could not be created shows up here as a failed write.
        if (!g_file_set_contents(path.c_str(), static_cast<const char*>(data),
                                 static_cast<gssize>(size), nullptr)) {
            kLogger.warning("Icône de la zone de notification non écrite : " + path);
        }
    } catch (const Glib::Error& error) {
        kLogger.warning("Icône de la zone de notification absente : " + std::string(error.what()));
    }
    return path;
}

}  // namespace pelora
