#pragma once

#include <gtkmm.h>

#include "core/registry/registry.h"
#include "ui/components/bottom_sheet/bottom_sheet.h"
#include "ui/components/snack_bar/snack_bar.h"
#include "ui/screens/receiver_selector/receiver_pill_look.h"
#include "ui/support/model_watch.h"

namespace pelora {

// The receiver button of the title bar: the selected receiver, or that the program is
// searching, or "My TV"; pressing it opens the receiver selector in `sheet`.
class ReceiverPillButton : public Gtk::Button {
  public:
    ReceiverPillButton(Registry& registry, BottomSheet& sheet, SnackBar& snackBar);

    Gtk::Label& label() { return label_; }

  private:
    void showLook(const ReceiverPillLook& look);

    Registry& registry_;
    BottomSheet& sheet_;
    SnackBar& snackBar_;
    Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Box dot_;
    Gtk::Spinner spinner_;
    Gtk::Image tvIcon_;
    Gtk::Label label_;
    Gtk::Image arrow_;
    ModelWatch<ReceiverPillLook> watch_;
};

}  // namespace pelora
