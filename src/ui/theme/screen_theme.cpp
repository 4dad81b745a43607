/*
 * Puts the CSS that AppTheme builds on one screen and swaps it when the accent palette changes.
 * Both apply and follow end in applyStyleSheet, which loads a fresh provider, adds it, and only
 * then takes away the one held in provider_.
 */
#include "ui/theme/screen_theme.h"

#include <gtkmm/icontheme.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include <utility>

#include "core/utils/app_logger.h"
#include "ui/theme/app_theme.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("ScreenTheme");

}  // namespace

ScreenTheme::ScreenTheme(Glib::RefPtr<Gdk::Screen> screen) : screen_(std::move(screen)) {
    // The theme's colours are drawn for a dark window; GTK's own parts (scroll bars,
    // check marks, the header bar's buttons) must be dark too.
    Gtk::Settings::get_for_screen(screen_)->property_gtk_application_prefer_dark_theme() = true;
    Gtk::IconTheme::get_for_screen(screen_)->add_resource_path(kIconResourcePath);
}

// The screen keeps its own hold on the provider, so it must be removed explicitly; provider_ is
// still null if no style sheet was applied.
ScreenTheme::~ScreenTheme() {
    if (provider_) {
        Gtk::StyleContext::remove_provider_for_screen(screen_, provider_);
    }
}

void ScreenTheme::apply(AppAccentPalette palette) {
    applyStyleSheet(AppTheme::darkFor(palette));
}

void ScreenTheme::applyStyleSheet(const std::string& css) {
    auto next = Gtk::CssProvider::create();
    // Connected before the load, because the signal fires during load_from_data.
    next->signal_parsing_error().connect(
        [this](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
            std::string where = "?";
            // GTK counts lines and columns from zero, so a fault at 0, 0 is recorded as "1:1";
            // without a section the place stays "?".
            if (section) {
                where = std::to_string(section->get_start_line() + 1) + ":" +
                        std::to_string(section->get_start_position() + 1);
            }
            parsingErrors_.push_back(where + ": " + std::string(error.what()));
            kLogger.error("Thème : " + parsingErrors_.back());
        });
    try {
        next->load_from_data(css);
    } catch (const Glib::Error& error) {
        // Rules before the fault still apply; the signal above has recorded it.
        kLogger.error("Thème incomplet : " + std::string(error.what()));
    }
    Gtk::StyleContext::add_provider_for_screen(screen_, next,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (provider_) {
        Gtk::StyleContext::remove_provider_for_screen(screen_, provider_);
    }
    provider_ = std::move(next);
}

void ScreenTheme::follow(AccentPaletteNotifier& palettes) {
    apply(palettes.state());
    paletteSubscription_ =
        palettes.addListener([this](AppAccentPalette previous, AppAccentPalette next) {
            // The same palette again would only rebuild an identical provider.
            if (next != previous) {
                apply(next);
            }
        });
}

}  // namespace pelora
