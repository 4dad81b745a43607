#pragma once

#include <gtkmm.h>

#include "app/shell/window_manager.h"
#include "core/async/listener_list.h"

namespace pelora {

// The main window as the desktop shell sees it. gtkmm takes a hidden window out of its
// application; showing it again puts it back. destroy() hides it for good and tells
// `closed`, which ends the program.
class GtkWindowManager : public WindowManager {
  public:
    GtkWindowManager(Gtk::Window& window, std::function<void()> closed);
    ~GtkWindowManager() override;

    void applyOptions(const WindowOptions& options) override;
    void setPreventClose(bool prevent) override { preventClose_ = prevent; }
    void show() override;
    void hide() override { window_.hide(); }
    void focus() override { window_.present(); }
    void minimize() override { window_.iconify(); }
    bool isVisible() const override { return window_.get_visible(); }
    void setSize(int width, int height) override { window_.resize(width, height); }
    void setAlwaysOnTop(bool above) override { window_.set_keep_above(above); }
    void destroy() override;
    Subscription onCloseRequested(std::function<void()> listener) override {
        return closeListeners_.add(std::move(listener));
    }

  private:
    bool onDeleteEvent(GdkEventAny* event);

    Gtk::Window& window_;
    std::function<void()> closed_;
    Glib::RefPtr<Gtk::Application> application_;
    bool preventClose_ = false;
    ListenerList<> closeListeners_;
    sigc::connection deleteEvent_;
    Glib::RefPtr<Gtk::CssProvider> background_;
};

}  // namespace pelora
