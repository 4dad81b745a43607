#pragma once

#include <gtkmm.h>

#include <string_view>

namespace pelora {

// The views of the screens and components: every .ui file below src/ui is compiled into
// the application library under this prefix, by its path below src/ui
// ("screens/home/home_screen.ui").
inline constexpr std::string_view kUiResourcePrefix = "/net/quenlo/pelora/ui/";

// A builder holding one view. A widget taken from it belongs to the builder until a
// container takes it: add every root widget to its parent before the builder goes.
Glib::RefPtr<Gtk::Builder> loadView(std::string_view path);

// The widget of that id, or a failure naming it (a .ui file out of step with its class).
template <typename W>
W& viewWidget(const Glib::RefPtr<Gtk::Builder>& builder, const char* id) {
    W* widget = nullptr;
    builder->get_widget(id, widget);
    if (widget == nullptr) {
        throw std::logic_error(std::string("view has no ") + id);
    }
    return *widget;
}

}  // namespace pelora
