/*
 * Parses a view from its .ui resource; gtkmm throws if it is missing.
 */
#include "ui/support/ui_resource.h"

#include <string>

namespace pelora {

Glib::RefPtr<Gtk::Builder> loadView(std::string_view path) {
    return Gtk::Builder::create_from_resource(std::string(kUiResourcePrefix) + std::string(path));
}

}  // namespace pelora
