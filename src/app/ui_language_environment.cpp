#include "app/ui_language_environment.h"

#include <glib.h>
#include <gtkmm/widget.h>

extern "C" {
// glibc's gettext keeps translations until this counter changes.
extern int _nl_msg_cat_cntr;
}

namespace pelora {

void applyUiLanguageEnvironment(const std::string& languageCode, bool rightToLeft) {
    g_setenv("LANGUAGE", languageCode.c_str(), TRUE);
    ++_nl_msg_cat_cntr;
    Gtk::Widget::set_default_direction(rightToLeft ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
}

}  // namespace pelora
