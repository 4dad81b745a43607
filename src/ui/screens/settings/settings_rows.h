#pragma once

#include <gtkmm.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/screens/settings/settings_page_model.h"

namespace pelora {

// A section title: upper case, small, bold, secondary colour, widely spaced.
class SectionHeader : public Gtk::Label {
  public:
    SectionHeader();
    void showTitle(const std::string& title);
};

// A card holding rows one below the other, with a thin divider between them.
class SettingsCard : public Gtk::Box {
  public:
    SettingsCard();
    // Adds row; rows after the first get a divider above them.
    void addRow(Gtk::Widget& row);
    // Shows or hides a row with its divider.
    void setRowVisible(Gtk::Widget& row, bool visible);

  private:
    std::vector<std::pair<Gtk::Widget*, Gtk::Separator*>> dividers_;
    bool empty_ = true;
};

// An information row: icon, small caption over a larger value, optional trailing button.
class InfoRow : public Gtk::Box {
  public:
    InfoRow();
    void showLook(const InfoRowLook& look);
    // The trailing icon button; hidden until given an icon.
    Gtk::Button& trailingButton() { return trailing_; }
    void showTrailingButton(const std::string& iconName, const std::string& text, bool shown);
    Gtk::Label& value() { return value_; }

  private:
    Gtk::Image icon_;
    Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
    Gtk::Label caption_;
    Gtk::Label value_;
    Gtk::Button trailing_;
    Gtk::Image trailingIcon_;
};

// A tappable row: accent icon, label, trailing icon.
class ActionRow : public Gtk::Button {
  public:
    ActionRow(const std::string& iconName, const std::string& trailingIconName);
    void showLabel(const std::string& label);

  private:
    Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Image icon_;
    Gtk::Label label_;
    Gtk::Image trailing_;
};

// Centres its child and gives it at most maxWidth pixels.
class MaxWidthBin : public Gtk::Bin {
  public:
    explicit MaxWidthBin(int maxWidth) : maxWidth_(maxWidth) { set_has_window(false); }

  protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;

  private:
    int maxWidth_;
};

// Puts the style class of tone on widget, removing the others.
void applyTone(Gtk::Widget& widget, InfoTone tone, bool icon);

}  // namespace pelora
