#pragma once

#include <gtkmm.h>

#include <string>

#include "features/discovery/domain/cast_protocol_type.h"
#include "l10n/app_localizations.h"

namespace pelora {

// The dialog to add a receiver by address: the address (focused when it opens), the
// family (Google Cast first) and an optional name, with Cancel and Add. It starts empty
// every time; the caller reads the trimmed values once Add was pressed.
class ManualIpDialog : public Gtk::Dialog {
  public:
    ManualIpDialog(const AppLocalizations& texts, Gtk::Window* parent);

    std::string ip() const;
    std::string name() const;
    CastProtocolType protocol() const;

    Gtk::Entry& ipEntry() { return ip_; }
    Gtk::ComboBoxText& protocolChoice() { return protocol_; }
    Gtk::Entry& nameEntry() { return name_; }
    Gtk::Button& cancelButton() { return *cancel_; }
    Gtk::Button& addButton() { return *add_; }

  private:
    Gtk::HeaderBar titleBar_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box fields_{Gtk::ORIENTATION_VERTICAL, 6};
    Gtk::Label ipLabel_;
    Gtk::Entry ip_;
    Gtk::Label protocolLabel_;
    Gtk::ComboBoxText protocol_;
    Gtk::Label nameLabel_;
    Gtk::Entry name_;
    Gtk::Button* cancel_ = nullptr;
    Gtk::Button* add_ = nullptr;
};

}  // namespace pelora
