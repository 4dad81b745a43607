#pragma once

#include <gtkmm/widget.h>

#include <string>
#include <string_view>

#include "features/preferences/domain/app_accent_palette.h"

namespace pelora {

// The program's one dark theme as CSS: the named colours of the colour roles and of
// the accent palette, then the static style sheet that uses only those names.
struct AppTheme {
    AppTheme() = delete;

    static constexpr std::string_view kStyleSheetResource = "/net/quenlo/pelora/theme/theme.css";

    // "@define-color NAME #rrggbb;" lines: accent, on_accent, the colour roles, and
    // GTK's standard names mapped onto them.
    static std::string colourDefinitions(AppAccentPalette palette);

    // The colour definitions followed by the style sheet.
    static std::string darkFor(AppAccentPalette palette);

    // The accent of the theme in effect where widget is: for highlights drawn by hand.
    static Gdk::RGBA accentOf(Gtk::Widget& widget);
};

}  // namespace pelora
