/*
 * Lets tests drive GTK widgets in process: show a window, find widgets by accessible id or name,
 * send pointer input, and read back pixels or colours. Waiting for a frame, for xdotool or for
 * openbox goes through iterateUntil, so GTK keeps handling events meanwhile. GTK has to be
 * initialised by ensureGtk first, and the helpers that read a window's GdkWindow need it realized.
 */
#include "support/ui/ui_testing.h"

#include <atk/atk.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>

#include "core/async/main_loop.h"
#include "core/utils/glib_string.h"

namespace pelora::testing {
namespace {

// Depth first, a widget before its children: an ancestor that matches wins over a match inside it.
Gtk::Widget* findWidget(Gtk::Widget& root, const std::function<bool(Gtk::Widget&)>& matches) {
    if (matches(root)) {
        return &root;
    }
    auto* container = dynamic_cast<Gtk::Container*>(&root);
    if (container == nullptr) {
        return nullptr;
    }
    Gtk::Widget* found = nullptr;
    // forall also walks internal children (a header bar's title, a dialog's action area).
    container->forall([&](Gtk::Widget& child) {
        // forall cannot be stopped early, so the remaining siblings are visited but skipped, which
        // keeps the first match.
        if (found == nullptr) {
            found = findWidget(child, matches);
        }
    });
    return found;
}

std::string screenshotPath(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(PELORA_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    return (dir / (name + ".png")).string();
}

std::string savePixbuf(GdkWindow* window, int width, int height, const std::string& name) {
    // The pixbuf is a new reference owned here, released once it has been written.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
    if (pixbuf == nullptr) {
        ADD_FAILURE() << "cannot read the window's pixels for " << name;
        return {};
    }
    const std::string path = screenshotPath(name);
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) {
        ADD_FAILURE() << "cannot write " << path << ": " << error->message;
        g_error_free(error);
    }
    g_object_unref(pixbuf);
    return path;
}

}  // namespace

void ensureGtk() {
    // The static runs this once per process; later calls reuse the result, a failure included.
    // gtk_init_check reports a missing display instead of exiting, so it becomes a test failure.
    static const bool ready = [] {
        if (!gtk_init_check(nullptr, nullptr)) {
            return false;
        }
        // Neither Gtk::Main nor Gtk::Application is created here, so gtkmm's own type registration
        // has to be started by hand.
        Gtk::Main::init_gtkmm_internals();
        // Without animations, GTK's own transitions do not make sizes and pixels depend on timing.
        Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
        return true;
    }();
    ASSERT_TRUE(ready) << "no display: run the UI tests through their own binary";
}

void UiTest::TearDown() {
    // A fixture that overrides TearDown calls this one last, so that events from destroying its
    // windows are dispatched too.
    drainPendingEvents();
}

bool iterateUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return runUntil(pred, limit);
}

bool showAndWaitForDraw(Gtk::Window& window) {
    bool drawn = false;
    auto connection = window.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            drawn = true;
            // False lets the drawing go on to the default handler.
            return false;
        },
        false);
    window.show();
    // A window already shown and drawn draws again only when asked.
    window.queue_draw();
    const bool ok = iterateUntil([&] { return drawn && window.get_mapped(); });
    // The handler refers to a local variable, so it must be gone before returning, also after a
    // timeout.
    connection.disconnect();
    // The frame that was just drawn has reached the server once the events are handled.
    drainPendingEvents(std::chrono::milliseconds(50));
    return ok;
}

bool runXdotool(const std::string& arguments) {
    const std::string command = "xdotool " + arguments;
    gchar** argv = nullptr;
    // Splits by the shell's quoting rules, but no shell runs: variables and pipes are not
    // interpreted.
    if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr)) {
        return false;
    }
    GPid pid = 0;
    // A child watch needs a child that GLib has not reaped, hence G_SPAWN_DO_NOT_REAP_CHILD.
    const bool spawned =
        g_spawn_async(nullptr, argv, nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                      nullptr, nullptr, &pid, nullptr);
    g_strfreev(argv);
    if (!spawned) {
        return false;
    }
    bool exited = false;
    g_child_watch_add(
        pid,
        [](GPid child, gint, gpointer done) {
            g_spawn_close_pid(child);
            *static_cast<bool*>(done) = true;
        },
        &exited);
    return iterateUntil([&] { return exited; });
}

