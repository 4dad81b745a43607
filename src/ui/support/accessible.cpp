/*
 * Sets names, tooltips and test ids on widgets, calling ATK directly on each widget's accessible
 * object.
 */
#include "ui/support/accessible.h"

#include <atk/atk.h>

namespace pelora {

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
    atk_object_set_name(widget.get_accessible()->gobj(), name.c_str());
}

void setIconButtonText(Gtk::Widget& button, const std::string& text) {
    button.set_tooltip_text(text);
    setAccessibleName(button, text);
}

void setAccessibleId(Gtk::Widget& widget, std::string_view id) {
    // A string_view need not end in a null character, so it is copied for the C call.
    atk_object_set_accessible_id(widget.get_accessible()->gobj(), std::string(id).c_str());
}

}  // namespace pelora
