/*
 * Runs the program around one main window, whose presence decides what a command line does:
 * without a window its arguments are stored and activation builds the window and its session, and
 * with one the window is raised and receives the files. Termination signals and the quit action
 * ask the session to quit. The session gets a callback to forgetMainWindow(), which takes
 * everything down from the main loop and gives back the hold taken at creation, so the application
 * can end.
 */
#include "runner/pelora_application.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <csignal>

#include "app/main_window_session.h"
#include "core/utils/app_logger.h"
#include "runner/launch_arguments.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("PeloraApplication");
constexpr const char* kWindowIconResource = "/net/quenlo/pelora/assets/icons/app_icon.png";

}  // namespace

bool wantsHeaderBar(const Glib::RefPtr<Gdk::Screen>& screen) {
    GdkScreen* gdkScreen = screen->gobj();
    if (!GDK_IS_X11_SCREEN(gdkScreen)) {
        return true;
    }
    const char* manager = gdk_x11_screen_get_window_manager_name(gdkScreen);
    return manager != nullptr && std::string(manager) == "GNOME Shell";
}

PeloraApplication::PeloraApplication()
    : Gtk::Application(kApplicationId, Gio::APPLICATION_HANDLES_COMMAND_LINE) {}

PeloraApplication::~PeloraApplication() {
    // These sources carry a raw pointer to this object, so they must be gone before it is.
    for (guint source : signalSources_) {
        g_source_remove(source);
    }
    // The session was built on references to the window and the channel, so it goes while both
    // still exist.
    session_.reset();
}

Glib::RefPtr<PeloraApplication> PeloraApplication::create() {
    return Glib::RefPtr<PeloraApplication>(new PeloraApplication());
}

void PeloraApplication::installTerminationHandlers() {
    for (int signal : {SIGINT, SIGTERM}) {
        // GLib runs this callback from the main loop and not inside the signal handler itself, so
        // it may call GTK code.
        signalSources_.push_back(g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                static_cast<PeloraApplication*>(self)->onTerminationSignal();
                // Keeping the source installed means a repeated signal is still caught, and the
                // stored id stays valid for the destructor.
                return G_SOURCE_CONTINUE;
            },
            this));
    }
}

void PeloraApplication::onTerminationSignal() {
    // A second signal must not start the shutdown sequence again.
    if (terminating_) {
        return;
    }
    terminating_ = true;
    if (session_) {
        session_->quit();
    } else {
        // With no session there is nothing to shut down first, so the main loop is ended directly.
        quit();
    }
}

void PeloraApplication::on_startup() {
    // The base class initializes GTK here, so it runs before the rest.
    Gtk::Application::on_startup();
    // Without a session bus GApplication quietly runs every launch as its own instance.
    if (!get_dbus_connection()) {
        kLogger.warning(
            "Pas de bus de session : ce lancement tourne comme instance séparée, sans "
            "transmission des fichiers d'un lancement suivant");
    }
    auto raise = Gio::SimpleAction::create("raise");
    raise->signal_activate().connect([this](const Glib::VariantBase&) {
        if (session_) {
            session_->bringToFront();
        }
    });
    add_action(raise);
    auto quitAction = Gio::SimpleAction::create("quit");
    quitAction->signal_activate().connect([this](const Glib::VariantBase&) {
        if (session_) {
            session_->quit();
        }
    });
    add_action(quitAction);
}

void PeloraApplication::on_activate() {
    if (window_) {
        presentMainWindow();
        return;
    }
    createMainWindow();
}

int PeloraApplication::on_command_line(
    const Glib::RefPtr<Gio::ApplicationCommandLine>& commandLine) {
    int argc = 0;
    char** argv = commandLine->get_arguments(argc);
    std::vector<std::string> arguments(argv, argv + argc);
    // The array belongs to the caller; the strings were copied just above, so it can be freed.
    g_strfreev(argv);
    auto processed = processLaunchArguments(arguments, [&](const std::string& argument) {
        return commandLine->create_file_for_arg(argument);
    });
    if (window_) {
        presentMainWindow();
        auto files = forwardedFiles(processed);
        if (openFiles_ && !files.empty()) {
            openFiles_->filesOpened(files);
        }
        return 0;
    }
    // Must be set before activate(), which leads to createMainWindow(), where the session reads
    // it.
    launchArguments_ = std::move(processed);
    activate();
    return 0;
}

void PeloraApplication::presentMainWindow() {
    // Hiding the window took it out of the application, so it is put back before it is shown.
    if (!window_->get_application()) {
        add_window(*window_);
    }
    window_->show();
    window_->present();
}

void PeloraApplication::createMainWindow() {
    window_ = std::make_unique<Gtk::ApplicationWindow>();
    add_window(*window_);
    if (wantsHeaderBar(window_->get_screen())) {
        headerBar_ = std::make_unique<Gtk::HeaderBar>();
        headerBar_->set_title("Pelora");
        headerBar_->set_show_close_button(true);
        headerBar_->show();
        // GTK expects a custom title bar before the window is realized, so this comes ahead of any
        // showing.
        window_->set_titlebar(*headerBar_);
    } else {
        window_->set_title("Pelora");
    }
    try {
        window_->set_icon(Gdk::Pixbuf::create_from_resource(kWindowIconResource));
    } catch (const Glib::Error&) {
        // The window goes without an icon.
    }
    window_->set_default_size(1280, 720);
    // For the start-up benchmark and for people reading the log.
    firstFrame_ = window_->signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>&) {
            kLogger.info("Première image affichée");
            firstFrame_.disconnect();
            return false;
        },
        false);
    // The program lives as long as its window, hidden to the tray included (gtkmm takes
    // a hidden window out of the application).
    hold();
    // Created before the session, which receives a reference to it.
    openFiles_ = std::make_unique<InProcessOpenFilesChannel>();
    session_ = std::make_unique<MainWindowSession>(*window_, headerBar_.get(), launchArguments_,
                                                   *openFiles_, [this] { forgetMainWindow(); });
}

void PeloraApplication::forgetMainWindow() {
    // Called from inside the session: let it return before it goes.
    Glib::signal_idle().connect_once([this] {
        // The order matters: the session refers to the channel, the window and the header bar, so
        // it goes first. release() comes last because it balances hold() and may let the program
        // end.
        session_.reset();
        openFiles_.reset();
        if (window_ && window_->get_application()) {
            remove_window(*window_);
        }
        headerBar_.reset();
        window_.reset();
        release();
    });
}

}  // namespace pelora
