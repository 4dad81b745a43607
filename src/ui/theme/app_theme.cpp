#include "ui/theme/app_theme.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/storage/embedded_resource.h"
#include "features/preferences/domain/theme_colours.h"

namespace pelora {
namespace {

// CSS has no ARGB notation; every colour of the theme is opaque, so alpha is dropped.
std::string cssColour(Argb colour) {
    return fmt::format("#{:06x}", colour & 0xFFFFFFu);
}

std::string styleSheet() {
    // Only a broken build lacks it; the colours alone still give a usable window.
    return embeddedResource(AppTheme::kStyleSheetResource).value_or("");
}

}  // namespace

std::string AppTheme::colourDefinitions(AppAccentPalette palette) {
    const std::vector<std::pair<const char*, Argb>> colours = {
        {"accent", paletteAccent(palette)},
        {"on_accent", paletteOnAccent(palette)},
        {"window_background", ThemeColours::windowBackground},
        {"page_background", ThemeColours::pageBackground},
        {"surface", ThemeColours::surface},
        {"raised_surface", ThemeColours::raisedSurface},
        {"outline", ThemeColours::outline},
        {"primary_text", ThemeColours::primaryText},
        {"secondary_text", ThemeColours::secondaryText},
        {"success_colour", ThemeColours::success},
        {"warning_colour", ThemeColours::warning},
        {"error_colour", ThemeColours::error},
        // GTK's own names, read by stock widgets and by other themes' rules.
        {"theme_bg_color", ThemeColours::pageBackground},
        {"theme_fg_color", ThemeColours::primaryText},
        {"theme_base_color", ThemeColours::surface},
        {"theme_text_color", ThemeColours::primaryText},
        {"theme_selected_bg_color", paletteAccent(palette)},
        {"theme_selected_fg_color", paletteOnAccent(palette)},
        {"borders", ThemeColours::outline},
        {"error_color", ThemeColours::error},
        {"warning_color", ThemeColours::warning},
        {"success_color", ThemeColours::success},
    };
    std::string lines;
    for (const auto& [name, colour] : colours) {
        lines += fmt::format("@define-color {} {};\n", name, cssColour(colour));
    }
    return lines;
}

std::string AppTheme::darkFor(AppAccentPalette palette) {
    return colourDefinitions(palette) + "\n" + styleSheet();
}

Gdk::RGBA AppTheme::accentOf(Gtk::Widget& widget) {
    Gdk::RGBA accent;
    if (!widget.get_style_context()->lookup_color("accent", accent)) {
        // No theme installed on this widget's screen: the default palette's accent.
        accent.set(cssColour(paletteAccent(kDefaultAccentPalette)));
    }
    return accent;
}

}  // namespace pelora