bool clickInWindow(Gtk::Window& window, int x, int y) {
    int originX = 0;
    int originY = 0;
    // xdotool moves in screen coordinates: with the window's origin at (30, 40), the point (200,
    // 20) gives "mousemove 230 60 click 1".
    window.get_window()->get_origin(originX, originY);
    return runXdotool("mousemove " + std::to_string(originX + x) + " " +
                      std::to_string(originY + y) + " click 1");
}

Gtk::Widget* findByAccessibleId(Gtk::Widget& root, std::string_view id) {
    return findWidget(root, [&](Gtk::Widget& widget) {
        const char* value = atk_object_get_accessible_id(widget.get_accessible()->gobj());
        // A widget without an id gives null, which must not be compared as a string.
        return value != nullptr && id == value;
    });
}

Gtk::Widget* findByAccessibleName(Gtk::Widget& root, std::string_view name) {
    return findWidget(root, [&](Gtk::Widget& widget) { return accessibleNameOf(widget) == name; });
}

std::string accessibleNameOf(Gtk::Widget& widget) {
    // Null becomes an empty string, so findByAccessibleName with an empty name matches the first
    // unnamed widget.
    const char* name = atk_object_get_name(widget.get_accessible()->gobj());
    return name != nullptr ? name : "";
}

std::string saveWindowScreenshot(Gtk::Window& window, const std::string& name) {
    // Empty until the window is realized.
    auto gdkWindow = window.get_window();
    if (!gdkWindow) {
        ADD_FAILURE() << "the window is not realized";
        return {};
    }
    return savePixbuf(gdkWindow->gobj(), gdkWindow->get_width(), gdkWindow->get_height(), name);
}

std::string saveScreenScreenshot(const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    return savePixbuf(root, gdk_window_get_width(root), gdk_window_get_height(root), name);
}

// When openbox cannot be started, pid_ stays 0 and running() stays false; a test has to check
// running().
WindowManagerProcess::WindowManagerProcess() {
    const gchar* argv[] = {"openbox", "--sm-disable", nullptr};
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid_, nullptr)) {
        return;
    }
    // It manages the screen once it has set the window manager's name.
    running_ = iterateUntil(
        [] {
            // GDK answers "unknown" as long as no window manager has announced itself.
            const char* name = gdk_x11_screen_get_window_manager_name(gdk_screen_get_default());
            return name != nullptr && std::string(name) != "unknown";
        },
        std::chrono::seconds(5));
}

WindowManagerProcess::~WindowManagerProcess() {
    // With pid 0, kill would signal the test's whole process group. Waiting reaps the child and
    // makes sure that openbox has ended before the destructor returns.
    if (pid_ != 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
    }
}

bool isKeptAbove(Gtk::Window& window) {
    const auto xid = GDK_WINDOW_XID(window.get_window()->gobj());
    const std::string command = "xprop -id " + std::to_string(xid) + " _NET_WM_STATE";
    gchar* out = nullptr;
    // This blocks without running the main loop. If xprop cannot be started, out stays null and
    // the answer is false.
    g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr);
    const bool above = out != nullptr && std::strstr(out, "_NET_WM_STATE_ABOVE") != nullptr;
    g_free(out);
    return above;
}

std::string styleColour(Gtk::Widget& widget, const char* property) {
    GtkStyleContext* context = gtk_widget_get_style_context(widget.gobj());
    GdkRGBA* colour = nullptr;
    // Returns a newly allocated copy of the colour, freed below. The property has to be one that
    // holds a colour, since the result is written through a GdkRGBA pointer.
    gtk_style_context_get(context, gtk_style_context_get_state(context), property, &colour,
                          nullptr);
    if (colour == nullptr) {
        return {};
    }
    std::string result = takeGlibString(gdk_rgba_to_string(colour));
    gdk_rgba_free(colour);
    return result;
}

}  // namespace pelora::testing
