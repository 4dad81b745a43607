#pragma once

#include <gtkmm.h>

#include <string>
#include <string_view>

namespace pelora {

// The name screen readers (and the end-to-end tests) find a widget by. A labelled
// button is named after its label already; everything else gets it here.
void setAccessibleName(Gtk::Widget& widget, const std::string& name);

// An icon-only button shows its text as a tooltip; GTK would name it after its icon
// and give the tooltip only as the description, so both are set together.
void setIconButtonText(Gtk::Widget& button, const std::string& text);

// A name for tests that does not change with the language ("home.compact").
void setAccessibleId(Gtk::Widget& widget, std::string_view id);

}  // namespace pelora
