#pragma once

#include <gtkmm.h>

#include <memory>

#include "core/registry/registry.h"
#include "ui/components/bottom_sheet/bottom_sheet.h"
#include "ui/components/snack_bar/snack_bar.h"
#include "ui/screens/home/compact_button_look.h"
#include "ui/support/model_watch.h"

namespace pelora {

// The program's main screen: a title bar (cast mark, receiver button, compact-mode
// button, settings button) above the playlist panel and the control bar. The receiver
// button, the settings button, the playlist panel and the control bar are put into
// their slots by the screens that own them. Building the home screen starts the HTTP
// server (it reads the server's status entry).
//
// With a header bar the title bar's content goes into it, beside the window title and
// the close button, instead of a second bar below it.
class HomeScreen : public Gtk::Box {
  public:
    HomeScreen(Registry& registry, Gtk::HeaderBar* headerBar = nullptr,
               SnackBarTimings snackBarTimings = {});
    ~HomeScreen() override;

    Gtk::Box& receiverSlot() { return *receiverSlot_; }
    Gtk::Box& settingsSlot() { return *settingsSlot_; }
    Gtk::Box& playlistSlot() { return *playlistSlot_; }
    Gtk::Box& controlBarSlot() { return *controlBarSlot_; }

    SnackBar& snackBar() { return snackBar_; }
    BottomSheet& bottomSheet() { return bottomSheet_; }

    // A full page over the home screen, title bar included (the settings page); one at a
    // time. closePage() takes it away and frees it on a later turn, so that a page may
    // close itself from its own handlers.
    void showPage(std::unique_ptr<Gtk::Widget> page);
    void closePage();
    Gtk::Widget* page() const { return page_.get(); }

    Gtk::Button& compactButton() { return *compactButton_; }
    // The in-window title bar; empty when the header bar holds its content.
    Gtk::Box& titleBar() { return titleBar_; }

  private:
    void showCompactButton(const CompactButtonLook& look);

    Registry& registry_;
    Gtk::HeaderBar* headerBar_;
    Gtk::Box titleBar_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Box* titleStart_ = nullptr;
    Gtk::Box* titleEnd_ = nullptr;
    Gtk::Box* receiverSlot_ = nullptr;
    Gtk::Box* settingsSlot_ = nullptr;
    Gtk::Box* playlistSlot_ = nullptr;
    Gtk::Box* controlBarSlot_ = nullptr;
    Gtk::Overlay* body_ = nullptr;
    Gtk::Button* compactButton_ = nullptr;
    Gtk::Image* compactIcon_ = nullptr;
    SnackBar snackBar_;
    BottomSheet bottomSheet_;
    ModelWatch<CompactButtonLook> compactWatch_;
    std::unique_ptr<Gtk::Widget> page_;
};

}  // namespace pelora
