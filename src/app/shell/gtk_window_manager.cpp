/*
 * Carries out the shell's window requests on a GTK window that it refers to but does not own.
 * Delete events pass through onDeleteEvent(), which either lets GTK go on or turns them into a
 * notice to the close listeners. destroy() cuts that path first, then hides the window and calls
 * the closed callback.
 */
#include "app/shell/gtk_window_manager.h"

#include <fmt/format.h>

namespace pelora {

GtkWindowManager::GtkWindowManager(Gtk::Window& window, std::function<void()> closed)
    : window_(window), closed_(std::move(closed)), application_(window.get_application()) {
    // The false argument connects ahead of GTK's default handler, so returning true can stop the
    // close.
    deleteEvent_ = window_.signal_delete_event().connect(
        sigc::mem_fun(*this, &GtkWindowManager::onDeleteEvent), false);
}

GtkWindowManager::~GtkWindowManager() {
    deleteEvent_.disconnect();
    if (background_) {
        window_.get_style_context()->remove_provider(background_);
    }
}

void GtkWindowManager::applyOptions(const WindowOptions& options) {
    window_.unfullscreen();
    window_.unmaximize();
    window_.deiconify();
    window_.set_default_size(options.width, options.height);
    window_.resize(options.width, options.height);
    if (options.centred) {
        window_.set_position(Gtk::WIN_POS_CENTER);
    }
    Gdk::Geometry minimum{};
    minimum.min_width = options.minimumWidth;
    minimum.min_height = options.minimumHeight;
    window_.set_geometry_hints(window_, minimum, Gdk::HINT_MIN_SIZE);
    // The colour the window shows before the first frame, below the theme.
    background_ = Gtk::CssProvider::create();
    // The mask drops the alpha bits and the padding keeps six digits: 0xFF00000A becomes #00000a.
    background_->load_from_data(
        fmt::format("window {{ background-color: #{:06x}; }}", options.background & 0xFFFFFF));
    window_.get_style_context()->add_provider(background_,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);
    window_.set_title(options.title);
}

void GtkWindowManager::show() {
    if (application_ && !window_.get_application()) {
        application_->add_window(window_);
    }
    window_.show();
    // A minimised window still counts as visible, so show() alone would not bring it back.
    window_.deiconify();
}

void GtkWindowManager::destroy() {
    deleteEvent_.disconnect();
    window_.hide();
    if (closed_) {
        closed_();
    }
}

bool GtkWindowManager::onDeleteEvent(GdkEventAny*) {
    if (!preventClose_) {
        return false;
    }
    closeListeners_.notify();
    return true;
}

}  // namespace pelora
