#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

#include "ui/screens/receiver_selector/selector_sheet_model.h"

namespace pelora {

// One receiver in the selector: a button (dot, name over protocol, "Ready" when
// selected) and, for a receiver added by address, a remove button beside it. The row is
// kept while its receiver is listed and re-shown in place when the receiver changes.
class ReceiverRow : public Gtk::Box {
  public:
    ReceiverRow(std::function<void(const std::string& id)> onSelect,
                std::function<void(const std::string& id)> onRemove);

    void showModel(const SelectorRowModel& model);

    Gtk::Button& selectButton() { return selectButton_; }
    Gtk::Button& removeButton() { return removeButton_; }

  private:
    std::string id_;
    Gtk::Button selectButton_;
    Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Box dot_;
    Gtk::Box names_{Gtk::ORIENTATION_VERTICAL, 2};
    Gtk::Label name_;
    Gtk::Label protocol_;
    Gtk::Label ready_;
    Gtk::Button removeButton_;
    Gtk::Image removeIcon_;
};

}  // namespace pelora
