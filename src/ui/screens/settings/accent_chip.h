#pragma once

#include <gtkmm.h>

#include <string>

#include "features/preferences/domain/app_accent_palette.h"

namespace pelora {

// A palette choice: a dot in the palette's own accent and its name. The chip of the
// palette in effect is tinted, bordered and bold, with a check mark inside its dot.
class AccentChip : public Gtk::Button {
  public:
    explicit AccentChip(AppAccentPalette palette);

    AppAccentPalette palette() const { return palette_; }
    void showLook(const std::string& label, bool selected);
    bool selected() const { return selected_; }

  private:
    bool drawDot(const Cairo::RefPtr<Cairo::Context>& cr);

    AppAccentPalette palette_;
    bool selected_ = false;
    Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::DrawingArea dot_;
    Gtk::Label label_;
};

}  // namespace pelora
